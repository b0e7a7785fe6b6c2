// The envelope of every logger message: request bodies with their running
// sum, the length byte with the normal-request mark, and the classing of a
// received block. Pure logic, no I/O: devhub, the transports and the
// simulated logger all use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corax::protocol {

// The length byte's 7 bits bound a whole frame (length byte and sum included).
inline constexpr std::size_t kMaxFrameLength = 127;
// Command byte plus payload that still fit into the largest frame.
inline constexpr std::size_t kMaxBodyLength = kMaxFrameLength - 2;
// Bit 7 of the length byte: set when a request goes without the normal-request mark.
inline constexpr std::uint8_t kUnmarkedBit = 0x80;
inline constexpr std::uint8_t kLengthMask = 0x7F;

// Echo byte of a status reply, and the ping's command byte.
inline constexpr std::uint8_t kStatusEcho = 0x40;
inline constexpr std::array<std::uint8_t, 3> kPingFrame{0x03, 0x40, 0x40};

// Logger state byte (R[2] of a status reply) and acknowledge byte (R[3]).
namespace state {
inline constexpr std::uint8_t kIdle = 0x40;
inline constexpr std::uint8_t kInitialisation = 0x50;
inline constexpr std::uint8_t kOperationInProgress = 0x51;
inline constexpr std::uint8_t kStreamBuffersInit = 0x54;
inline constexpr std::uint8_t kReconfiguring = 0x55;
inline constexpr std::uint8_t kNotReprogrammed = 0x56;
inline constexpr std::uint8_t kConfigurationInit = 0x60;
inline constexpr std::uint8_t kDaqTableInit = 0x70;
inline constexpr std::uint8_t kOperationInProgress2 = 0x90;
}  // namespace state
namespace ack {
inline constexpr std::uint8_t kNone = 0x00;     // with state 0x00: the logger holds no request
inline constexpr std::uint8_t kHolding = 0x01;  // the logger has the request and works on it
inline constexpr std::uint8_t kNoConnection = 0x20;
}  // namespace ack

// A request body (command byte and payload) built with its running sum.
// Fixed storage: building a request never allocates.
class RequestBody {
public:
    RequestBody() = default;
    explicit RequestBody(std::uint8_t command) { push(command); }

    // Appends one byte; false (and nothing appended) once the body is full.
    bool push(std::uint8_t byte);
    bool push(std::span<const std::uint8_t> bytes);
    // Appends a 32-bit value, most significant byte first.
    bool pushBigEndian32(std::uint32_t value);
    bool pushBigEndian16(std::uint16_t value);

    void clear();

    std::uint8_t sum() const { return sum_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_.data(), size_}; }
    // Body followed by its sum byte: what the exchange hands to the framer.
    std::span<const std::uint8_t> withSum();

private:
    std::array<std::uint8_t, kMaxBodyLength + 1> data_{};
    std::size_t size_ = 0;
    std::uint8_t sum_ = 0;
};

// 8-bit sum of the bytes, modulo 256.
std::uint8_t checksum(std::span<const std::uint8_t> bytes);

// Length byte for a frame carrying `bodyWithSum` (body and sum byte).
std::uint8_t lengthByte(std::size_t bodyWithSumLength, bool normalRequest);

// Writes length byte + body + sum into `out`. Returns the frame length, or
// nullopt when the frame would exceed 127 bytes or `out` is too small.
std::optional<std::size_t> frameRequest(std::span<const std::uint8_t> bodyWithSum, bool normalRequest,
                                        std::span<std::uint8_t> out);

// Total length of a message as announced by its first byte (bit 7 ignored).
constexpr std::size_t messageLength(std::uint8_t firstByte) { return firstByte & kLengthMask; }

enum class BlockKind { Nothing, Status, Data };

// Fewer than 4 bytes: nothing; exactly 4 with R[1] = 0x40: status; else data.
BlockKind classifyBlock(std::span<const std::uint8_t> block);

struct StatusReply {
    std::uint8_t state;
    std::uint8_t acknowledge;
};
// State and acknowledge bytes of a status reply; nullopt for other blocks.
std::optional<StatusReply> statusOf(std::span<const std::uint8_t> block);

}  // namespace corax::protocol
