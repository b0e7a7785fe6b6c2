// The logger's firmware version text and the number some operations need
// before they may ask (version gates).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corax::devhub {
class TFormSerialCommunication;
}

namespace corax::devhub::services {

inline constexpr std::size_t kFirmwareTextLength = 23;

// Versions the gated operations need.
inline constexpr std::uint32_t kUsageAbove = 0x1150;            // VantorGetCoraxUsage: above this
inline constexpr std::uint32_t kResetAccelFrom = 0x1085;        // ResetAccel
inline constexpr std::uint32_t kActiveOvdClusterFrom = 0x1052;  // GetActiveOVDStartCluster
inline constexpr std::uint32_t kHardwareReportFrom = 0x1046;    // hardware report

// The version number in a version text: the four characters that start two
// places after the first "_" (one letter lies between), read as a
// hexadecimal number, so "CORAX_L1085" gives 0x1085. nullopt when there is
// no "_", fewer than four characters follow, or they are not all hex digits.
std::optional<std::uint32_t> parseFirmwareVersionNumber(std::string_view text);

// The version text of a reply buffer: R[2] ... up to the first zero byte, at
// most replyLength - 2 characters.
std::string_view firmwareTextOfReply(std::span<const std::uint8_t> replyBuffer, std::int32_t replyLength);

// DC 00 exchange (5 s, normal). True when the logger answered.
bool readFirmwareVersion(TFormSerialCommunication& engine);

// Reads the version text from the logger and parses it; nullopt when the
// exchange failed or the text holds no number.
std::optional<std::uint32_t> firmwareVersionNumber(TFormSerialCommunication& engine);

}  // namespace corax::devhub::services
