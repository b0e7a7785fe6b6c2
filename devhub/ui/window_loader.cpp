/*
 * Loads the settings-window library at most once per process and shows its window over the
 * engine's SettingsController. openSettings records the page, gets the cached entry point from
 * loadWindowLibrary, and calls it. That call blocks until the window closes. Each failure reaches
 * the user as text through the engine's showStatus.
 */
#include "ui/window_loader.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "ui/settings_controller.hpp"

namespace corax::devhub::ui {

namespace {

struct Loaded {
    ShowWindowFn show = nullptr;
    std::string error;
};

// The library stays loaded once it is (a toolkit does not unload cleanly).
Loaded loadWindowLibrary()
{
    // Only a successful lookup is cached, so after a failure the next call tries dlopen again; the
    // mutex keeps two callers from loading at once.
    static std::mutex mutex;
    static ShowWindowFn loaded = nullptr;
    std::lock_guard lock(mutex);
    if (loaded != nullptr) {
        return {loaded, {}};
    }
    const std::filesystem::path path = windowLibraryPath();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string error;
    if (handle == nullptr) {
        error = dlerror();
        // Installed elsewhere on the library path.
        if (std::getenv(kWindowLibraryVariable) == nullptr) {
            // A search by bare name happens only when no library was named, so a named path that
            // fails is never replaced; the reported error stays the first attempt's.
            handle = dlopen(kWindowLibrary, RTLD_NOW | RTLD_LOCAL);
        }
    }
    if (handle == nullptr) {
        return {nullptr, "The settings window library could not be loaded (" + error + ")."};
    }
    auto* symbol = dlsym(handle, kWindowEntry);
    if (symbol == nullptr) {
        return {nullptr, "The settings window library " + path.string() + " has no window."};
    }
    loaded = reinterpret_cast<ShowWindowFn>(symbol);
    return {loaded, {}};
}

}  // namespace

std::filesystem::path windowLibraryPath()
{
    if (const char* chosen = std::getenv(kWindowLibraryVariable); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    Dl_info info{};
    // dladdr on this function's own address gives the file holding this code, whose folder is
    // searched.
    if (dladdr(reinterpret_cast<void*>(&windowLibraryPath), &info) != 0 && info.dli_fname != nullptr) {
        return std::filesystem::path(info.dli_fname).parent_path() / kWindowLibrary;
    }
    return kWindowLibrary;
}

bool openSettings(TFormSerialCommunication& engine, std::uint8_t page)
{
    // Set before loading, so the page is kept even when nothing is shown.
    engine.setSettingsPage(page);
    const Loaded library = loadWindowLibrary();
    if (library.show == nullptr) {
        engine.showStatus(library.error);
        return false;
    }
    if (!engine.settingsWindowState) {
        engine.settingsWindowState = std::make_unique<SettingsController>(engine);
    }
    auto& controller = static_cast<SettingsController&>(*engine.settingsWindowState);
    std::array<char, 256> why{};
    SettingsPanel* panel = &controller;
    if (library.show(panel, why.data(), static_cast<int>(why.size())) != 1) {
        // The library may fill all 256 bytes; the forced NUL bounds the string, and an empty
        // reason gets the generic text.
        why.back() = '\0';
        engine.showStatus(why[0] != '\0' ? why.data() : "The settings window could not be shown.");
        return false;
    }
    return true;
}

}  // namespace corax::devhub::ui
