// Texts from the logger and from the person: a firmware version reply, a
// dotted address, the clock window's fields.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "logger/logger_operations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::cardmate;
    const std::span<const std::uint8_t> bytes(data, size);
    // A version number, when one is found, must lie between 0 and 999999.
    if (const auto number = firmwareVersionNumber(bytes); number && (*number < 0 || *number > 999999))
        std::abort();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any text accepted as a dotted address must hold exactly three dots.
    if (isValidIPv4Text(text)) {
        if (std::count(text.begin(), text.end(), '.') != 3)
            std::abort();
    }
    if (size >= 18) {
        // The first ten bytes are given as one field and the next eight as the other. A record
        // that is built must start with 2 and keep every later byte in the range checked below.
        if (const auto record = clockWriteRecord(text.substr(0, 10), text.substr(10, 8))) {
            const auto& r = *record;
            if (r[0] != 2 || r[1] > 59 || r[2] > 59 || r[3] > 23 || r[4] < 1 || r[4] > 7 || r[5] < 1 || r[5] > 31 ||
                r[6] < 1 || r[6] > 12 || r[7] > 99)
                std::abort();
        }
    }
    return 0;
}
