/*
 * Checks segmentMessage, which cuts a message into 12-byte stored frames (four identifier bytes,
 * then the ISO-TP PCI byte and data), against a reassembler written from the standard. It also
 * checks the length limits and frameReadReply's layout for each link. Every frame keeps the PCI at
 * byte 4, so the reassembler and the layout checks index by 12 bytes per frame.
 */
#include "ecu/stored_frames.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace corax::sim;

namespace {

// Bytes count up from 0x40 and wrap after 0xFF, so misplaced or dropped bytes show up in a
// comparison.
Bytes messageOf(std::size_t length)
{
    Bytes message(length);
    std::iota(message.begin(), message.end(), std::uint8_t{0x40});
    return message;
}

// Reads frames the way ISO 15765-2 defines them, independently of the segmenter.
Bytes reassemble(const std::vector<StoredFrame>& frames)
{
    // A high nibble of 0 is a single frame: the low nibble is the length and the data starts at
    // byte 5.
    const std::uint8_t pci = frames.at(0)[4];
    if ((pci >> 4) == 0)
        return Bytes(frames[0].begin() + 5, frames[0].begin() + 5 + pci);
    EXPECT_EQ(pci >> 4, 1);
    // A first frame carries a 12-bit length (PCI low nibble, then byte 5) and six data bytes from
    // byte 6.
    const std::size_t length = ((pci & 0x0F) << 8) | frames[0][5];
    Bytes message(frames[0].begin() + 6, frames[0].end());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Consecutive frame i has PCI 0x20 plus i mod 16, wrapping from 0x2F back to 0x20. Each
        // frame adds seven bytes from byte 5, and resize drops the padding of the last one.
        EXPECT_EQ(frames[i][4], 0x20 | (i & 0x0F)) << "consecutive frame " << i;
        message.insert(message.end(), frames[i].begin() + 5, frames[i].end());
    }
    EXPECT_GE(message.size(), length);
    message.resize(length);
    return message;
}

}  // namespace

TEST(Segmenter, KnownSegmentations)
{
    // A 10-byte answer: first frame 10 0A + six bytes, one consecutive frame 21 + four bytes + padding.
    const Bytes message{0x58, 0x02, 0x01, 0x23, 0x24, 0x02, 0x34, 0x56, 0x24, 0x99};
    // The third argument is the padding byte; the last frame's unused three bytes come out as
    // 0xAA.
    const auto frames = segmentMessage(message, 0x7E8, 0xAA);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (StoredFrame{0x00, 0x00, 0x07, 0xE8, 0x10, 0x0A, 0x58, 0x02, 0x01, 0x23, 0x24, 0x02}));
    EXPECT_EQ(frames[1], (StoredFrame{0x00, 0x00, 0x07, 0xE8, 0x21, 0x34, 0x56, 0x24, 0x99, 0xAA, 0xAA, 0xAA}));

    // A 3-byte answer fits a single frame 03 + bytes; a 29-bit identifier keeps all four bytes.
    const auto single = segmentMessage(Bytes{0x50, 0x81, 0x00}, 0x18DAF110);
    ASSERT_EQ(single.size(), 1u);
    // With no padding argument, the unused bytes are 0x00.
    EXPECT_EQ(single[0], (StoredFrame{0x18, 0xDA, 0xF1, 0x10, 0x03, 0x50, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(Segmenter, LengthsFromOneToTheLargest)
{
    // Up to seven bytes fit one frame; longer messages take 1 + ceil((length - 6) / 7) frames. For
    // example, 4095 needs 1 + 585 = 586, since 584 × 7 = 4088 < 4089.
    struct Case {
        std::size_t length;
        std::size_t frames;
    };
    // 5, 6, 10 and 11 frames are the frame-read groups (5), (5, 1), (5, 5), (5, 5, 1).
    for (const Case c : {Case{1, 1},
                         {6, 1},
                         {7, 1},
                         {8, 2},
                         {13, 2},
                         {14, 3},
                         {34, 5},
                         {35, 6},
                         {41, 6},
                         {69, 10},
                         {76, 11},
                         {111, 16},
                         {300, 43},
                         {1784, 255},
                         {4095, 586}}) {
        SCOPED_TRACE(c.length);
        const Bytes message = messageOf(c.length);
        const auto frames = segmentMessage(message, 0x7E8);
        EXPECT_EQ(frames.size(), c.frames);
        EXPECT_EQ(reassemble(frames), message);
    }
}

TEST(Segmenter, RefusesWhatIsoTpCannotCarry)
{
    // An empty message, and one past the 12-bit length limit of 4095, are both refused.
    EXPECT_THROW(segmentMessage(Bytes{}, 0x7E8), std::invalid_argument);
    EXPECT_THROW(segmentMessage(messageOf(4096), 0x7E8), std::invalid_argument);
}

TEST(FrameReadReply, LayoutPerLink)
{
    const auto frames = segmentMessage(messageOf(20), 0x7E8);  // 3 frames
    const Bytes network = frameReadReply(LinkKind::Network, frames);
    // The network layout is the length byte, the 0x88 echo, the 36 frame bytes and one trailing
    // byte.
    ASSERT_EQ(network.size(), 2u + 36 + 1);
    EXPECT_EQ(network[0], network.size());
    EXPECT_EQ(network[1], 0x88);
    // R[2..13] first frame: identifier, then 10 14 (first frame of 20 bytes) at R[6], R[7].
    EXPECT_EQ(network[6], 0x10);
    EXPECT_EQ(network[7], 20);
    EXPECT_EQ(network[8], 0x40);  // the service byte
    // Frame k's PCI sits at 2 + 12k + 4: 0x21, then 0x22.
    EXPECT_EQ(network[2 + 12 + 4], 0x21);
    EXPECT_EQ(network[2 + 24 + 4], 0x22);

    const Bytes usb = frameReadReply(LinkKind::Usb, frames);
    ASSERT_EQ(usb.size(), 36u);
    // The USB layout is only the frame bytes, so every offset is two lower than on the network
    // link.
    EXPECT_TRUE(std::equal(usb.begin(), usb.end(), network.begin() + 2));  // two bytes earlier
    EXPECT_EQ(usb[4], 0x10);
    EXPECT_EQ(usb[5], 20);

    // Fifty bytes make 1 + ceil(44 / 7) = 8 frames, which the network layout refuses.
    EXPECT_THROW(frameReadReply(LinkKind::Network, segmentMessage(messageOf(50), 0x7E8)), std::invalid_argument);
}
