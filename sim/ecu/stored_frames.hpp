// How the simulated logger keeps a control unit's long answer: as ISO 15765-2
// CAN frames (single frame, or first frame and consecutive frames), each
// stored as 12 bytes, the 29/11-bit identifier in four bytes (most
// significant first) followed by the eight data bytes. The PC fetches them
// with the frame read 88 n, at most five per reply.
#pragma once

#include "logger_core.hpp"  // Bytes, makeReply

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corax::sim {


// Which link a reply travels on. On network links (LiveSpool, GPRS) a
// frame-read reply is an envelope: length byte, echo 0x88, the frames, sum.
// On USB the PC expects the stored frames two bytes earlier: the reply is
// the bare frames, the first identifier byte at R[0].
enum class LinkKind { Usb, Network };

inline constexpr std::size_t kStoredFrameSize = 12;
using StoredFrame = std::array<std::uint8_t, kStoredFrameSize>;

inline constexpr std::size_t kMaxFramesPerRead = 5;
// ISO 15765-2 first frames carry a 12-bit message length.
inline constexpr std::size_t kMaxSegmentedLength = 4095;
// A single frame carries up to seven bytes after its protocol byte.
inline constexpr std::size_t kMaxSingleFrameLength = 7;

// Number of stored frames a message of `length` bytes (1 to 4095) takes:
// one single frame up to 7 bytes, else a first frame with six bytes and
// consecutive frames of seven.
constexpr std::size_t storedFrameCount(std::size_t length)
{
    return length <= kMaxSingleFrameLength ? 1 : 1 + (length - 6 + 7 - 1) / 7;
}

// Splits one message (service byte first) into stored frames sent with the
// identifier `canId`. Unused data bytes of the last frame hold `padding`.
// Throws std::invalid_argument for an empty message or one longer than 4095.
std::vector<StoredFrame> segmentMessage(std::span<const std::uint8_t> message, std::uint32_t canId,
                                        std::uint8_t padding = 0x00);

// The reply to a frame read carrying `frames` (at most five; throws
// std::invalid_argument beyond). Network: 2 + 12n + 1 bytes; USB: 12n bytes.
Bytes frameReadReply(LinkKind link, std::span<const StoredFrame> frames);

}  // namespace corax::sim
