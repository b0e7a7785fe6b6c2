/*
 * Checks the network frame that carries an envelope message. wrapNetworkFrame puts three header
 * bytes before the message and one byte after it, and it takes the message size from the message's
 * own length byte with bit 7 masked off. scanNetworkFrame walks a received stream and reports
 * Garbage, Frame or NeedMore together with the number of bytes it consumed. streamRequest builds
 * one complete envelope message.
 */
#include "protocol/netframe.hpp"
#include "protocol/envelope.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace corax::protocol;

TEST(NetFrame, WrapsTheLiveDataRequest)
{
    std::array<std::uint8_t, kMaxNetFrame> out{};
    const auto n = wrapNetworkFrame(kLiveDataRequest, out);
    // Four message bytes, plus three header bytes and one trailing byte, make 8.
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<std::uint8_t>{0xA5, 0x03, 0xA8, 0x04, 0xB0, 0x97, 0x47, 0xE2}));
}

TEST(NetFrame, LengthIgnoresBit7)
{
    const std::vector<std::uint8_t> message{0x85, 0x50, 0x01, 0x02, 0x53, 0xEE, 0xEE};
    std::array<std::uint8_t, kMaxNetFrame> out{};
    // 0x85 masked to 5 takes five message bytes and leaves out the two extra 0xEE, so 3+5+1 makes
    // 9.
    EXPECT_EQ(wrapNetworkFrame(message, out), 9u) << "5 message bytes, 9 on the wire";
}

TEST(NetFrame, RefusesMessagesShorterThanAnnounced)
{
    std::array<std::uint8_t, kMaxNetFrame> out{};
    // A message announcing 5 bytes but holding 2 is refused, and so are an empty message and a
    // zero length. A 7-byte output is also refused, since the frame needs 8.
    EXPECT_FALSE(wrapNetworkFrame(std::vector<std::uint8_t>{0x05, 0x01}, out));
    EXPECT_FALSE(wrapNetworkFrame(std::vector<std::uint8_t>{}, out));
    EXPECT_FALSE(wrapNetworkFrame(std::vector<std::uint8_t>{0x00}, out));
    std::array<std::uint8_t, 7> small{};
    EXPECT_FALSE(wrapNetworkFrame(kLiveDataRequest, small));
}

TEST(NetFrame, ScansFramesOutOfAStream)
{
    // The leading 0x11 is skipped as one Garbage byte and the next seven bytes form one frame. The
    // trailing 0xA5 0x03 is only the start of a frame, so the scan asks for more.
    const std::vector<std::uint8_t> stream{0x11, 0xA5, 0x03, 0xA8, 0x03, 0x40, 0x40, 0xD3, 0xA5, 0x03};
    auto scan = scanNetworkFrame(stream);
    EXPECT_EQ(scan.kind, NetFrameScan::Kind::Garbage);
    EXPECT_EQ(scan.consumed, 1u);
    auto rest = std::span<const std::uint8_t>(stream).subspan(1);
    scan = scanNetworkFrame(rest);
    ASSERT_EQ(scan.kind, NetFrameScan::Kind::Frame);
    EXPECT_TRUE(scan.sumOk);
    EXPECT_EQ(std::vector<std::uint8_t>(scan.message.begin(), scan.message.end()),
              (std::vector<std::uint8_t>{0x03, 0x40, 0x40}));
    rest = rest.subspan(scan.consumed);
    EXPECT_EQ(scanNetworkFrame(rest).kind, NetFrameScan::Kind::NeedMore);
}

TEST(NetFrame, StrayHeaderByteBeforeAFrameDoesNotHideIt)
{
    const std::vector<std::uint8_t> stream{0xA5, 0xA5, 0x03, 0xA8, 0x03, 0x40, 0x40, 0xD3};
    std::span<const std::uint8_t> rest(stream);
    auto scan = scanNetworkFrame(rest);
    // A caller drops each Garbage span by its consumed count and scans again. The second 0xA5 must
    // still be found as the start of a frame.
    while (scan.kind == NetFrameScan::Kind::Garbage) {
        rest = rest.subspan(scan.consumed);
        scan = scanNetworkFrame(rest);
    }
    ASSERT_EQ(scan.kind, NetFrameScan::Kind::Frame);
    EXPECT_TRUE(scan.sumOk);
    EXPECT_EQ(std::vector<std::uint8_t>(scan.message.begin(), scan.message.end()),
              (std::vector<std::uint8_t>{0x03, 0x40, 0x40}));
}

TEST(NetFrame, StreamRequestLayout)
{
    const auto request = streamRequest(0x01020304, 0x0A0B0C0D, 0x00001000);
    // The last byte is the envelope's sum of command and parameters.
    const std::vector<std::uint8_t> all(request.begin(), request.end());
    // Length 0x10 counts all sixteen bytes, and each 32-bit field is big-endian. The sum
    // 0xB0+0x93+0x01+...+0x10 is 0x18B, which is kept as 0x8B.
    EXPECT_EQ(all,
              (std::vector<std::uint8_t>{0x10, 0xB0, 0x93, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x10, 0, 0x8B}));
    EXPECT_EQ(messageLength(request[0]), request.size());
}
