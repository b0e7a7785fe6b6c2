// The version text as a reply buffer holds it (R[2] on, with a claimed
// reply length), and its version number.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "services/firmware_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::int32_t claimed = static_cast<std::int8_t>(data[0]);
    const std::span<const std::uint8_t> buffer(data + 1, size - 1);
    const auto text = corax::devhub::services::firmwareTextOfReply(buffer, claimed);
    if (text.size() > buffer.size())
        std::abort();
    if (const auto number = corax::devhub::services::parseFirmwareVersionNumber(text); number && *number > 0xFFFF)
        std::abort();
    return 0;
}
