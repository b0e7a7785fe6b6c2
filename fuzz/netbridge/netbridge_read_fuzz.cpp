// TCPRead's assembly against a peer scripted by the input: each step takes
// bytes that decide the wait's outcome and what a receive brings (bytes,
// a hang-up, nothing pending, an error). The result is -1, 4 or a count
// within the block limit; the caller's buffer (exactly the block limit) is
// never written past, and what it gets is exactly the bytes the peer sent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "read_assembly.hpp"

namespace {

using corax::net::ReadSource;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class ScriptedSource final : public ReadSource {
public:
    explicit ScriptedSource(std::span<const std::uint8_t> script) : script_(script) {}

    Wait waitReadable() override
    {
        constexpr Wait kOutcomes[] = {Wait::TimedOut, Wait::Failed, Wait::Readable, Wait::Readable};
        return kOutcomes[next() % 4];
    }
    Received receive(std::span<std::uint8_t> into) override
    {
        check(!into.empty());
        const std::uint8_t b = next();
        switch (b) {
        case 0xFF: return {Received::Kind::Failed, 0};
        case 0xFE: return {Received::Kind::Closed, 0};
        case 0xFD: return {Received::Kind::NothingPending, 0};
        default: break;
        }
        // Up to 5060 bytes a receive: past the block and message limits.
        const std::size_t n = std::min<std::size_t>((b + 1u) * 20u, into.size());
        for (std::size_t i = 0; i < n; ++i) {
            into[i] = i == 0 ? next() : static_cast<std::uint8_t>(sent_.size() * 7 + 3);
            sent_.push_back(into[i]);
        }
        if (receives_++ == 0)
            firstCount_ = n;
        return {Received::Kind::Bytes, n};
    }

    const std::vector<std::uint8_t>& sent() const { return sent_; }
    std::size_t firstCount() const { return firstCount_; }

private:
    // Past the script's end the peer falls silent.
    std::uint8_t next() { return at_ < script_.size() ? script_[at_++] : 0; }
    std::span<const std::uint8_t> script_;
    std::size_t at_ = 0;
    std::vector<std::uint8_t> sent_;
    std::size_t receives_ = 0;
    std::size_t firstCount_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::net;
    if (size < 3)
        return 0;
    const bool bulk = data[0] & 1;
    const auto expectedLength = static_cast<std::uint16_t>(data[1] << 4 | data[2]);
    ScriptedSource source(std::span<const std::uint8_t>(data + 3, size - 3));
    static std::array<std::uint8_t, kReceiveBuffer> held;
    // Heap memory of exactly the limit, so a write past it shows.
    std::vector<std::uint8_t> out(blockLimit(expectedLength), 0xEE);
    const std::int32_t result = readAssembled(source, bulk, expectedLength, held, out);
    check(result >= -1 && result <= static_cast<std::int32_t>(out.size()));
    if (result == 4 && !bulk && source.firstCount() >= kMessageBlockLimit) {
        check(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    } else if (result > 0) {
        const auto& sent = source.sent();
        check(sent.size() >= static_cast<std::size_t>(result));
        check(std::equal(out.begin(), out.begin() + result, sent.begin()));
    }
    return 0;
}
