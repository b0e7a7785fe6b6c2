// The communication settings kept in "mastp.ini" beside the host program.
//
// CONTRACT between the settings code and the engine: extend, don't rename.
#pragma once

#include <filesystem>
#include <string>

namespace corax::devhub {

struct CommSettings {
    // [Settings]
    std::string communication;  // "USB", "LiveSpool", "GPRS", "Bluetooth"; empty means "USB"
    std::string serialNumber;   // logger name used for LiveSpool
    std::string bluetoothAddr;  // decimal address
    // [GPRS]
    std::string gprsUser;    // Default User
    std::string gprsPass;    // Default Pass (a secret: the file is created owner-only)
    std::string serverIp;    // TCP/IP server
    std::string serverPort;  // TCP/IP port (read only; never written by devhub)
    std::string proxyIp;     // Proxy server
    std::string proxyPort;   // Proxy port (written as the integer read, or empty)
    bool useProxy = false;   // Use Proxy: only "Yes" ticks it
    std::string gsmNumber;   // Corax GSM number (read only)
};

// "mastp.ini" in the host program's settings folder: beside the executable
// in a portable folder, $XDG_CONFIG_HOME/corax/ when the program is installed
// (common/paths/program_paths.hpp).
std::filesystem::path defaultSettingsPath();

// Reads the file; a missing or unreadable file gives empty fields.
CommSettings loadCommSettings(const std::filesystem::path& path);

// Writes the keys devhub writes, keeping every other key and section of the
// existing file untouched; replaces the file atomically (owner-only mode when
// created). Returns false (file unchanged) on failure.
bool saveCommSettings(const std::filesystem::path& path, const CommSettings& settings);

// Writes back only the keys whose written value differs between `before`
// (the settings as read) and `now`, merged into the file as it is now, so
// that what another program changed meanwhile in the other keys stays.
// Unchanged: nothing to write, the file is not touched.
enum class SaveResult { Unchanged, Saved, Failed };
SaveResult saveChangedCommSettings(const std::filesystem::path& path, const CommSettings& before,
                                   const CommSettings& now);

}  // namespace corax::devhub
