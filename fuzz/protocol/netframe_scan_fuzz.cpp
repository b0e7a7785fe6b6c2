// Walks arbitrary bytes as a stream of network frames, the way the relay-side
// logger and the gprs peer do; every frame found must lie inside the input.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/netframe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const auto scan = corax::protocol::scanNetworkFrame(rest);
        if (scan.kind == corax::protocol::NetFrameScan::Kind::NeedMore)
            break;
        if (scan.consumed == 0 || scan.consumed > rest.size())
            std::abort();
        if (scan.kind == corax::protocol::NetFrameScan::Kind::Frame &&
            (scan.message.data() < rest.data() ||
             scan.message.data() + scan.message.size() > rest.data() + rest.size()))
            std::abort();
        rest = rest.subspan(scan.consumed);
    }
    return 0;
}
