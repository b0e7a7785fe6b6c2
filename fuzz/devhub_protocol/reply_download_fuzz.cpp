// The reply-frame download and the raw reply copy over arbitrary frame-read
// replies and announced frame counts.
//
// Input: link byte (bit 0: USB, bit 1: reply buffer ends with the reply),
// reply code byte, frame count (two bytes, most significant first, taken as
// signed 16-bit), then the replies: a length byte (0xFF: no reply stored)
// followed by that many reply bytes R[0] ...; when they run out, every
// further frame read stores no reply.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "devhub_protocol/fake_exchange.hpp"
#include "protocol/reply_download.hpp"

using namespace corax::devhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool usb = (data[0] & 1) != 0;
    const bool tight = (data[0] & 2) != 0;
    const std::int32_t replyCode = data[1];
    const auto frameCount = static_cast<std::int16_t>((data[2] << 8) | data[3]);

    test::FakeExchange port(usb ? kInterfaceUsb : kInterfaceLiveSpool, tight);
    for (size_t at = 4; at < size;) {
        const std::size_t length = data[at++];
        if (length == 0xFF) {
            port.scriptNoReply();
            continue;
        }
        const std::size_t n = std::min(length, size - at);
        port.script({data + at, data + at + n});
        at += n;
    }

    static auto state = std::make_unique<DownloadState>();
    *state = DownloadState{};
    state->frameCount = frameCount;
    const bool result = downloadReplyFrames(port, *state, replyCode);

    const std::int32_t fetched = std::min<std::int32_t>(frameCount, kMaxDownloadFrames);
    const bool expected = replyCode == 0 && frameCount > 0;
    if (result != expected)
        std::abort();
    if (!expected) {
        if (!port.sent.empty())
            std::abort();
        return 0;
    }
    if (port.sent.size() != static_cast<std::size_t>((fetched + kFramesPerRead - 1) / kFramesPerRead))
        std::abort();
    for (const auto& s : port.sent)
        if (s.body.size() != 2 || s.body[0] != 0x88 || s.body[1] < 1 || s.body[1] > 5 || s.normalRequest)
            std::abort();
    if (fetched == 1) {
        if (state->rawCount != 13 || state->messageLength < 0 || state->messageLength > 0xFF)
            std::abort();
    } else {
        if (state->rawCount != 12 * fetched || state->messageLength < 0 || state->messageLength > 0x0FFF)
            std::abort();
        // The walk fills message length - 1 bytes (at least one); the rest keeps the fill.
        const std::size_t filled = static_cast<std::size_t>(std::max(state->messageLength - 1, 1));
        if (std::any_of(state->payload.begin() + static_cast<long>(filled), state->payload.end(),
                        [](std::uint8_t b) { return b != kSegmentFill; }))
            std::abort();
    }

    static auto record = std::make_unique<DiagReplyRecord>();
    rawReplyCopy(port, *state, *record, port.replyLength() - 3);
    copyToRecord(*state, *record);
    copyRawFramesToRecord(*state, *record);
    if (record->length != state->messageLength)
        std::abort();
    return 0;
}
