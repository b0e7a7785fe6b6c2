// GPRSRead's assembly against a peer scripted by the input: each step takes
// bytes that decide the wait's outcome, how much the system says is pending
// and how much a receive delivers. The result is -1..512 and no receive is
// asked to write past the buffer's free room.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "read_assembly.hpp"

namespace {

class ScriptedSource final : public corax::gprs::ReadSource {
public:
    explicit ScriptedSource(std::span<const std::uint8_t> script) : script_(script) {}

    Wait waitReadable(int) override
    {
        switch (next() % 4) {
        case 0: return Wait::TimedOut;
        case 1: return Wait::Failed;
        default: return Wait::Readable;
        }
    }
    std::optional<std::size_t> pending() override
    {
        const std::uint8_t b = next();
        if (b == 0xFF)
            return std::nullopt;
        return static_cast<std::size_t>(b) * 5;  // up to 1270: beyond the 512 limit as well
    }
    std::optional<std::size_t> receive(std::span<std::uint8_t> into) override
    {
        if (into.empty() || into.size() > corax::gprs::kReadLimit)
            std::abort();
        const std::uint8_t b = next();
        if (b == 0xFF)
            return std::nullopt;
        const std::size_t n = std::min<std::size_t>(b, into.size());
        for (std::size_t i = 0; i < n; ++i)
            into[i] = next();
        return n;
    }

private:
    // Past the script's end the peer falls silent.
    std::uint8_t next() { return at_ < script_.size() ? script_[at_++] : 0; }
    std::span<const std::uint8_t> script_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::gprs;
    if (size == 0)
        return 0;
    ScriptedSource source(std::span<const std::uint8_t>(data + 1, size - 1));
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    const int result = readAssembled(source, (data[0] & 1) ? ReadMode::Bulk : ReadMode::Message, 10, buffer);
    if (result < -1 || result > static_cast<int>(kReadLimit))
        std::abort();
    return 0;
}
