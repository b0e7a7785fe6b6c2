#include "read_assembly.hpp"

#include <algorithm>

#include "protocol/envelope.hpp"

namespace corax::net {

std::int32_t readAssembled(ReadSource& source, bool bulk, std::uint16_t expectedLength,
                           std::span<std::uint8_t, kReceiveBuffer> held, std::span<std::uint8_t> out)
{
    using Kind = ReadSource::Received::Kind;
    const std::size_t limit = std::min(blockLimit(expectedLength), out.size());
    if (source.waitReadable() != ReadSource::Wait::Readable)
        return -1;
    const auto first = source.receive(held);
    if (first.kind != Kind::Bytes)
        return -1;
    std::size_t count = std::min(first.count, held.size());

    // Appends what comes until `target` bytes are held, a wait brings
    // nothing or nothing is pending. False on a receive error, and on a
    // failed wait when `waitErrorFails`.
    const auto collect = [&](std::size_t target, bool waitErrorFails) {
        while (count < target && count < held.size()) {
            const auto wait = source.waitReadable();
            if (wait == ReadSource::Wait::Failed && waitErrorFails)
                return false;
            if (wait != ReadSource::Wait::Readable)
                return true;
            const auto more = source.receive(held.subspan(count));
            if (more.kind == Kind::Failed)
                return false;
            if (more.kind != Kind::Bytes)
                return true;
            count += std::min(more.count, held.size() - count);
        }
        return true;
    };
    if (bulk) {
        if (!collect(limit, false))
            return -1;
    } else {
        if (count >= kMessageBlockLimit)
            return 4;
        if (!collect(std::min(protocol::messageLength(held[0]), kMessageBlockLimit), true))
            return -1;
    }
    // The caller's buffer is sized for one block: bytes that came beyond the
    // block limit are not handed out (the next write drains the socket anyway).
    const std::size_t copied = std::min(count, limit);
    std::copy_n(held.begin(), copied, out.begin());
    return static_cast<std::int32_t>(copied);
}

}  // namespace corax::net
