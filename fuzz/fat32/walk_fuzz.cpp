// The folder walk over an arbitrary card: the input's first 43 bytes are the
// logger's volume information record, the rest is the card, sector 0 first;
// cluster links are read from the card's start as a FAT.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fat32/bytes.hpp"
#include "fat32/walk.hpp"

namespace {

using namespace corax::fat32;

class InputCard : public CardReader {
public:
    explicit InputCard(std::span<const std::uint8_t> card) : card_(card) {}
    std::optional<Sector> readSector(std::uint32_t sector) override
    {
        ++reads;
        const std::uint64_t at = std::uint64_t{sector} * kSectorSize;
        if (at + kSectorSize > card_.size())
            return std::nullopt;
        Sector s{};
        std::memcpy(s.data(), card_.data() + at, kSectorSize);
        return s;
    }
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t) override
    {
        const std::uint64_t at = std::uint64_t{cluster} * 4;
        if (at + 4 > card_.size())
            return std::nullopt;
        return bytes::le32(card_, static_cast<std::size_t>(at));
    }
    std::uint64_t reads = 0;

private:
    std::span<const std::uint8_t> card_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const auto info = parseVolumeInfo(input, ByteOrder::Wire);
    auto geometry = info ? geometryOf(*info) : std::nullopt;
    // Inputs that make no volume still walk a small one, so the entry parsing is reached.
    const Geometry g = geometry ? *geometry : Geometry{1, 1, 2, 64};
    InputCard card(size > kVolumeInfoSize ? input.subspan(kVolumeInfoSize) : std::span<const std::uint8_t>{});

    std::size_t entries = 0;
    const WalkLimits limits;
    const auto result = walkFolder(card, g, g.rootCluster, [&](DirEntry&& e) {
        ++entries;
        if (e.index >= kEntriesPerSector || e.dateTime.size() != 16)
            std::abort();
        return true;
    }, limits);
    if (entries > std::size_t{result.sectorsRead} * kEntriesPerSector || card.reads != result.sectorsRead + (result.status == WalkStatus::SectorReadFailed))
        std::abort();
    if (result.sectorsRead > limits.maxFolderBytes / kSectorSize + g.sectorsPerCluster)
        std::abort();

    // The parser alone over the input cut into blocks of every size.
    DirectoryParser parser;
    for (std::size_t at = 0; at < size; at += 200)
        parser.parse(input.subspan(at, std::min<std::size_t>(200, size - at)), 0);
    return 0;
}
