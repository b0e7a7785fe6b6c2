// Cuts arbitrary server replies into lines: every line lies inside the
// reply, keeps at most 511 characters, and the walk always ends.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    corax::net::ReplyLines lines(reply);
    std::size_t count = 0;
    const char* previousEnd = reply.data();
    while (const auto line = lines.next()) {
        if (line->size() > corax::net::kMaxReplyLine)
            std::abort();
        if (line->data() < previousEnd || line->data() + line->size() > reply.data() + reply.size())
            std::abort();
        previousEnd = line->data() + line->size();
        // Each line (with its end) takes at least one byte of the reply.
        if (++count > size)
            std::abort();
        (void)corax::net::joinAccepted(*line);
        (void)corax::net::leadingDecimal(corax::net::fieldText(*line));
    }
    return 0;
}
