// Drives the simulated logger's core with arbitrary messages under an
// arbitrary script. Every block it answers must be a well-formed status reply
// or a data reply whose length byte, echo and sum are right.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>

#include "logger_core.hpp"
#include "protocol/envelope.hpp"

using namespace corax::sim;

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    LoggerOptions options;
    options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    options.receivedLimit = 16;
    LoggerCore core("FUZZ", options);
    Behaviour b;
    b.pingsBeforeAnswer = data[0] & 0x03;
    b.emptyStatusCount = (data[0] >> 2) & 0x01;
    b.noConnection = (data[0] & 0x08) != 0;
    b.silent = (data[0] & 0x10) != 0;
    b.dropOnNextMessage = (data[0] & 0x20) != 0;
    b.splitReplies = 1 + (data[0] >> 6);
    core.setBehaviour(b);

    std::span<const std::uint8_t> rest(data + 1, size - 1);
    // Whether the core holds a request, and its command byte (a plain pair:
    // GCC 12 at -O3 warns falsely about reading an optional here).
    bool holding = false;
    std::uint8_t heldCommand = 0;
    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(rest[0] % 130, rest.size() - 1);
        const auto message = rest.subspan(1, length);
        rest = rest.subspan(1 + length);
        const bool silent = core.behaviour().silent;
        const auto response = core.handle(message);
        check(!silent || response.blocks.empty());
        check(response.splitInto >= 1);
        for (const auto& block : response.blocks) {
            check(block.size() >= 4);
            if (const auto status = corax::protocol::statusOf(block)) {
                check(block[0] == 0x04);
                if (status->acknowledge == corax::protocol::ack::kHolding && !holding) {
                    holding = true;
                    heldCommand = message.size() > 1 ? message[1] : 0;
                }
                continue;
            }
            check(block.size() <= corax::protocol::kMaxFrameLength);
            check(block[0] == block.size());
            check(block.back() ==
                  corax::protocol::checksum(std::span<const std::uint8_t>(block).subspan(1, block.size() - 2)));
            // A message shorter than announced is taken as far as it goes.
            const bool ping = message.size() >= 3 && message[1] == 0x40 &&
                              std::min<std::size_t>(message[0] & 0x7F, message.size()) == 3;
            if (ping) {
                check(holding && block[1] == heldCommand);
                holding = false;
            } else {
                check(message.size() >= 2 && block[1] == message[1]);
            }
        }
    }
    return 0;
}
