// Classes arbitrary received blocks and frames them back as requests.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::protocol;
    const std::span<const std::uint8_t> block(data, size);
    const auto kind = classifyBlock(block);
    const auto status = statusOf(block);
    // A block must read as a status exactly when classifyBlock calls it Status; a mismatch in
    // either direction aborts.
    if (status.has_value() != (kind == BlockKind::Status))
        std::abort();
    RequestBody body;
    const bool fits = body.push(block);
    // push must accept the whole block exactly when it is no longer than kMaxBodyLength.
    if (fits != (size <= kMaxBodyLength))
        std::abort();
    std::array<std::uint8_t, kMaxFrameLength> out{};
    if (fits) {
        const auto framed = frameRequest(body.withSum(), size % 2 == 0, out);
        // Framing adds two bytes, and both the returned length and messageLength of the first byte
        // must report that; the size's parity picks the flag, so both flag values are exercised.
        if (!framed || *framed != size + 2 || messageLength(out[0]) != size + 2)
            std::abort();
    }
    return 0;
}
