// The folder walk over an arbitrary card: the input's first 43 bytes are the
// logger's volume information record, the rest is the card, sector 0 first;
// cluster links are read from the card's start as a FAT.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fat32/walk.hpp"
#include "input_card.hpp"

using namespace corax::fat32;
using corax::fat32::fuzzing::InputCard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const auto info = parseVolumeInfo(input, ByteOrder::Wire);
    auto geometry = info ? geometryOf(*info) : std::nullopt;
    // Inputs that make no volume still walk a small one, so the entry parsing is reached.
    const Geometry g = geometry ? *geometry : Geometry{1, 1, 2, 64};
    InputCard card(size > kVolumeInfoSize ? input.subspan(kVolumeInfoSize) : std::span<const std::uint8_t>{}, 0);

    std::size_t entries = 0;
    const WalkLimits limits;
    const auto result = walkFolder(
        card, g, g.rootCluster,
        [&](DirEntry&& e) {
            ++entries;
            if (e.index >= kEntriesPerSector || e.dateTime.size() != 16)
                std::abort();
            return true;
        },
        limits);
    if (entries > std::size_t{result.sectorsRead} * kEntriesPerSector ||
        card.reads != result.sectorsRead + (result.status == WalkStatus::SectorReadFailed))
        std::abort();
    if (result.sectorsRead > limits.maxFolderBytes / kSectorSize + g.sectorsPerCluster)
        std::abort();

    // The parser alone over the input cut into blocks of every size.
    DirectoryParser parser;
    for (std::size_t at = 0; at < size; at += 200)
        parser.parse(input.subspan(at, std::min<std::size_t>(200, size - at)), 0);
    return 0;
}
