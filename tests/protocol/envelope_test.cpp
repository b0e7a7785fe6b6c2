/*
 * Checks the request envelope against fixed byte examples. A body of command and payload bytes
 * gains a trailing modulo-256 sum. frameRequest then puts a length byte in front that counts the
 * whole frame, and sets bit 7 of that byte when the normal flag is false. Further cases cover
 * clearing a body, the 127-byte limit, an output buffer that is too small and big-endian fields.
 * The last case sorts received blocks by kind, and statusOf reads a status block.
 */
#include "protocol/envelope.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace corax::protocol;

namespace {

// One table row: body is framed with its sum, and frame is the exact output expected.
struct FrameCase {
    const char* name;
    std::vector<std::uint8_t> body;  // command byte and payload
    bool normal;
    std::vector<std::uint8_t> frame;
};

// Frames one case's body into a full-size buffer. On failure the EXPECTs report it, and the empty
// result also makes the later comparison fail instead of reading past the buffer.
std::vector<std::uint8_t> frameOf(const FrameCase& c)
{
    RequestBody body;
    EXPECT_TRUE(body.push(c.body));
    std::array<std::uint8_t, kMaxFrameLength> out{};
    const auto length = frameRequest(body.withSum(), c.normal, out);
    EXPECT_TRUE(length.has_value());
    return {out.begin(), out.begin() + static_cast<long>(length.value_or(0))};
}

}  // namespace

TEST(Envelope, FramesMatchTheKnownExamples)
{
    // The length byte counts itself, the body and the sum, so a one-byte body gives 0x03, and 0x03
    // with bit 7 gives 0x83 when normal is false. Sums wrap: 0xBC+0x80+0x90 is 0x1CC, which is
    // kept as 0xCC.
    const std::vector<FrameCase> cases{
        {"ping", {0x40}, true, {0x03, 0x40, 0x40}},
        {"sleep", {0x10}, true, {0x03, 0x10, 0x10}},
        {"card erase status", {0x7C}, true, {0x03, 0x7C, 0x7C}},
        {"accelerometer calibration", {0x41, 0x01}, true, {0x04, 0x41, 0x01, 0x42}},
        {"own vehicle identifier", {0xC0, 0x00, 0x00}, true, {0x05, 0xC0, 0x00, 0x00, 0xC0}},
        {"empty payload without the mark", {0x50}, false, {0x83, 0x50, 0x50}},
        {"sum wraps modulo 256", {0xBC, 0x80, 0x90}, true, {0x05, 0xBC, 0x80, 0x90, 0xCC}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameOf(c), c.frame) << c.name;
}

TEST(Envelope, SumsNeverCarryOverBetweenRequests)
{
    // clear() also drops the byte given to the constructor, so the sum covers only 0x7C.
    RequestBody body(0xB0);
    body.push(0x40);
    body.clear();
    body.push(0x7C);
    const auto withSum = body.withSum();
    ASSERT_EQ(withSum.size(), 2u);
    EXPECT_EQ(withSum[1], 0x7C);
}

TEST(Envelope, LargestFrameIs127Bytes)
{
    RequestBody body;
    for (std::size_t i = 0; i < kMaxBodyLength; ++i)
        ASSERT_TRUE(body.push(static_cast<std::uint8_t>(i)));
    // 125 body bytes plus the length byte and the sum make 127, or 0x7F, the largest length that
    // leaves bit 7 free for the flag.
    EXPECT_FALSE(body.push(0x00)) << "a 126th body byte cannot be described by the length byte";
    std::array<std::uint8_t, 200> out{};
    const auto length = frameRequest(body.withSum(), true, out);
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, 127u);
    EXPECT_EQ(out[0], 0x7F);
    EXPECT_EQ(frameRequest(body.withSum(), false, out), 127u);
    EXPECT_EQ(out[0], 0xFF);
}

TEST(Envelope, FrameRefusesATooSmallOutput)
{
    RequestBody body(0x10);
    // A one-byte body needs three frame bytes, so a two-byte output is refused.
    std::array<std::uint8_t, 2> out{};
    EXPECT_FALSE(frameRequest(body.withSum(), true, out).has_value());
}

TEST(Envelope, BigEndianFields)
{
    RequestBody body(0xB0);
    body.push(0x20);
    body.push(0x05);
    body.pushBigEndian32(0x01020304);
    const std::vector<std::uint8_t> got(body.bytes().begin(), body.bytes().end());
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0xB0, 0x20, 0x05, 0x01, 0x02, 0x03, 0x04}));
}

TEST(Envelope, ClassesBlocks)
{
    struct Case {
        std::vector<std::uint8_t> block;
        BlockKind kind;
    };
    // Here a four-byte block is Status when its second byte is 0x40 and Data when it is 0x41.
    // statusOf takes the state from byte 2 and the acknowledge from byte 3, and it refuses a
    // five-byte block.
    const std::vector<Case> cases{
        {{}, BlockKind::Nothing},
        {{0x03, 0x40, 0x40}, BlockKind::Nothing},
        {{0x04, 0x40, 0x51, 0x01}, BlockKind::Status},
        {{0x04, 0x41, 0x00, 0x45}, BlockKind::Data},
        {{0x05, 0x40, 0x00, 0x00, 0x00}, BlockKind::Data},
        {{0x06, 0xBC, 0x01, 0x02, 0x03, 0xC2}, BlockKind::Data},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyBlock(c.block), c.kind) << ::testing::PrintToString(c.block);
    const std::vector<std::uint8_t> status{0x04, 0x40, 0x51, 0x20};
    ASSERT_TRUE(statusOf(status).has_value());
    EXPECT_EQ(statusOf(status)->state, 0x51);
    EXPECT_EQ(statusOf(status)->acknowledge, ack::kNoConnection);
    EXPECT_FALSE(statusOf(std::vector<std::uint8_t>{0x05, 0x40, 0x51, 0x20, 0x00}).has_value());
}
