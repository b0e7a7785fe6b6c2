// An AT+CPAS answer of any bytes: the activity status is one decimal digit
// or nothing; deciding whether an answer is complete never reads outside it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modem_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::gprs;
    const std::span<const std::uint8_t> answer(data, size);
    const auto status = activityStatus(answer);
    if (status && (*status < 0 || *status > 9))
        std::abort();
    (void)answerEnd(answer);
    return 0;
}
