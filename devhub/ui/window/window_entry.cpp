// The window library's one export, called by libdevhub's OpenSettings.
#include <QApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qtui/error_report.hpp"
#include "settings_window.hpp"

namespace {

using corax::devhub::ui::SettingsPanel;
using corax::devhub::ui::SettingsWindow;

void report(char* why, int whySize, const std::string& text)
{
    if (why == nullptr || whySize <= 0) {
        return;
    }
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(whySize) - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt ends the process when its platform cannot start: ask first. A platform
// named by QT_QPA_PLATFORM other than xcb or wayland (offscreen, vnc...)
// needs no display server.
bool displayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform != nullptr ? platform : "";
    if (name.rfind("xcb", 0) == 0) {
        return set("DISPLAY");
    }
    if (name.rfind("wayland", 0) == 0) {
        return set("WAYLAND_DISPLAY");
    }
    if (!name.empty()) {
        return true;
    }
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int showWindow(SettingsPanel& panel, char* why, int whySize)
{
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr) {
        if (!displayAvailable()) {
            report(why, whySize, "No display to show the settings window on.");
            return 0;
        }
        // Lives for this call only, as the host has none of its own.
        static int argc = 1;
        static char name[] = "devhub";
        static char* argv[] = {name, nullptr};
        ownApplication = std::make_unique<corax::qtui::GuardedApplication>(argc, argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        report(why, whySize, "The host's Qt application has no widgets.");
        return 0;
    } else if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        report(why, whySize, "The settings window opens only on the host's user-interface thread.");
        return 0;
    }
    {
        SettingsWindow window(panel);
        // The engine lets the window draw while an exchange waits.
        panel.setPumpHook([] { QCoreApplication::processEvents(); });
        window.prepare();
        window.exec();
        panel.setPumpHook({});
    }
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CoraxSettingsWindowShow(void* panel, char* why, int whySize)
{
    if (panel == nullptr) {
        report(why, whySize, "No engine to show.");
        return 0;
    }
    try {
        return showWindow(*static_cast<SettingsPanel*>(panel), why, whySize);
    } catch (const std::exception& error) {
        report(why, whySize, std::string("The settings window failed: ") + error.what());
    } catch (...) {
        report(why, whySize, "The settings window failed.");
    }
    return 0;
}
