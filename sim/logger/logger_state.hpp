// What the simulated logger keeps across restarts: its four information
// records and the offset of its clock from the PC's. Stored as a small text
// file of "key=value" lines (records in hex), parsed without I/O here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corax::sim {

inline constexpr std::size_t kManufacturingLength = 17;
inline constexpr std::size_t kUserLength = 25;
inline constexpr std::size_t kApplicationLength = 8;
inline constexpr std::size_t kSystemLength = 7;

struct LoggerState {
    std::array<std::uint8_t, kManufacturingLength> manufacturing{};
    std::array<std::uint8_t, kUserLength> user{};
    std::array<std::uint8_t, kApplicationLength> application{};
    std::array<std::uint8_t, kSystemLength> system{};
    std::int64_t clockOffsetSeconds = 0;  // logger clock minus the PC's UTC clock
    // Settings the simulator's modules keep across restarts (card options,
    // GPRS settings, ...), by name: "setting.NAME=hex" lines. A name is
    // letters, digits, "_", "-" and ".".
    std::map<std::string, std::vector<std::uint8_t>> settings;
};

bool isSettingName(std::string_view name);

// Defaults of a fresh simulated logger called `name` (its serial number is the
// name's first 10 characters).
LoggerState defaultLoggerState(std::string_view name);

std::string formatLoggerState(const LoggerState& state);
// Reads the lines over `base`; unknown keys are skipped (for later versions).
// nullopt with `error` set for a malformed line or a record of the wrong length.
std::optional<LoggerState> parseLoggerState(std::string_view text, const LoggerState& base,
                                            std::string* error = nullptr);

// File access: load returns nullopt when the file does not exist; both throw
// std::runtime_error for unreadable or malformed files and failed writes.
std::optional<LoggerState> loadLoggerState(const std::filesystem::path& path, const LoggerState& base);
void saveLoggerState(const std::filesystem::path& path, const LoggerState& state);

}  // namespace corax::sim
