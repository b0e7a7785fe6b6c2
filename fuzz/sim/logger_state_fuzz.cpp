// The simulated logger's state file as arbitrary text: parsing never fails
// badly, and whatever it accepts is written back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logger_state.hpp"

using namespace corax::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto base = defaultLoggerState("FUZZ");
    const auto parsed = parseLoggerState(text, base);
    if (!parsed)
        return 0;
    const auto again = parseLoggerState(formatLoggerState(*parsed), LoggerState{});
    if (!again || again->manufacturing != parsed->manufacturing || again->user != parsed->user ||
        again->application != parsed->application || again->system != parsed->system ||
        again->clockOffsetSeconds != parsed->clockOffsetSeconds || again->settings != parsed->settings)
        std::abort();
    return 0;
}
