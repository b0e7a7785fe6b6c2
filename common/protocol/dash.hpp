// The dash display's configuration frames as both ends see them: eight
// bytes, the step letter first, and the three identity bytes of the handshake.
#pragma once

#include <array>
#include <cstdint>

namespace corax::protocol::dash {

using Frame = std::array<std::uint8_t, 8>;
using Identity = std::array<std::uint8_t, 3>;

// Step letters (byte 0 of a frame).
inline constexpr std::uint8_t kHandshake = 0x60;
inline constexpr std::uint8_t kSetNode = 0x61;
inline constexpr std::uint8_t kBeginConfiguration = 0x70;
inline constexpr std::uint8_t kStartPackage = 0x71;
inline constexpr std::uint8_t kConfigurationData = 0x72;
inline constexpr std::uint8_t kEndPackage = 0x73;
inline constexpr std::uint8_t kEndConfiguration = 0x74;

}  // namespace corax::protocol::dash
