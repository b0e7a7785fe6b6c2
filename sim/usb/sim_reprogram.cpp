/*
 * Answers the reprogramming messages of the unlock program. handle records each OUT transfer and
 * passes it to dataBlock while a sector selected for sending is receiving blocks; otherwise it
 * passes it to request, which dispatches on the second byte. State carries across calls: sector_
 * and block_ track the sector in progress, the record builds up images and sums, and the script
 * chooses failures, resends, wrong sums and silence. A sector select must come before that
 * sector's data blocks, and restarted clears any half-finished sector.
 */
#include "sim_reprogram.hpp"

#include <algorithm>

namespace corax::sim {
namespace {

// Size of one main data block; sector offsets and block positions are multiples of it.
constexpr std::size_t kBlock = 256;
constexpr std::uint8_t kHardwareType = 0x94;
constexpr std::uint8_t kRecords = 0xBC;
constexpr std::uint8_t kFirmwareStart = 0x84;
constexpr std::uint8_t kFirmwareBlock = 0x78;
constexpr std::uint8_t kFirmwareSum = 0x88;
constexpr std::uint8_t kSectorSelect = 0x70;
constexpr std::uint8_t kMainSum = 0x90;
constexpr std::uint8_t kMainFinish = 0x7C;
constexpr std::uint8_t kCancel = 0x8C;
constexpr std::uint8_t kSecondaryFinish = 0xC2;
constexpr std::uint8_t kManufacturingFlagBit = 0x04;

// Acknowledgement reply 04 28 followed by the result byte: 0 accepted, 1 failure, 0xE0 resend the
// sector.
Bytes ack(std::uint8_t result) { return {0x04, 0x28, result, 0x00}; }

// Six-byte reply of length byte 6, the command, then the 32-bit sum big-endian, so a sum of
// 0x00012345 gives 06 cmd 00 01 23 45.
Bytes sumReply(std::uint8_t command, std::uint32_t sum)
{
    return {0x06,
            command,
            static_cast<std::uint8_t>(sum >> 24),
            static_cast<std::uint8_t>(sum >> 16),
            static_cast<std::uint8_t>(sum >> 8),
            static_cast<std::uint8_t>(sum)};
}

// Byte sum that wraps modulo 256, so 0xF0 + 0x20 gives 0x10; it is the sector select's checksum.
std::uint8_t sum8(std::span<const std::uint8_t> bytes)
{
    std::uint8_t sum = 0;
    for (const auto byte : bytes)
        sum = static_cast<std::uint8_t>(sum + byte);
    return sum;
}

// True only when the message has exactly the expected bytes and the same length.
bool isMessage(std::span<const std::uint8_t> message, std::initializer_list<std::uint8_t> expected)
{
    return std::equal(message.begin(), message.end(), expected.begin(), expected.end());
}

}  // namespace

// Sectors 1 to 3 have 32 blocks (8192 bytes) and any higher number has 128 (32768 bytes); 0 also
// counts as 128.
std::size_t sectorBlocks(std::size_t sector) { return sector <= 3 ? 32 : 128; }

std::array<SectorPlan, kSectorCount + 1> ReprogramScript::contiguousSectors()
{
    // Index 0 stays {0, true} and is never filled in; sector 2 starts at 8192, sector 4 at 24576
    // and sector 5 at 57344.
    std::array<SectorPlan, kSectorCount + 1> sectors{};
    std::uint32_t offset = 0;
    for (std::size_t sector = 1; sector <= kSectorCount; ++sector) {
        sectors[sector] = {offset, true};
        offset += static_cast<std::uint32_t>(sectorBlocks(sector) * kBlock);
    }
    return sectors;
}

void SimReprogramTarget::restarted()
{
    // mainBlocks_, resendDone_ and the record's images survive, so silence and the single resend
    // hold across restarts.
    sector_ = 0;
    block_ = 0;
    record_.secondarySum = 0;
    record_.mainSum = 0;
    secondarySumAsked_ = false;
}

bool SimReprogramTarget::silent() const
{
    // With silentAfterBlocks 3, the first three blocks are answered and after that nothing is,
    // requests included.
    return script_.silentAfterBlocks >= 0 && mainBlocks_ >= script_.silentAfterBlocks;
}

std::vector<Bytes> SimReprogramTarget::handle(std::span<const std::uint8_t> message)
{
    record_.messages.emplace_back(message.begin(), message.end());
    // While a sector's blocks come, every transfer is data, except the
    // cancel request (a block of 256 bytes, or the file's short last one,
    // is told apart by its length).
    if (sector_ != 0 && !isMessage(message, {0x04, kCancel, 0x00, 0x00}))
        return dataBlock(message);
    return request(message);
}

std::vector<Bytes> SimReprogramTarget::dataBlock(std::span<const std::uint8_t> block)
{
    // A silent target neither counts nor stores the block.
    if (silent())
        return {};
    ++mainBlocks_;
    record_.mainBlockSizes.push_back(block.size());
    // The position is the sector's offset plus block index times 256; the image grows with 0xFF,
    // so unwritten gaps stay 0xFF.
    const std::size_t at = script_.sectors[static_cast<std::size_t>(sector_)].offset + block_ * kBlock;
    if (record_.mainImage.size() < at + block.size())
        record_.mainImage.resize(at + block.size(), 0xFF);
    std::copy(block.begin(), block.end(), record_.mainImage.begin() + static_cast<std::ptrdiff_t>(at));
    for (const auto byte : block)
        record_.mainSum += byte;
    // The failing block is already stored and summed; ending the sector sends any later blocks to
    // request.
    if (sector_ == script_.failSector && block_ == script_.failAtBlock) {
        sector_ = 0;
        return {ack(1)};
    }
    if (sector_ == script_.resendSector && block_ == script_.resendAtBlock && !resendDone_) {
        // The sector starts again from its first block; what it brought so
        // far no longer counts.
        resendDone_ = true;
        block_ = 0;
        // Restores the sum taken at the select, undoing every block of this sector so far, this
        // one included.
        record_.mainSum = sumAtSectorStart_;
        return {ack(0xE0)};
    }
    // After the sector's last block (the 32nd or 128th), the next message is read as a request
    // again.
    if (++block_ == sectorBlocks(static_cast<std::size_t>(sector_)))
        sector_ = 0;
    return {ack(0)};
}

std::vector<Bytes> SimReprogramTarget::request(std::span<const std::uint8_t> message)
{
    // A message under two bytes has no command byte and gets no answer.
    if (silent() || message.size() < 2)
        return {};
    switch (message[1]) {
    case kHardwareType:
        if (!isMessage(message, {0x04, kHardwareType, 0x98, 0xCC}))
            return {};
        // With the default type 0x71, byte 2 of the answer is 0x71 - 112 = 1.
        return {makeReply(kHardwareType, Bytes{static_cast<std::uint8_t>(script_.hardwareType - 112),
                                               script_.secondaryKind, script_.settingsState})};
    case kRecords: {
        if (!isMessage(message, {0x15, kRecords, 0x02, 0xD3}))
            return {};
        Bytes record(17, 0);
        record[5] = script_.manufacturingFlag ? kManufacturingFlagBit : 0;  // byte 7 of the answer
        return {makeReply(kRecords, record)};
    }
    case kFirmwareStart:
        if (!isMessage(message, {0x04, kFirmwareStart, 0x00, 0x00}))
            return {};
        // A new start resets the secondary sum and forgets an earlier sum request, so the 0xC2
        // finish needs a fresh sum request.
        ++record_.firmwareStarts;
        record_.secondarySum = 0;
        secondarySumAsked_ = false;
        return {ack(script_.rejectFirmwareStart ? 1 : 0)};
    case kFirmwareBlock: {
        // The first byte must be the total length and byte 4 the data length: a block with 3 data
        // bytes is 8 bytes, with message[0] 8 and message[4] 3.
        if (message.size() < 5 || message[0] != message.size() || message[4] + 5u != message.size())
            return {ack(1)};
        const auto address = static_cast<std::uint16_t>(message[2] << 8 | message[3]);
        const auto data = message.subspan(5);
        // A lone 0xC2 byte after the sum request finishes the firmware instead of being written.
        if (secondarySumAsked_ && data.size() == 1 && data[0] == kSecondaryFinish) {
            record_.secondaryFinished = true;
            return script_.silentFinish ? std::vector<Bytes>{} : std::vector<Bytes>{ack(0)};
        }
        record_.secondaryBlocks.emplace_back(address, Bytes(data.begin(), data.end()));
        if (record_.secondaryImage.size() < address + data.size())
            record_.secondaryImage.resize(address + data.size(), 0xFF);
        std::copy(data.begin(), data.end(), record_.secondaryImage.begin() + address);
        for (const auto byte : data)
            record_.secondarySum += byte;
        return {ack(0)};
    }
    case kFirmwareSum:
        if (!isMessage(message, {0x04, kFirmwareSum, 0x00, 0x00}))
            return {};
        secondarySumAsked_ = true;
        // wrongSecondarySum changes only the reported sum; the record keeps the true one.
        return {sumReply(kFirmwareSum, record_.secondarySum + (script_.wrongSecondarySum ? 1 : 0))};
    case kSectorSelect: {
        // Needs 8 bytes, a first byte of 8, byte 7 equal to sum8 of bytes 0 to 6, and byte 6 a
        // sector from 1 to 11; anything else is ignored silently.
        if (message.size() != 8 || message[0] != 8 || sum8(message.first(7)) != message[7] || message[6] < 1 ||
            message[6] > kSectorCount)
            return {};
        record_.selects.push_back(message[6]);
        if (script_.silentSelects)
            return {};
        const SectorPlan plan = script_.sectors[message[6]];
        // A sector planned as not sent still gets its reply, but no blocks are expected.
        if (plan.send) {
            sector_ = message[6];
            block_ = 0;
            sumAtSectorStart_ = record_.mainSum;
        }
        // Reply 07 70, then the offset big-endian, then 1 when blocks should follow.
        return {{0x07, kSectorSelect, static_cast<std::uint8_t>(plan.offset >> 24),
                 static_cast<std::uint8_t>(plan.offset >> 16), static_cast<std::uint8_t>(plan.offset >> 8),
                 static_cast<std::uint8_t>(plan.offset), static_cast<std::uint8_t>(plan.send ? 1 : 0)}};
    }
    case kMainSum:
        if (!isMessage(message, {0x04, kMainSum, 0x00, 0x00}))
            return {};
        return {sumReply(kMainSum, record_.mainSum + (script_.wrongMainSum ? 1 : 0))};
    case kMainFinish:
        if (!isMessage(message, {0x04, kMainFinish, 0x33, 0xB3}))
            return {};
        record_.mainFinished = true;
        return script_.silentFinish ? std::vector<Bytes>{} : std::vector<Bytes>{ack(0)};
    case kCancel:
        if (!isMessage(message, {0x04, kCancel, 0x00, 0x00}))
            return {};
        ++record_.cancels;
        // Cancel ends any sector in progress and gets no answer.
        sector_ = 0;
        return {};
    default: return {};
    }
}

}  // namespace corax::sim
