// An ATI4 answer of any bytes: the text for the modem list must stay inside
// its 200 characters and be NUL-terminated.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "modem_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::gprs;
    const std::span<const std::uint8_t> answer(data, std::min(size, kModemAnswerSize));
    std::array<char, kIdentificationSize> out{};
    out.fill('#');
    const auto length = identificationFromAti4(answer, out);
    if (length && (*length >= out.size() || out[*length] != '\0' || std::strlen(out.data()) > *length))
        std::abort();
    if (!length && out[0] != '#')
        std::abort();  // out is only written for an identification
    return 0;
}
