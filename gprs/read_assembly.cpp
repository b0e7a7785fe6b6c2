#include "read_assembly.hpp"

#include <algorithm>

#include "protocol/envelope.hpp"

namespace corax::gprs {

namespace {

// Receives what is pending (at least one byte, so that a closed peer shows as
// an empty receive), never more than `room`.
std::optional<std::size_t> receivePending(ReadSource& source, std::span<std::uint8_t> room)
{
    const auto pending = source.pending();
    if (!pending)
        return std::nullopt;
    const std::size_t want = std::clamp<std::size_t>(*pending, 1, room.size());
    return source.receive(room.first(want));
}

}  // namespace

int readAssembled(ReadSource& source, ReadMode mode, int waitMs, std::span<std::uint8_t, kReadBufferSize> buffer)
{
    switch (source.waitReadable(waitMs)) {
    case ReadSource::Wait::TimedOut: return 0;
    case ReadSource::Wait::Failed: return -1;
    case ReadSource::Wait::Readable: break;
    }
    const auto pending = source.pending();
    if (!pending || *pending > kReadLimit)
        return -1;
    const auto first = receivePending(source, std::span<std::uint8_t>(buffer).first(kReadLimit));
    if (!first || *first == 0)
        return -1;
    std::size_t held = *first;

    const std::size_t target =
        mode == ReadMode::Message ? std::min<std::size_t>(protocol::messageLength(buffer[0]), kReadLimit) : kReadLimit;
    while (held < target) {
        const auto wait = source.waitReadable(waitMs);
        if (wait == ReadSource::Wait::Failed)
            return -1;
        if (wait == ReadSource::Wait::TimedOut)
            break;
        const auto got = receivePending(source, std::span<std::uint8_t>(buffer).subspan(held, kReadLimit - held));
        if (!got)
            return -1;
        if (*got == 0)
            break;  // the peer has closed: hand over what came
        held += *got;
    }
    return static_cast<int>(held);
}

}  // namespace corax::gprs
