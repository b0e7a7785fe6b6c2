/*
 * Wraps logger messages in the network header and a trailing sum, finds such frames at the front
 * of a received byte stream, and builds the stream request message. scanNetworkFrame reports how
 * many bytes to drop each time, so a caller calls it again after removing them until it gets
 * NeedMore.
 */
#include "protocol/netframe.hpp"

#include <algorithm>

#include "protocol/envelope.hpp"

namespace corax::protocol {

std::optional<std::size_t> wrapNetworkFrame(std::span<const std::uint8_t> message, std::span<std::uint8_t> out)
{
    if (message.empty())
        return std::nullopt;
    // The message's own first byte sets how many bytes are copied; any bytes of message past that
    // length are ignored.
    const std::size_t length = messageLength(message[0]);
    if (length == 0 || message.size() < length || out.size() < length + kNetOverhead)
        return std::nullopt;
    std::copy(kNetHeader.begin(), kNetHeader.end(), out.begin());
    std::copy_n(message.begin(), length, out.begin() + kNetHeader.size());
    const std::size_t body = kNetHeader.size() + length;
    // The sum covers the header and the message: out.first(body) stops just before the sum slot.
    out[body] = checksum(out.first(body));
    return body + 1;
}

NetFrameScan scanNetworkFrame(std::span<const std::uint8_t> stream)
{
    NetFrameScan scan;
    // Skip anything before a possible header start.
    std::size_t start = 0;
    while (start < stream.size() && stream[start] != kNetHeader[0])
        ++start;
    if (start > 0) {
        scan.kind = NetFrameScan::Kind::Garbage;
        scan.consumed = start;
        return scan;
    }
    // A mismatch drops only one byte, so a later A5 inside the bad header can still start a frame.
    for (std::size_t i = 1; i < kNetHeader.size(); ++i) {
        if (stream.size() <= i)
            return scan;  // NeedMore
        if (stream[i] != kNetHeader[i]) {
            scan.kind = NetFrameScan::Kind::Garbage;
            scan.consumed = 1;
            return scan;
        }
    }
    if (stream.size() <= kNetHeader.size())
        return scan;
    const std::size_t length = messageLength(stream[kNetHeader.size()]);
    // A zero length byte cannot start a message; dropping the A5 lets the next scan look further
    // on.
    if (length == 0) {
        scan.kind = NetFrameScan::Kind::Garbage;
        scan.consumed = 1;
        return scan;
    }
    // Header, message and sum: a length byte of 4 gives 3 + 4 + 1 = 8 bytes, the sum being the
    // last.
    const std::size_t total = kNetHeader.size() + length + 1;
    if (stream.size() < total)
        return scan;
    scan.kind = NetFrameScan::Kind::Frame;
    scan.consumed = total;
    scan.message = stream.subspan(kNetHeader.size(), length);
    scan.sumOk = checksum(stream.first(total - 1)) == stream[total - 1];
    return scan;
}

std::array<std::uint8_t, kStreamRequestLength> streamRequest(std::uint32_t p1, std::uint32_t p2,
                                                             std::uint32_t byteCount)
{
    std::array<std::uint8_t, kStreamRequestLength> request{0x10, 0xB0, 0x93};
    std::size_t at = 3;
    for (const std::uint32_t value : {p1, p2, byteCount})
        for (int shift = 24; shift >= 0; shift -= 8)
            request[at++] = static_cast<std::uint8_t>(value >> shift);
    // After the loop at is 15, so the sum covers bytes 1 to 14, leaving out the leading 0x10, and
    // lands in the last byte.
    request[at] = checksum(std::span<const std::uint8_t>(request).subspan(1, at - 1));
    return request;
}

}  // namespace corax::protocol
