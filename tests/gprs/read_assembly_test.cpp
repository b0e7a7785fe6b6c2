// GPRSRead's assembly against a peer whose whole block is already pending.
#include "read_assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace corax::gprs;

namespace {

// A peer that has sent `block` in one piece before the read starts.
class HeldBlock final : public ReadSource {
public:
    explicit HeldBlock(std::vector<std::uint8_t> block) : block_(std::move(block)) {}

    // Readable while unread bytes remain, otherwise a timeout; the wait time is ignored.
    Wait waitReadable(int) override { return at_ < block_.size() ? Wait::Readable : Wait::TimedOut; }
    // Reports the whole unread remainder at once, which is what the read's size check sees before
    // it takes anything.
    std::optional<std::size_t> pending() override { return block_.size() - at_; }
    std::optional<std::size_t> receive(std::span<std::uint8_t> into) override
    {
        // Hands over as much as fits, so one receive may empty the block.
        const std::size_t n = std::min(into.size(), block_.size() - at_);
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
        at_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> block_;
    std::size_t at_ = 0;
};

struct PendingCase {
    std::size_t pending;
    int result;
};

class ReadAssemblyPending : public ::testing::TestWithParam<PendingCase> {};

INSTANTIATE_TEST_SUITE_P(Limit, ReadAssemblyPending,
                         ::testing::Values(PendingCase{512, 512},  // exactly the limit: read whole
                                           PendingCase{513, -1}));

TEST_P(ReadAssemblyPending, BlockArrivedAllAtOnce)
{
    std::vector<std::uint8_t> block(GetParam().pending);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The values i * 7 + 1 wrap modulo 256, so a byte copied to the wrong place shows up in
        // the comparison.
        block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    HeldBlock source(block);
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    // A bulk read with a 10 ms wait into a buffer of the library's read size.
    ASSERT_EQ(readAssembled(source, ReadMode::Bulk, 10, buffer), GetParam().result);
    if (GetParam().result > 0) {
        EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin()));
    }
}

}  // namespace
