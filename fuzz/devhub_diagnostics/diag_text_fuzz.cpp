// coraxctl's byte lists and dash upload plan over arbitrary input: the hex
// text parser, and the plan of an arbitrary configuration file, whose
// packages must cover the file exactly once with the right sums.
//
// Input: package size (two bytes, most significant first), then the bytes
// (both the text to parse and the configuration).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diag_text.hpp"

using namespace coraxctl::diagtext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t packageSize = (data[0] << 8) | data[1];
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);

    const auto parsed = parseHexBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (parsed && parsed->size() * 2 > bytes.size())
        std::abort();

    const auto plan = planDashUpload(bytes, packageSize);
    if (bytes.empty() || packageSize == 0) {
        if (plan)
            std::abort();
        return 0;
    }
    if (!plan || plan->empty() || plan->size() > kMaxDashPackages)
        std::abort();
    std::size_t next = 0;
    for (const auto& p : *plan) {
        if (p.offset != next || p.length == 0)
            std::abort();
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < p.length; ++i)
            sum = static_cast<std::uint16_t>(sum + bytes[p.offset + i]);
        if (sum != p.sum)
            std::abort();
        next += p.length;
    }
    if (next != bytes.size())
        std::abort();
    return 0;
}
