#include "protocol/reply_download.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

#include "protocol/commands.hpp"

namespace corax::devhub {

namespace {

// Raw positions of the walk: the first frame's message bytes start after
// identifier (4), the two first-frame protocol bytes and the service byte;
// every later frame starts with identifier and one protocol byte.
constexpr std::size_t kWalkStart = 7;
constexpr std::size_t kLaterFrameSkip = 5;
// On USB the frames lie two bytes earlier in the reply; the raw buffer keeps
// them at the same positions as on the other links by writing two further on.
constexpr std::size_t kUsbShift = 2;

constinit DownloadState processState{};

// How many leading elements of the reply buffer this frame read may use. A
// stored reply counts only up to its length: bytes past it belong to earlier
// replies and are not frames of this message. When nothing was stored the
// download goes on with what the buffer still holds.
std::size_t usableLength(const ExchangePort& port, bool stored)
{
    const std::size_t bufferSize = port.replyBuffer().size();
    if (!stored)
        return bufferSize;
    const std::int32_t length = port.replyLength();
    return length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), bufferSize);
}

// Copies R[first] ... R[last] to dest from destOffset on, as far as both the
// usable reply and dest reach; what is not copied keeps its bytes.
void copyReply(std::span<const std::uint8_t> reply, std::size_t usable, std::size_t first, std::size_t last,
               std::span<std::uint8_t> dest, std::size_t destOffset)
{
    if (first >= usable || destOffset >= dest.size())
        return;
    const std::size_t end = std::min(last + 1, usable);
    const std::size_t count = std::min(end - first, dest.size() - destOffset);
    std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(first), count,
                dest.begin() + static_cast<std::ptrdiff_t>(destOffset));
}

std::uint8_t usableByte(std::span<const std::uint8_t> reply, std::size_t usable, std::size_t index)
{
    return index < usable ? reply[index] : 0;
}

// One frame read 88 n; its outcome is not tested, but a missing reply is noted.
bool readFrames(ExchangePort& port, std::int32_t frames)
{
    const std::array<std::uint8_t, 2> body{protocol::cmd::kFrameRead, static_cast<std::uint8_t>(frames)};
    const bool stored = port.sendAndWait(body, kFrameReadTimeoutMs, false);
    if (!stored) {
        std::array<char, 64> line{};
        const int n = std::snprintf(line.data(), line.size(), "CRC error: no reply to frame read 88 %02X",
                                    static_cast<unsigned>(frames));
        port.addEvent(std::string_view(line.data(), static_cast<std::size_t>(std::max(n, 0))));
    }
    return stored;
}

bool downloadSingleFrame(ExchangePort& port, DownloadState& state, bool usb)
{
    const bool stored = readFrames(port, 1);
    const auto reply = port.replyBuffer();
    const std::size_t usable = usableLength(port, stored);

    copyReply(reply, usable, 1, 13, state.rawFrames, 0);
    state.rawCount = 13;
    // Single frame: the one protocol byte is the length; the six payload
    // bytes follow the service byte.
    const std::size_t lengthAt = usb ? 4 : 6;
    state.messageLength = usableByte(reply, usable, lengthAt);
    copyReply(reply, usable, lengthAt + 2, lengthAt + 7, state.payload, 0);
    return true;
}

// Takes the message bytes out of the raw frames, dropping the first frame's
// header and the header of every later frame.
void walk(DownloadState& state)
{
    const std::int64_t wanted = static_cast<std::int64_t>(state.messageLength) - 1;
    std::size_t p = 0;
    std::size_t m = kWalkStart;
    std::size_t skipAt = kStoredFrameSize;
    do {
        if (m >= state.rawFrames.size())
            break;
        if (m == skipAt) {
            m += kLaterFrameSkip;
            skipAt += kStoredFrameSize;
            continue;
        }
        state.payload[p++] = state.rawFrames[m++];
    } while (static_cast<std::int64_t>(p) < wanted && p < state.payload.size());
}

bool downloadSegmented(ExchangePort& port, DownloadState& state, bool usb, std::int32_t frames)
{
    state.payload.fill(kSegmentFill);
    state.rawCount = 0;

    const std::int32_t groups = (frames + kFramesPerRead - 1) / kFramesPerRead;
    for (std::int32_t g = 0; g < groups; ++g) {
        const std::int32_t n = g + 1 < groups ? kFramesPerRead : frames - kFramesPerRead * (groups - 1);
        const bool stored = readFrames(port, n);
        const auto reply = port.replyBuffer();
        const std::size_t usable = usableLength(port, stored);
        const std::size_t bytes = static_cast<std::size_t>(n) * kStoredFrameSize;

        copyReply(reply, usable, 2, bytes + 1, state.rawFrames,
                  static_cast<std::size_t>(state.rawCount) + (usb ? kUsbShift : 0));
        if (g == 0) {
            // First frame: 0x1L LL carries the 12-bit message length. On USB it
            // is read where the frame really lies (R[4], R[5]), like the
            // single-frame length, not two bytes further on.
            const std::size_t at = usb ? 4 : 6;
            state.messageLength = ((usableByte(reply, usable, at) & 0x0F) << 8) + usableByte(reply, usable, at + 1);
        }
        state.rawCount += static_cast<std::int32_t>(bytes);
    }
    walk(state);
    return true;
}

}  // namespace

DownloadState& downloadState() { return processState; }

std::uint8_t replyByte(const ExchangePort& port, std::size_t index)
{
    const auto reply = port.replyBuffer();
    return index < reply.size() ? reply[index] : 0;
}

std::int32_t frameCountFromReply(const ExchangePort& port) { return replyByte(port, 3); }

std::int32_t wideFrameCountFromReply(const ExchangePort& port) { return replyByte(port, 3) * 256 + replyByte(port, 4); }

bool downloadReplyFrames(ExchangePort& port, DownloadState& state, std::int32_t replyCode)
{
    if (replyCode != 0 || state.frameCount <= 0)
        return false;
    const bool usb = port.isUsbLink();
    if (state.frameCount == 1)
        return downloadSingleFrame(port, state, usb);

    std::int32_t frames = state.frameCount;
    if (frames > kMaxDownloadFrames) {
        std::array<char, 96> line{};
        const int n = std::snprintf(line.data(), line.size(), "Frame count %d exceeds %d; fetching %d frames",
                                    static_cast<int>(frames), static_cast<int>(kMaxDownloadFrames),
                                    static_cast<int>(kMaxDownloadFrames));
        port.addEvent(std::string_view(line.data(), static_cast<std::size_t>(std::max(n, 0))));
        frames = kMaxDownloadFrames;
    }
    return downloadSegmented(port, state, usb, frames);
}

void rawReplyCopy(const ExchangePort& port, DownloadState& state, DiagReplyRecord& record, std::int32_t length)
{
    const auto reply = port.replyBuffer();
    const std::int32_t replyLength = port.replyLength();
    if (replyLength > 0 && reply.size() > 2) {
        const std::size_t count =
            std::min({static_cast<std::size_t>(replyLength), state.payload.size(), reply.size() - 2});
        std::copy_n(reply.begin() + 2, count, state.payload.begin());
    }
    std::copy(state.payload.begin(), state.payload.end(), record.rawArea);
    std::copy(state.payload.begin(), state.payload.end(), record.payload);
    record.length = length;
}

void copyToRecord(const DownloadState& state, DiagReplyRecord& record)
{
    record.length = state.messageLength;
    std::copy(state.payload.begin(), state.payload.end(), record.payload);
}

void copyRawFramesToRecord(const DownloadState& state, DiagReplyRecord& record)
{
    std::copy(state.rawFrames.begin(), state.rawFrames.end(), record.rawArea);
}

}  // namespace corax::devhub
