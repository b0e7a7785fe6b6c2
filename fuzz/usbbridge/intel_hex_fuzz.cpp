// Any text as an Intel HEX file: a parsed image must keep every segment inside
// the 64 KB image, within 4096 bytes and on one side of 0x2000, and account
// for the data bytes it reports.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "intel_hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::usb;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto layout : {HexLayout::Auto, HexLayout::Standard, HexLayout::Spaced}) {
        const auto result = parseIntelHex(text, layout);
        if (!result.image) {
            if (result.error.message.empty())
                std::abort();
            continue;
        }
        const HexImage& image = *result.image;
        if (image.memory.size() != kImageSize)
            std::abort();
        std::size_t covered = 0;
        for (const auto& segment : image.segments) {
            const std::size_t end = std::size_t{segment.address} + segment.length;
            if (segment.length == 0 || segment.length > kMaxSegmentLength || end > kImageSize)
                std::abort();
            if (segment.address < kExternalMemoryStart && end > kExternalMemoryStart)
                std::abort();
            covered += segment.length;
        }
        if (covered != image.dataBytes)
            std::abort();
    }
    return 0;
}
