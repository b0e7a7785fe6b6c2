// The simulated logger's card requests over an untrusted card image held in
// memory: the requests go through the core as devhub frames them, and the
// card's own folder walk (delete) and chain reads run over whatever the
// image holds. Replies must keep their documented sizes.
//
// Input: one byte with the number of requests (low four bits), 13 bytes per
// request (which request, then three 32-bit values, most significant byte
// first), then the image, boot sector first.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "card_handlers.hpp"
#include "fat32/bytes.hpp"
#include "protocol/commands.hpp"
#include "protocol/envelope.hpp"

using namespace corax;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr std::size_t kRequestSize = 13;
// Inputs are small; a boot sector that claims more clusters than this only
// makes the chain bounds slow, not different.
constexpr std::uint32_t kMaxClusters = 1u << 16;

bool refused(const sim::Bytes& reply) { return reply.size() == 5 && reply[1] == sim::kCardRefusalEcho; }

void request(sim::LoggerCore& core, std::span<const std::uint8_t, kRequestSize> r)
{
    namespace card = protocol::cmd::card;
    constexpr std::uint8_t kSubs[] = {card::kVolumeInfo, card::kFindNextFatEntry,     card::kNextEntryCluster,
                                      card::kDeleteFile, card::kDownloadLogData,      card::kStreamStart,
                                      card::kStreamStop, card::kActiveOvdStartCluster};
    const std::uint32_t a = fat32::bytes::be32(r, 1);
    const std::uint32_t b = fat32::bytes::be32(r, 5);
    const std::uint32_t c = fat32::bytes::be32(r, 9);
    const bool freeSpace = (r[0] & 0x08) != 0;
    const std::uint8_t sub = kSubs[r[0] & 0x07];
    protocol::RequestBody body;
    if (freeSpace) {
        body.push(protocol::cmd::kSdFreeSpace);
        body.push(0x01);
    } else {
        body.push(protocol::cmd::kCard);
        body.push(sub);
        if (sub == card::kFindNextFatEntry || sub == card::kNextEntryCluster) {
            body.push(0x05);
            body.pushBigEndian32(a);
            body.push(0x00);
        } else if (sub == card::kDeleteFile) {
            body.pushBigEndian32(a);
            body.pushBigEndian32(b);
        } else if (sub == card::kDownloadLogData || sub == card::kStreamStart) {
            body.pushBigEndian32(a);
            body.pushBigEndian32(b);
            body.pushBigEndian32(c);
        }
    }
    std::array<std::uint8_t, protocol::kMaxFrameLength> frame{};
    const auto length = protocol::frameRequest(body.withSum(), true, frame);
    check(length.has_value());
    const auto response = core.handle(std::span(frame).first(*length));
    for (const auto& reply : response.blocks) {
        if (freeSpace || refused(reply))
            continue;
        if (sub == card::kFindNextFatEntry)
            check(reply.size() == fat32::kSectorSize);
        else if (sub == card::kDownloadLogData)
            check(reply.size() == (c > 512 ? 4096u : 512u));
        else if (sub == card::kStreamStart)
            check(reply.size() <= sim::kStreamLimit && reply.size() <= c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t requests = std::min<std::size_t>(data[0] & 0x0F, (size - 1) / kRequestSize);
    const std::span<const std::uint8_t> script(data + 1, requests * kRequestSize);
    const std::span<const std::uint8_t> image = std::span(data, size).subspan(1 + script.size());

    std::unique_ptr<sim::Card> card;
    try {
        card = std::make_unique<sim::Card>(
            std::make_unique<sim::MemoryCardStorage>(std::vector<std::uint8_t>(image.begin(), image.end())), "input");
    } catch (const std::runtime_error&) {
        return 0;  // no FAT32 volume of 512-byte sectors
    }
    if (card->geometry().maxCluster > kMaxClusters)
        return 0;
    sim::LoggerCore core("FUZZ");
    sim::registerCardHandlers(core, *card);
    for (std::size_t i = 0; i < requests; ++i)
        request(core, script.subspan(i * kRequestSize).first<kRequestSize>());

    // The whole tree as the card now holds it, straight from the card.
    fat32::TreeLimits limits;
    limits.maxDepth = 4;
    limits.maxFolders = 12;
    const auto tree = fat32::walkTree(
        card->reader(), card->geometry(), card->geometry().rootCluster,
        [](const std::string&, const fat32::DirEntry&) { return true; }, limits);
    check(tree.foldersListed <= limits.maxFolders);
    check(card->freeClusters() <= card->geometry().clusterCount());
    return 0;
}
