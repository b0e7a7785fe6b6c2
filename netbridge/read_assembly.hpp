// How TCPRead gathers one message or block, written against a small source
// interface so that the rules can be tested and fuzzed without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corax::net {

inline constexpr std::size_t kMessageBlockLimit = 512;
inline constexpr std::size_t kBulkBlockLimit = 4096;
inline constexpr std::size_t kReceiveBuffer = 10000;

// The block limit of a read: how much the caller's buffer must hold.
constexpr std::size_t blockLimit(std::uint16_t expectedLength)
{
    return expectedLength > kMessageBlockLimit ? kBulkBlockLimit : kMessageBlockLimit;
}

class ReadSource {
public:
    enum class Wait { Readable, TimedOut, Failed };
    struct Received {
        enum class Kind { Bytes, Closed, NothingPending, Failed } kind = Kind::Failed;
        std::size_t count = 0;  // Bytes: how many (at least one)
    };
    virtual ~ReadSource() = default;
    // One wait of the read's length for data (or a hang-up) to arrive.
    virtual Wait waitReadable() = 0;
    // One receive of what is pending, at most into.size() bytes, without blocking.
    virtual Received receive(std::span<std::uint8_t> into) = 0;
};

// Reads one message (bulk false) or one raw block into `held` and copies
// what came, at most out.size() bytes, to `out` (sized blockLimit()).
// Returns the bytes copied, 4 with `out` untouched when the first receive
// already brought 512 bytes or more in message mode, or -1 (nothing within
// the wait, a failed wait or receive, a peer that closed before any byte).
std::int32_t readAssembled(ReadSource& source, bool bulk, std::uint16_t expectedLength,
                           std::span<std::uint8_t, kReceiveBuffer> held, std::span<std::uint8_t> out);

}  // namespace corax::net
