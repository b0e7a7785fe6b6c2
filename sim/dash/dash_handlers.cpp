/*
 * Turns the logger's dash requests 68 02 to 68 06 into calls on a Dash and packs each result into
 * a logger reply. The payload's first byte picks the step and its exact length is checked before
 * the Dash is touched, so a wrong length gets code 0x13 and leaves the Dash unchanged. Any request
 * that is not command 0x68, or has an unknown sub byte, is echoed.
 */
#include "dash/dash_handlers.hpp"

#include "ecu/reply.hpp"

#include <array>

namespace corax::sim {

namespace {

constexpr std::uint8_t kDashCommand = 0x68;
constexpr std::uint8_t kMalformed = 0x13;

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes)
{
    // Most significant byte first: 18 FF D0 A0 gives 0x18FFD0A0. The caller must pass at least
    // four bytes.
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

Bytes codeReply(std::uint8_t code, std::uint8_t extra = 0) { return makeReply(kDashCommand, std::array{code, extra}); }

}  // namespace

Bytes answerDashMessage(Dash& dash, std::span<const std::uint8_t> message)
{
    const auto parsed = parseRequest(message);
    if (!parsed)
        return {};
    const auto p = parsed->payload();  // sub byte first
    if (parsed->command() != kDashCommand || p.empty())
        return echoReply(*parsed);
    switch (p[0]) {
    case 0x02:  // bus, I1 (4), mode
        if (p.size() != 7)
            return codeReply(kMalformed);
        {
            const std::uint8_t code = dash.openChannel(p[1], bigEndian32(p.subspan(2, 4)), p[6]);
            // R[3] is 1 only when the channel actually opened and the dash is set to start slowly.
            return codeReply(code, code == dash::kChannelOk && dash.slowStart() ? 1 : 0);
        }
    case 0x03:  // bus, box, I2 (4)
        if (p.size() != 7)
            return codeReply(kMalformed);
        {
            const std::uint8_t code = dash.defineBox(p[1], p[2], bigEndian32(p.subspan(3, 4)));
            // An accepted box code is echoed back in R[3].
            return codeReply(code, code == dash::kChannelOk ? p[2] : 0);
        }
    case 0x04:  // bus
        if (p.size() != 2)
            return codeReply(kMalformed);
        return codeReply(dash.closeChannel(p[1]));
    case 0x05: {  // the 8-byte frame
        if (p.size() != 9)
            return codeReply(kMalformed);
        DashFrame frame{};
        // The length check of 9 leaves exactly eight bytes after the sub byte, which fill the
        // frame.
        std::copy(p.begin() + 1, p.end(), frame.begin());
        return codeReply(dash.send(frame));
    }
    case 0x06: {
        if (p.size() != 1)
            return codeReply(kMalformed);
        // Layout: flag, four identifier bytes, eight frame bytes. When no answer is waiting, all
        // 13 bytes stay zero.
        std::array<std::uint8_t, 13> data{};
        const std::uint32_t id = dash.answerId();
        if (const auto answer = dash.fetch()) {
            data[0] = 1;
            data[1] = static_cast<std::uint8_t>(id >> 24);
            data[2] = static_cast<std::uint8_t>(id >> 16);
            data[3] = static_cast<std::uint8_t>(id >> 8);
            data[4] = static_cast<std::uint8_t>(id);
            std::copy(answer->begin(), answer->end(), data.begin() + 5);
        }
        return makeReply(kDashCommand, data);
    }
    default: return echoReply(*parsed);
    }
}

void registerDashHandlers(LoggerCore& core, Dash& dash)
{
    // Sub 0x01 is left to the logger, which answers the free-bus query itself.
    for (std::uint8_t sub = 0x02; sub <= 0x06; ++sub)
        core.registerSubHandler(kDashCommand, sub, [&dash](std::span<const std::uint8_t> message) {
            return answerDashMessage(dash, message);
        });
}

}  // namespace corax::sim
