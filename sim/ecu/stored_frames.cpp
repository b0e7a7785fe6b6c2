/*
 * Turns a control unit's answer into stored CAN frames and packs up to five of them into a
 * frame-read reply. segmentMessage builds ISO 15765-2 frames, each after four identifier bytes.
 * frameReadReply joins the frames and wraps them in an envelope only on network links.
 */
#include "ecu/stored_frames.hpp"

#include "ecu/reply.hpp"

#include <algorithm>
#include <stdexcept>

namespace corax::sim {

namespace {

// The identifier goes into bytes 0 to 3, high byte first. All eight data bytes start as padding,
// so any byte a frame does not overwrite stays padded.
StoredFrame frameWithId(std::uint32_t canId, std::uint8_t padding)
{
    StoredFrame frame{};
    frame[0] = static_cast<std::uint8_t>(canId >> 24);
    frame[1] = static_cast<std::uint8_t>(canId >> 16);
    frame[2] = static_cast<std::uint8_t>(canId >> 8);
    frame[3] = static_cast<std::uint8_t>(canId);
    std::fill(frame.begin() + 4, frame.end(), padding);
    return frame;
}

}  // namespace

std::vector<StoredFrame> segmentMessage(std::span<const std::uint8_t> message, std::uint32_t canId,
                                        std::uint8_t padding)
{
    if (message.empty())
        throw std::invalid_argument("an empty message has no frames");
    if (message.size() > kMaxSegmentedLength)
        throw std::invalid_argument("message longer than 4095 bytes cannot be segmented");

    std::vector<StoredFrame> frames;
    constexpr std::size_t kData = 4;  // first data byte inside a stored frame
    if (message.size() <= kMaxSingleFrameLength) {
        StoredFrame frame = frameWithId(canId, padding);
        // A 3-byte message gives 03 and then its three bytes, with the last four data bytes
        // padded.
        frame[kData] = static_cast<std::uint8_t>(message.size());  // single frame: 0x0L
        std::copy(message.begin(), message.end(), frame.begin() + kData + 1);
        frames.push_back(frame);
        return frames;
    }

    frames.reserve(storedFrameCount(message.size()));
    StoredFrame first = frameWithId(canId, padding);
    // A first frame's high nibble is 1, and the 12-bit length is split over its low nibble and the
    // next byte, so a 300-byte message gives 11 2C.
    first[kData] = static_cast<std::uint8_t>(0x10 | (message.size() >> 8));
    first[kData + 1] = static_cast<std::uint8_t>(message.size());
    std::copy_n(message.begin(), 6, first.begin() + kData + 2);
    frames.push_back(first);

    // Consecutive frames start at offset 6 with sequence 1, wrapping from 15 to 0. A 20-byte
    // message gives a first frame with 6 bytes, then 21 with 7 and 22 with 7: three frames, as
    // storedFrameCount says.
    std::size_t offset = 6;
    std::uint8_t sequence = 1;
    while (offset < message.size()) {
        StoredFrame frame = frameWithId(canId, padding);
        frame[kData] = static_cast<std::uint8_t>(0x20 | sequence);
        // The last frame takes what is left, and its padding stays after that.
        const std::size_t take = std::min<std::size_t>(7, message.size() - offset);
        std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), take, frame.begin() + kData + 1);
        frames.push_back(frame);
        offset += take;
        sequence = static_cast<std::uint8_t>((sequence + 1) & 0x0F);
    }
    return frames;
}

Bytes frameReadReply(LinkKind link, std::span<const StoredFrame> frames)
{
    if (frames.size() > kMaxFramesPerRead)
        throw std::invalid_argument("a frame read carries at most five frames");
    Bytes data;
    data.reserve(frames.size() * kStoredFrameSize);
    for (const auto& frame : frames)
        data.insert(data.end(), frame.begin(), frame.end());
    // On USB the PC gets the bare frames, with no length byte, echo or sum.
    if (link == LinkKind::Usb)
        return data;
    return makeReply(kFrameReadCommand, data);  // at most 60 bytes: always fits
}

}  // namespace corax::sim
