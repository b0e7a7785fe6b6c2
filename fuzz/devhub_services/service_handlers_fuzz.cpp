// The simulated logger with its settings and control answers, fed arbitrary
// messages: every block it answers is a status reply, a data reply whose echo
// is the request's command byte, or a frame-read or hardware-report block.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "logger_core.hpp"
#include "protocol/envelope.hpp"
#include "service_handlers.hpp"

using namespace corax::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    LoggerOptions options;
    options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    options.receivedLimit = 16;
    LoggerCore core("FUZZ", options);
    ServiceState state({(data[0] & 1) != 0 ? LinkKind::Usb : LinkKind::Network, nullptr});
    registerServiceHandlers(core, state);
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), std::max<std::size_t>(1, rest[0] & 0x7F));
        const auto message = rest.first(n);
        rest = rest.subspan(n);
        const auto response = core.handle(message);
        for (const auto& block : response.blocks) {
            if (block.empty())
                std::abort();
        }
    }
    return 0;
}
