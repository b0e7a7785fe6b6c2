// Reads the logger list out of arbitrary "LIST" replies: never more entries
// than announced or than the reply can hold, names always NUL-terminated.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "relay_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    corax::net::LoggerList list(reply);
    std::int64_t count = 0;
    while (const auto record = list.next()) {
        ++count;
        if (record->reserved != 0 || std::memchr(record->name, '\0', sizeof record->name) == nullptr ||
            std::strlen(record->name) > corax::net::kNameChars)
            std::abort();
    }
    // Each entry needs a "202" and a "207" line of at least three characters.
    if (count > std::max<std::int64_t>(0, list.announced()) || static_cast<std::size_t>(count) * 6 > size)
        std::abort();
    return 0;
}
