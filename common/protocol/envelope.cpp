/*
 * Builds logger request bodies with a running 8-bit sum, frames them behind a length byte, and
 * classifies received blocks. A RequestBody is filled by push calls, withSum appends the sum into
 * its spare slot, and frameRequest copies that span after the length byte into the caller's
 * buffer.
 */
#include "protocol/envelope.hpp"

#include <algorithm>
#include <numeric>

namespace corax::protocol {

bool RequestBody::push(std::uint8_t byte)
{
    // Stops at kMaxBodyLength so data_ always keeps one spare slot for the sum byte.
    if (size_ >= kMaxBodyLength)
        return false;
    data_[size_++] = byte;
    // Wraps modulo 256 like checksum: pushing 0xF0 then 0x20 leaves sum_ at 0x10.
    sum_ = static_cast<std::uint8_t>(sum_ + byte);
    return true;
}

bool RequestBody::push(std::span<const std::uint8_t> bytes)
{
    // Checked before any byte is pushed, so a span that does not fit appends nothing rather than
    // part of itself.
    if (bytes.size() > kMaxBodyLength - size_)
        return false;
    for (const auto b : bytes)
        push(b);
    return true;
}

bool RequestBody::pushBigEndian32(std::uint32_t value)
{
    const std::array<std::uint8_t, 4> be{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return push(be);
}

bool RequestBody::pushBigEndian16(std::uint16_t value)
{
    const std::array<std::uint8_t, 2> be{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return push(be);
}

void RequestBody::clear()
{
    size_ = 0;
    sum_ = 0;
}

std::span<const std::uint8_t> RequestBody::withSum()
{
    // Does not grow size_, so a later push overwrites the sum and withSum has to be called again.
    data_[size_] = sum_;
    return {data_.data(), size_ + 1};
}

std::uint8_t checksum(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::uint8_t lengthByte(std::size_t bodyWithSumLength, bool normalRequest)
{
    // The length counts the length byte itself: a 2-byte body plus its sum is 3 bytes, giving 3 +
    // 1 = 4.
    auto length = static_cast<std::uint8_t>((bodyWithSumLength + 1) & kLengthMask);
    return normalRequest ? length : static_cast<std::uint8_t>(length | kUnmarkedBit);
}

std::optional<std::size_t> frameRequest(std::span<const std::uint8_t> bodyWithSum, bool normalRequest,
                                        std::span<std::uint8_t> out)
{
    const std::size_t total = bodyWithSum.size() + 1;
    if (total > kMaxFrameLength || total > out.size())
        return std::nullopt;
    out[0] = lengthByte(bodyWithSum.size(), normalRequest);
    std::copy(bodyWithSum.begin(), bodyWithSum.end(), out.begin() + 1);
    return total;
}

BlockKind classifyBlock(std::span<const std::uint8_t> block)
{
    if (block.size() < 4)
        return BlockKind::Nothing;
    // Only an exact 4-byte block can be a status; a longer block with 0x40 at index 1 is data.
    if (block.size() == 4 && block[1] == kStatusEcho)
        return BlockKind::Status;
    return BlockKind::Data;
}

std::optional<StatusReply> statusOf(std::span<const std::uint8_t> block)
{
    if (classifyBlock(block) != BlockKind::Status)
        return std::nullopt;
    return StatusReply{block[2], block[3]};
}

}  // namespace corax::protocol
