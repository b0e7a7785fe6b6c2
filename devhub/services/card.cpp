#include "services/card.hpp"

#include <algorithm>
#include <vector>

#include "engine/transport.hpp"
#include "fat32/bytes.hpp"
#include "netbridge.h"
#include "protocol/commands.hpp"
#include "services/firmware_version.hpp"
#include "usbbridge.h"

namespace corax::devhub::card {

namespace {

namespace cmd = protocol::cmd;
namespace bytes = fat32::bytes;

// Raw-reply and large-read modes hold for one request and are cleared
// afterwards whatever happens, so that the next operation starts clean.
class ReplyModes {
public:
    ReplyModes(TFormSerialCommunication& engine, bool raw, bool large) : engine_(engine)
    {
        engine_.RawReply = raw;
        engine_.LargeReads = large;
    }
    ~ReplyModes()
    {
        engine_.RawReply = false;
        engine_.LargeReads = false;
    }
    ReplyModes(const ReplyModes&) = delete;
    ReplyModes& operator=(const ReplyModes&) = delete;

private:
    TFormSerialCommunication& engine_;
};

void putValue(std::span<std::uint8_t> body, std::size_t at, std::uint32_t value) { bytes::putBe32(body, at, value); }

// R[i] of the last reply: index i in normal mode, i + 1 in raw mode.
std::uint8_t replyByte(const TFormSerialCommunication& engine, std::size_t i)
{
    return engine.ReplyBuffer[engine.RawReply ? i + 1 : i];
}

bool isRefusal(const TFormSerialCommunication& engine)
{
    return engine.ReplyLength == kRefusalLength && replyByte(engine, 1) == kRefusalEcho;
}

// The three 32-bit values of the download and playback requests.
std::array<std::uint8_t, 14> threeValueBody(std::uint8_t sub, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::array<std::uint8_t, 14> body{cmd::kCard, sub};
    putValue(body, 2, a);
    putValue(body, 6, b);
    putValue(body, 10, c);
    return body;
}

// B0 sub 05 <number> 00: the sector and cluster-link requests.
std::array<std::uint8_t, 8> numberBody(std::uint8_t sub, std::uint32_t number)
{
    std::array<std::uint8_t, 8> body{cmd::kCard, sub, 0x05};
    putValue(body, 3, number);
    body[7] = 0x00;
    return body;
}

// usbbridge moves one transfer of its read size (512 bytes at high speed)
// per read, so a 4096-byte block reaches the request thread only in part;
// the rest follows in further transfers, taken here until the block is
// whole or nothing comes. Left in the pipe they would be read as the
// answers of later requests. A status reply between two parts is no data
// and does not end the block (at most one is passed over per part).
void completeLargeUsbBlock(TFormSerialCommunication& engine)
{
    if (engine.InterfaceCode != kInterfaceUsb || !engine.RawReply || !engine.LargeReads)
        return;
    std::vector<std::uint8_t> part(kUsbReadCapacity);
    std::size_t statusReplies = 0;
    while (engine.ReplyLength > 0 && engine.ReplyLength < static_cast<std::int32_t>(kLargeBlock)) {
        const std::int32_t n = engine.transports().usbRead(kUsbPartTimeoutMs, kSmallBlock, part);
        if (n <= 0)
            return;
        if (n == 4 && part[1] == protocol::kStatusEcho) {
            if (++statusReplies > kLargeBlock / kSmallBlock)
                return;
            continue;
        }
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(n),
                                                kLargeBlock - static_cast<std::size_t>(engine.ReplyLength));
        std::copy_n(part.begin(), take, engine.ReplyBuffer.begin() + 1 + engine.ReplyLength);
        engine.ReplyLength += static_cast<std::int32_t>(take);
    }
}

}  // namespace

std::optional<std::uint32_t> freeSpace(TFormSerialCommunication& engine)
{
    const ReplyModes modes(engine, false, false);
    const std::array<std::uint8_t, 2> body{cmd::kSdFreeSpace, 0x01};
    // R[3] ... R[6]: the reply holds at least 7 bytes with its length byte.
    if (!engine.sendAndWait(body, kFreeSpaceTimeoutMs, true) || engine.ReplyLength < 7)
        return std::nullopt;
    return bytes::le32(engine.ReplyBuffer, 3);
}

VolumeAnswer volumeInfo(TFormSerialCommunication& engine)
{
    const ReplyModes modes(engine, false, false);
    VolumeAnswer answer;
    engine.ReplyBuffer[1] = 0;
    const std::array<std::uint8_t, 2> body{cmd::kCard, cmd::card::kVolumeInfo};
    if (!engine.sendAndWait(body, kVolumeInfoTimeoutMs, true))
        return answer;
    if (engine.ReplyBuffer[1] == fat32::kVolumeInfoEcho) {
        // R[2] ... R[44]: a shorter reply carries no whole record.
        if (engine.ReplyLength < static_cast<std::int32_t>(2 + fat32::kVolumeInfoSize))
            return answer;
        std::copy_n(engine.ReplyBuffer.begin() + 2, fat32::kVolumeInfoSize, answer.wire.begin());
        answer.kind = VolumeAnswer::Kind::Record;
        return answer;
    }
    answer.kind = VolumeAnswer::Kind::Status;
    answer.status = engine.ReplyLength >= 3 ? engine.ReplyBuffer[2] : 0;
    return answer;
}

SectorResult readSector(TFormSerialCommunication& engine, std::uint32_t sector,
                        std::span<std::uint8_t, kSmallBlock> out)
{
    const ReplyModes modes(engine, true, false);
    if (!engine.sendAndWait(numberBody(cmd::card::kFindNextFatEntry, sector), kSectorTimeoutMs, true))
        return SectorResult::NoAnswer;
    if (isRefusal(engine))
        return SectorResult::Refused;
    // A block shorter than a sector would leave an earlier reply's bytes in
    // the copy.
    if (engine.ReplyLength < static_cast<std::int32_t>(kSmallBlock))
        return SectorResult::Short;
    std::copy_n(engine.ReplyBuffer.begin() + 1, kSmallBlock, out.begin());
    return SectorResult::Read;
}

std::optional<std::uint32_t> nextCluster(TFormSerialCommunication& engine, std::uint32_t firstSector)
{
    const ReplyModes modes(engine, false, false);
    if (!engine.sendAndWait(numberBody(cmd::card::kNextEntryCluster, firstSector), kNextClusterTimeoutMs, true))
        return std::nullopt;
    // The 5-byte refusal, or too short for R[2] ... R[5].
    if (engine.ReplyLength == kRefusalLength || engine.ReplyLength < 6)
        return std::nullopt;
    return bytes::le32(engine.ReplyBuffer, 2);
}

std::optional<std::uint8_t> deleteFile(TFormSerialCommunication& engine, std::uint32_t folderCluster,
                                       std::uint32_t fileCluster)
{
    const ReplyModes modes(engine, false, false);
    std::array<std::uint8_t, 10> body{cmd::kCard, cmd::card::kDeleteFile};
    putValue(body, 2, folderCluster);
    putValue(body, 6, fileCluster);
    if (!engine.sendAndWait(body, kDeleteTimeoutMs, true) || engine.ReplyLength < 3)
        return std::nullopt;
    const std::uint8_t code = engine.ReplyBuffer[2];
    if (code == 1)
        engine.messageBox("Connected device does not support this operation!");
    else if (code == 2)
        engine.messageBox("Current file is locked!");
    return code;
}

DownloadResult download(TFormSerialCommunication& engine, std::uint32_t a, std::uint32_t b, std::uint32_t count,
                        std::span<std::uint8_t> out, std::size_t& copied)
{
    copied = 0;
    const ReplyModes modes(engine, a != 0, count > kSmallBlock);
    if (!engine.sendAndWait(threeValueBody(cmd::card::kDownloadLogData, a, b, count), kDownloadTimeoutMs, true))
        return DownloadResult::NoAnswer;
    if (isRefusal(engine))
        return DownloadResult::Refused;
    completeLargeUsbBlock(engine);
    // Raw mode keeps the whole block from index 1; otherwise the length byte
    // was dropped and the reply's other bytes stand there.
    const auto length = static_cast<std::size_t>(std::max<std::int32_t>(engine.ReplyLength, 0));
    if (engine.RawReply && length < downloadBlockSize(count))
        return DownloadResult::Short;
    const std::size_t valid =
        std::min(engine.RawReply ? length : (length > 0 ? length - 1 : 0), engine.ReplyBuffer.size() - 1);
    if (valid > out.size())
        return DownloadResult::TooLarge;
    std::copy_n(engine.ReplyBuffer.begin() + 1, valid, out.begin());
    copied = valid;
    return DownloadResult::Copied;
}

bool playRecording(TFormSerialCommunication& engine, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    const ReplyModes modes(engine, a != 0, false);
    return engine.sendAndWait(threeValueBody(cmd::card::kPlayOvd, a, b, c), kPlayTimeoutMs, true);
}

ActiveResult activeRecording(TFormSerialCommunication& engine, ActiveRecording& out)
{
    const auto version = services::firmwareVersionNumber(engine);
    if (!version || *version < services::kActiveOvdClusterFrom)
        return ActiveResult::FirmwareTooOld;
    const ReplyModes modes(engine, false, false);
    // Indices 1-8 hold the answer; nothing of an earlier reply may pass for it.
    std::fill_n(engine.ReplyBuffer.begin() + 1, 8, 0);
    const std::array<std::uint8_t, 2> body{cmd::kCard, cmd::card::kActiveOvdStartCluster};
    if (!engine.sendAndWait(body, kActiveRecordingTimeoutMs, true) || engine.ReplyLength < 9)
        return ActiveResult::NoAnswer;
    out.cluster = static_cast<std::int32_t>(bytes::le32(engine.ReplyBuffer, 1));
    out.second = static_cast<std::int32_t>(bytes::le32(engine.ReplyBuffer, 5));
    return ActiveResult::Found;
}

std::uint8_t startRecordingStream(TFormSerialCommunication& engine, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                  StreamCallback callback)
{
    switch (engine.InterfaceCode) {
    case kInterfaceUsb: return GetCallBack(a, b, c, callback);
    case kInterfaceLiveSpool: return TCPGetCallBack(a, b, c, callback);
    default: return 0;
    }
}

}  // namespace corax::devhub::card
