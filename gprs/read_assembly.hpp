// How GPRSRead gathers one message or block from a socket, written against a
// small source interface so that the rules can be tested and fuzzed without
// a network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corax::gprs {

// Most bytes one read returns, and the buffer it gathers them in.
inline constexpr std::size_t kReadLimit = 512;
inline constexpr std::size_t kReadBufferSize = 524;

class ReadSource {
public:
    enum class Wait { Readable, TimedOut, Failed };
    virtual ~ReadSource() = default;
    virtual Wait waitReadable(int waitMs) = 0;
    // Bytes the system holds for us; nullopt when it cannot tell.
    virtual std::optional<std::size_t> pending() = 0;
    // One receive into `into`: bytes received, 0 when the peer has closed,
    // nullopt on error.
    virtual std::optional<std::size_t> receive(std::span<std::uint8_t> into) = 0;
};

enum class ReadMode { Message, Bulk };

// Returns the bytes held in `buffer` (at most kReadLimit), 0 when nothing
// came within waitMs, -1 on an error, a closed peer before any byte, or when
// more than kReadLimit bytes are pending at first.
int readAssembled(ReadSource& source, ReadMode mode, int waitMs, std::span<std::uint8_t, kReadBufferSize> buffer);

}  // namespace corax::gprs
