// OpenSettings: loads the settings window library on first use (libdevhub
// itself never links a toolkit) and shows the window over the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/serial_communication.hpp"

namespace corax::devhub::ui {

// The window library's one entry: shows the window over `panel` modally and
// returns 1 after it closes, or 0 with the reason in `why` (NUL-terminated,
// at most whySize bytes) when it cannot be shown.
using ShowWindowFn = int (*)(void* panel, char* why, int whySize);
inline constexpr const char* kWindowEntry = "CoraxSettingsWindowShow";
inline constexpr const char* kWindowLibrary = "libdevhub_window.so";
// Names another window library (tests, unusual installs).
inline constexpr const char* kWindowLibraryVariable = "CORAX_DEVHUB_WINDOW";

// Where the window library is looked for first: $CORAX_DEVHUB_WINDOW, else
// beside the library (or program) holding this code.
std::filesystem::path windowLibraryPath();

// Remembers the page, shows the window; false, with the reason through the
// host's status path, when the library or a display is missing.
bool openSettings(TFormSerialCommunication& engine, std::uint8_t page);

}  // namespace corax::devhub::ui
