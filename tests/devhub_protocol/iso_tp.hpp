// Known ISO 15765-2 messages cut into stored CAN frames, and the frame-read
// replies a logger gives for them on USB and on the network links.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corax::devhub::test {

using StoredFrame = std::array<std::uint8_t, 12>;  // identifier (4) + CAN data (8)

inline constexpr std::array<std::uint8_t, 4> kEcuId{0x00, 0x00, 0x07, 0xE8};
inline constexpr std::uint8_t kPad = 0xCC;

// A message of `length` bytes: a positive-response service byte, then data
// bytes that never equal the 0xAA fill, so fill and data cannot be mistaken.
inline std::vector<std::uint8_t> makeMessage(std::size_t length)
{
    std::vector<std::uint8_t> msg(length);
    for (std::size_t i = 0; i < length; ++i)
        msg[i] = i == 0 ? 0x58 : static_cast<std::uint8_t>(1 + (i * 7) % 0xA0);
    return msg;
}

inline StoredFrame frameWith(std::initializer_list<std::uint8_t> data)
{
    StoredFrame f{};
    std::copy(kEcuId.begin(), kEcuId.end(), f.begin());
    std::fill(f.begin() + 4, f.end(), kPad);
    std::copy(data.begin(), data.end(), f.begin() + 4);
    return f;
}

// Single frame for up to 7 bytes, else first frame and consecutive frames.
inline std::vector<StoredFrame> segment(const std::vector<std::uint8_t>& msg)
{
    std::vector<StoredFrame> frames;
    StoredFrame f{};
    std::copy(kEcuId.begin(), kEcuId.end(), f.begin());
    std::fill(f.begin() + 4, f.end(), kPad);
    if (msg.size() <= 7) {
        f[4] = static_cast<std::uint8_t>(msg.size());
        std::copy(msg.begin(), msg.end(), f.begin() + 5);
        frames.push_back(f);
        return frames;
    }
    f[4] = static_cast<std::uint8_t>(0x10 | ((msg.size() >> 8) & 0x0F));
    f[5] = static_cast<std::uint8_t>(msg.size() & 0xFF);
    std::copy(msg.begin(), msg.begin() + 6, f.begin() + 6);
    frames.push_back(f);
    std::size_t at = 6;
    for (std::uint8_t sn = 1; at < msg.size(); sn = (sn + 1) & 0x0F) {
        StoredFrame c{};
        std::copy(kEcuId.begin(), kEcuId.end(), c.begin());
        std::fill(c.begin() + 4, c.end(), kPad);
        c[4] = static_cast<std::uint8_t>(0x20 | sn);
        const std::size_t n = std::min<std::size_t>(7, msg.size() - at);
        std::copy(msg.begin() + static_cast<long>(at), msg.begin() + static_cast<long>(at + n), c.begin() + 5);
        at += n;
        frames.push_back(c);
    }
    return frames;
}

// The reply to one frame read, indexed as R[0] (length byte), R[1] (echo)...
// Network links: the frames follow the echo byte. USB: each frame lies two
// bytes earlier, so the first frame's first two identifier bytes fall on
// the length and echo bytes.
inline std::vector<std::uint8_t> frameReadReply(const std::vector<StoredFrame>& frames, bool usb)
{
    std::vector<std::uint8_t> block(frames.size() * 12 + 2, 0);
    const std::size_t offset = usb ? 0 : 2;
    for (std::size_t i = 0; i < frames.size(); ++i)
        std::copy(frames[i].begin(), frames[i].end(), block.begin() + static_cast<long>(offset + 12 * i));
    block[0] = static_cast<std::uint8_t>(block.size() & 0x7F);
    block[1] = 0x88;
    return block;
}

// The replies of a whole download: groups of five, the last one shorter.
inline std::vector<std::vector<std::uint8_t>> downloadReplies(const std::vector<StoredFrame>& frames, bool usb)
{
    std::vector<std::vector<std::uint8_t>> replies;
    for (std::size_t at = 0; at < frames.size(); at += 5) {
        const std::size_t n = std::min<std::size_t>(5, frames.size() - at);
        replies.push_back(
            frameReadReply({frames.begin() + static_cast<long>(at), frames.begin() + static_cast<long>(at + n)}, usb));
    }
    return replies;
}

}  // namespace corax::devhub::test
