#include "ecu/ecu_handlers.hpp"

#include <algorithm>
#include <array>

namespace corax::sim {

namespace {

// Command bytes whose every request the control unit answers.
constexpr std::array<std::uint8_t, 16> kWholeCommands{0x00, 0x04, 0x08, 0x0C, 0x20, 0x28, 0x30, 0x34,
                                                      0x48, 0x54, 0x58, 0x5C, 0x74, 0xCC, 0xD0, 0xD4};

// Sub bytes of the card command that belong to the logger's card operations.
constexpr std::array<std::uint8_t, 19> kCardSubs{0x20, 0x40, 0x50, 0x60, 0x70, 0x80, 0x85, 0x86, 0x87, 0x90,
                                                 0x91, 0x93, 0x94, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B};

constexpr int kNone = -1;

struct SharedCommand {
    std::uint8_t command;
    bool onlyListed;            // true: the listed sub bytes; false: every sub byte but them
    std::array<int, 2> listed;  // kNone where unused
};

// Sub bytes left out belong to an operation of the logger with the same first bytes.
constexpr std::array<SharedCommand, 12> kSharedCommands{{
    {0x1C, false, {0x01, kNone}},   // 1C 01 free space
    {0x38, false, {0x01, kNone}},   // 38 01 usage
    {0x40, true, {0x00, kNone}},    // transfer exit 40 00 ...
    {0x50, false, {kNone, kNone}},  // 50 alone erases the vehicle (no sub byte)
    {0x78, false, {0x00, kNone}},   // 78 00 00 n ... firmware block
    {0x80, false, {kNone, kNone}},  // 80 alone erases the vehicle
    {0x84, true, {0x01, kNone}},    // end download block 84 01
    {0x88, false, {0x00, kNone}},   // 88 00 firmware sum
    {0x90, true, {0x10, kNone}},    // prepare upload 90 10 ...
    {0x94, false, {0x00, 0x98}},    // 94 00 and 94 98 hardware type
    {0x9C, true, {0x00, 0x04}},     // flash A = 0 or 4; 9C code is system information
    {0xB0, false, {kNone, kNone}},  // card subs: see kCardSubs
}};

bool claims(const SharedCommand& shared, int sub)
{
    const bool listed = std::find(shared.listed.begin(), shared.listed.end(), sub) != shared.listed.end();
    if (shared.onlyListed)
        return listed;
    const bool card = shared.command == 0xB0 && std::find(kCardSubs.begin(), kCardSubs.end(), sub) != kCardSubs.end();
    return !listed && !card;
}

}  // namespace

Bytes answerEcuMessage(Ecu& ecu, LinkKind link, std::span<const std::uint8_t> message)
{
    const auto parsed = parseRequest(message);
    if (!parsed)
        return {};
    if (isFrameRead(*parsed))
        return ecu.frameRead(link, parsed->payload()[0]);
    if (const auto request = classifyEcuRequest(*parsed))
        return ecu.reply(*request, *parsed);
    return echoReply(*parsed);
}

Bytes answerKLineMessage(KLine& kline, std::span<const std::uint8_t> message)
{
    const auto parsed = parseRequest(message);
    if (!parsed)
        return {};
    if (auto reply = kline.reply(*parsed))
        return std::move(*reply);
    return echoReply(*parsed);
}

void registerEcuHandlers(LoggerCore& core, Ecu& ecu, LinkKind link)
{
    const Handler handler = [&ecu, link](std::span<const std::uint8_t> message) {
        return answerEcuMessage(ecu, link, message);
    };
    for (std::uint8_t command : kWholeCommands)
        core.registerHandler(command, handler);
    for (const auto& shared : kSharedCommands) {
        for (int sub = 0; sub <= 0xFF; ++sub)
            if (claims(shared, sub))
                core.registerSubHandler(shared.command, static_cast<std::uint8_t>(sub), handler);
    }
}

void registerKLineHandlers(LoggerCore& core, KLine& kline)
{
    const Handler handler = [&kline](std::span<const std::uint8_t> message) {
        return answerKLineMessage(kline, message);
    };
    core.registerHandler(0xC0, handler);  // C0 alone; C0 00 00 is the vehicle identifier (echoed)
    core.registerHandler(0xC4, handler);
    core.registerHandler(0xC8, handler);
}

}  // namespace corax::sim
