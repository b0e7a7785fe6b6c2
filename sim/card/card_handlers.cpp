/*
 * Turns the PC's card requests into logger replies served from a Card. Each handler reads the
 * request's 32-bit fields, most significant byte first, asks the Card and either frames the answer
 * with makeReply or returns a raw block with no framing. A request that is too short, or a value
 * the card cannot serve, becomes a two-byte refusal under the echo kCardRefusalEcho.
 * registerCardHandlers binds every handler to one Card by reference.
 */
#include "card_handlers.hpp"

#include <algorithm>
#include <array>

#include "fat32/bytes.hpp"
#include "protocol/commands.hpp"

namespace corax::sim {

namespace cmd = protocol::cmd;
namespace bytes = fat32::bytes;

namespace {

// Goes in R[2] of the volume reply when no card is present.
constexpr std::uint8_t kNoCard = 0x01;
constexpr std::uint8_t kRefusedCode = 0x01;
constexpr std::size_t kSmallBlock = 512;
constexpr std::size_t kLargeBlock = 4096;

// The data is the refused sub command and the code; makeReply adds the length and sum bytes,
// giving the 5-byte refusal block.
Bytes refusal(std::uint8_t sub)
{
    const std::array<std::uint8_t, 2> data{sub, kRefusedCode};
    return makeReply(kCardRefusalEcho, data);
}

// The 32-bit value at `at` (most significant byte first), if the request is long enough.
std::optional<std::uint32_t> valueAt(std::span<const std::uint8_t> request, std::size_t at)
{
    // The request ends with its sum byte, which no value overlaps.
    if (request.size() < at + 4 + 1)
        return std::nullopt;
    // Example: at 4 needs at least 9 bytes, with bytes 4..7 holding the value and byte 8 the sum;
    // an 8-byte request gives nullopt.
    return bytes::be32(request, at);
}

Bytes volumeInfo(Card& card)
{
    if (!card.present()) {
        const std::array<std::uint8_t, 2> data{kNoCard, cmd::card::kVolumeInfo};
        return makeReply(cmd::kCard, data);
    }
    // Wire order puts the record's fields most significant byte first, unlike the little-endian
    // values of the other replies.
    const auto record = fat32::encodeVolumeInfo(card.volumeInfo(), fat32::ByteOrder::Wire);
    return makeReply(fat32::kVolumeInfoEcho, record);
}

Bytes sector(Card& card, std::span<const std::uint8_t> request)
{
    const auto number = valueAt(request, 4);  // after the count byte 05
    // A missing sector number and an unreadable sector both end in the same refusal.
    const auto s = number ? card.readSector(*number) : std::nullopt;
    if (!s)
        return refusal(cmd::card::kFindNextFatEntry);
    // The raw 512 bytes have no length or sum byte, because the PC reads this reply in raw mode.
    return Bytes(s->begin(), s->end());
}

Bytes nextCluster(Card& card, std::span<const std::uint8_t> request)
{
    const auto sectorNumber = valueAt(request, 4);
    const auto next = sectorNumber ? card.nextClusterOfSector(*sectorNumber) : std::nullopt;
    if (!next)
        return refusal(cmd::card::kNextEntryCluster);
    std::array<std::uint8_t, 4> data{};
    // The request's sector number is big-endian, but the entry goes back least significant byte
    // first.
    bytes::putLe32(data, 0, *next);
    return makeReply(cmd::kCard, data);
}

Bytes deleteFile(Card& card, std::span<const std::uint8_t> request)
{
    // The delete request has no count byte, so its values start at 3 rather than 4.
    const auto folder = valueAt(request, 3);
    const auto file = valueAt(request, 7);
    // A request too short to hold both values answers NotFound (3) instead of a refusal.
    const auto result = folder && file ? card.deleteFile(*folder, *file) : Card::DeleteResult::NotFound;
    const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(result), cmd::card::kDeleteFile};
    return makeReply(cmd::kCard, data);
}

Bytes download(Card& card, std::span<const std::uint8_t> request)
{
    const auto first = valueAt(request, 3);
    const auto offset = valueAt(request, 7);
    const auto count = valueAt(request, 11);
    if (!first || !offset || !count || *first == 0)
        return refusal(cmd::card::kDownloadLogData);
    // Only two block sizes exist: a count of 0 or 512 gives 512 bytes, and 513 or more gives 4096.
    const std::size_t blockSize = *count > kSmallBlock ? kLargeBlock : kSmallBlock;
    auto block = card.readChainBlock(*first, *offset, blockSize);
    if (!block)
        return refusal(cmd::card::kDownloadLogData);
    // The cut is applied after a successful read, so an offset past the chain's end is still
    // refused and does not use up one of the cut's times.
    if (const auto keep = card.takeDownloadCut(*offset, block->size()))
        block->resize(*keep);
    return std::move(*block);
}

Bytes activeRecording(Card& card)
{
    const auto active = card.activeRecording().value_or(Card::ActiveRecording{});
    Bytes reply(10, 0);
    reply[0] = static_cast<std::uint8_t>(reply.size());
    bytes::putLe32(reply, 1, active.cluster);
    bytes::putLe32(reply, 5, active.second);
    std::uint8_t sum = 0;
    // The sum covers bytes 1..8 only, leaving out the length byte and the sum slot, and wraps
    // modulo 256.
    for (std::size_t i = 1; i + 1 < reply.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + reply[i]);
    reply.back() = sum;
    return reply;
}

Bytes stream(Card& card, std::span<const std::uint8_t> request)
{
    // The stream request carries no sum of its own: its last byte is unset.
    const auto first = request.size() >= 7 ? std::optional(bytes::be32(request, 3)) : std::nullopt;
    const auto offset = request.size() >= 11 ? std::optional(bytes::be32(request, 7)) : std::nullopt;
    const auto count = request.size() >= 15 ? std::optional(bytes::be32(request, 11)) : std::nullopt;
    // An empty reply means nothing is sent, and the same holds for a zero count or an unreadable
    // chain.
    if (!first || !offset || !count || *first == 0 || *count == 0)
        return {};
    // Example: a count of 16 MiB is cut to 1 MiB.
    const std::size_t wanted = std::min<std::size_t>(*count, kStreamLimit);
    auto block = card.readChainBlock(*first, *offset, wanted);
    if (!block)
        return {};
    return std::move(*block);
}

Bytes freeSpace(Card& card)
{
    // Example: 3 GiB free gives 3145728 units. The clamp keeps the value within the 32-bit field.
    const std::uint64_t units = std::min<std::uint64_t>(card.freeBytes() / kFreeSpaceUnit, 0xFFFFFFFF);
    std::array<std::uint8_t, 5> data{0x01};
    bytes::putLe32(data, 1, static_cast<std::uint32_t>(units));
    return makeReply(cmd::kSdFreeSpace, data);
}

}  // namespace

// The lambdas capture the card by reference. Stream stop returns empty Bytes, which gives no
// answer.
void registerCardHandlers(LoggerCore& core, Card& card)
{
    using namespace cmd::card;
    core.registerSubHandler(cmd::kCard, kVolumeInfo, [&card](auto) { return volumeInfo(card); });
    core.registerSubHandler(cmd::kCard, kFindNextFatEntry, [&card](auto r) { return sector(card, r); });
    core.registerSubHandler(cmd::kCard, kNextEntryCluster, [&card](auto r) { return nextCluster(card, r); });
    core.registerSubHandler(cmd::kCard, kDeleteFile, [&card](auto r) { return deleteFile(card, r); });
    core.registerSubHandler(cmd::kCard, kDownloadLogData, [&card](auto r) { return download(card, r); });
    core.registerSubHandler(cmd::kSdFreeSpace, 0x01, [&card](auto) { return freeSpace(card); });
    core.registerSubHandler(cmd::kCard, kActiveOvdStartCluster, [&card](auto) { return activeRecording(card); });
    core.registerSubHandler(cmd::kCard, kStreamStart, [&card](auto r) { return stream(card, r); });
    core.registerSubHandler(cmd::kCard, kStreamStop, [](auto) { return Bytes{}; });
}

}  // namespace corax::sim
