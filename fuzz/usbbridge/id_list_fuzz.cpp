// Any text as usbbridge-ids.txt: every line gives an id or a warning, never
// more of them than the text has lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "usb_ids.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = corax::usb::parseIdList(text);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (parsed.ids.size() + parsed.warnings.size() > lines)
        std::abort();
    return 0;
}
