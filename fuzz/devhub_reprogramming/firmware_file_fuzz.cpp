// Any bytes as a firmware file: the reader never reads outside them, and
// what it calls valid obeys the trailer rules.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "reprogramming/firmware_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace rp = corax::devhub::reprogramming;
    const std::span<const std::uint8_t> file(data, size);
    const rp::FirmwareInfo info = rp::inspectFirmwareBytes(file);
    if (info.valid()) {
        const auto trailer = rp::trailerOffset(info.header);
        const char first = info.version.front();
        const bool sound = rp::acceptedSectionFlags(info.sectionFlags) && trailer && *trailer < size &&
                           (first == 'D' || first == 'C' || first == 'L') &&
                           info.version.size() <= rp::kVersionLength && info.date.size() <= rp::kDateLength &&
                           info.developer.size() <= rp::kDeveloperIndent.size() + rp::kDeveloperLength;
        if (!sound) {
            std::abort();
        }
    }
    return 0;
}
