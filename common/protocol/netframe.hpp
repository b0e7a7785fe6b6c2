// The network frame around every message the PC sends over TCP (LiveSpool)
// and GPRS: A5 03 A8, the message, and an 8-bit sum of everything before it.
// Also the three messages the network and USB transports build themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corax::protocol {

inline constexpr std::array<std::uint8_t, 3> kNetHeader{0xA5, 0x03, 0xA8};
inline constexpr std::size_t kNetOverhead = kNetHeader.size() + 1;
inline constexpr std::size_t kMaxNetFrame = 127 + kNetOverhead;

// Wraps `message` (length = first byte & 0x7F) into `out`. Returns L + 4, or
// nullopt when the message is empty, shorter than its first byte announces, or
// `out` cannot hold the frame.
std::optional<std::size_t> wrapNetworkFrame(std::span<const std::uint8_t> message, std::span<std::uint8_t> out);

// Result of looking for one network frame at the start of a byte stream.
struct NetFrameScan {
    enum class Kind { NeedMore, Frame, Garbage } kind = Kind::NeedMore;
    std::size_t consumed = 0;               // bytes to drop from the stream front
    std::span<const std::uint8_t> message;  // Frame: the logger message inside
    bool sumOk = false;                     // Frame: the trailing sum matched
};
// Receiving side (relay-facing logger, gprs peer): finds the first frame in
// `stream`. Bytes before a header are reported as Garbage to be skipped.
NetFrameScan scanNetworkFrame(std::span<const std::uint8_t> stream);

inline constexpr std::array<std::uint8_t, 4> kLiveDataRequest{0x04, 0xB0, 0x97, 0x47};
inline constexpr std::array<std::uint8_t, 7> kStreamStopRequest{0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::size_t kStreamRequestLength = 16;

// The OVD data stream request 10 B0 93 p1 p2 byteCount, each 4 bytes most
// significant first. The transports leave the last byte undefined; we send
// the envelope's sum there so a logger that checks it accepts the request.
std::array<std::uint8_t, kStreamRequestLength> streamRequest(std::uint32_t p1, std::uint32_t p2,
                                                             std::uint32_t byteCount);

}  // namespace corax::protocol
