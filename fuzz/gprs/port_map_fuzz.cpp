// A port map file of any bytes: only ports 1..255 with absolute paths come out.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "port_resolver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto map = corax::gprs::parsePortMap(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [port, path] : map)
        if (port < 1 || port > 255 || path.empty() || path[0] != '/')
            std::abort();
    return 0;
}
