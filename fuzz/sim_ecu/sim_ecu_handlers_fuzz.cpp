// Feeds arbitrary request sequences to the simulated control unit, K-Line
// and dash. Input: a flags byte (bit 0: USB link), an answer length byte,
// then messages, each as long as its first byte says (at least one byte).
// Every reply must be empty or a well-formed data reply echoing the command;
// a frame read on USB gives whole stored frames, at most five.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>

#include "dash/dash_handlers.hpp"
#include "ecu/ecu_handlers.hpp"
#include "protocol/envelope.hpp"

namespace {

using namespace corax::sim;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkReply(const Bytes& reply, std::span<const std::uint8_t> message, bool bareFrames)
{
    if (reply.empty())
        return;
    if (bareFrames) {
        check(reply.size() % kStoredFrameSize == 0 && reply.size() <= kMaxFramesPerRead * kStoredFrameSize);
        return;
    }
    check(reply.size() >= 4 && reply.size() <= corax::protocol::kMaxFrameLength);
    check(reply[0] == reply.size());
    check(reply[1] == message[1]);
    check(!(reply.size() == 4 && reply[1] == 0x40));  // never mistaken for a status reply
    check(corax::protocol::checksum(std::span<const std::uint8_t>(reply).subspan(1, reply.size() - 2)) == reply.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const LinkKind link = (data[0] & 1) ? LinkKind::Usb : LinkKind::Network;
    Ecu ecu;
    Bytes message(data[1] * 7u + 1);
    std::iota(message.begin(), message.end(), std::uint8_t{0x58});
    ecu.setAnswer(EcuService::ReadDtcByStatus, {.message = message});
    ecu.setAnswer(EcuService::StartRoutine, {.pending = data[0] >> 4});
    KLine kline;
    Dash dash;
    dash.openChannel(1, 0, 0);
    dash.defineBox(1, 5, 0);

    std::span<const std::uint8_t> rest(data + 2, size - 2);
    while (!rest.empty()) {
        const std::size_t length = std::clamp<std::size_t>(rest[0] & 0x7F, 1, rest.size());
        const auto request = rest.first(length);
        rest = rest.subspan(length);
        const auto parsed = parseRequest(request);
        const bool frameRead = parsed && isFrameRead(*parsed);
        checkReply(answerEcuMessage(ecu, link, request), request, frameRead && link == LinkKind::Usb);
        checkReply(answerKLineMessage(kline, request), request, false);
        checkReply(answerDashMessage(dash, request), request, false);
        if (!parsed)
            check(answerEcuMessage(ecu, link, request).empty());
    }
    return 0;
}
