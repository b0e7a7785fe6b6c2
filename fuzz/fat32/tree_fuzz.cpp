// The whole-tree walk over an arbitrary card image: the input is the image,
// boot sector first; cluster links come from its first FAT. Inputs whose
// boot sector makes no volume still walk a small one over the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fat32/walk.hpp"
#include "input_card.hpp"

using namespace corax::fat32;
using corax::fat32::fuzzing::InputCard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> image(data, size);
    const auto boot = parseBootSector(image);
    const auto geometry = boot ? geometryOf(*boot) : std::nullopt;
    const Geometry g = geometry ? *geometry : Geometry{1, 2, 2, 64};
    InputCard card(image, geometry ? std::uint64_t{boot->reservedSectors} * kSectorSize : kSectorSize);

    // Small limits, so that every bound is reached by inputs of a few sectors.
    TreeLimits limits;
    limits.maxDepth = 4;
    limits.maxFolders = 12;
    limits.folder.maxFolderBytes = 4 * kSectorSize;
    std::size_t entries = 0;
    // (Paths are not checked for their depth: a long name may hold "/".)
    const auto result = walkTree(
        card, g, g.rootCluster,
        [&](const std::string&, const DirEntry& e) {
            ++entries;
            if (e.index >= kEntriesPerSector || e.dateTime.size() != 16)
                std::abort();
            return true;
        },
        limits);
    if (result.foldersListed > limits.maxFolders || result.stopped)
        std::abort();
    // Each folder reads at most its byte limit plus one cluster.
    const std::uint64_t perFolder = limits.folder.maxFolderBytes / kSectorSize + g.sectorsPerCluster;
    if (card.reads > std::uint64_t{result.foldersListed} * perFolder)
        std::abort();
    if (entries > card.reads * kEntriesPerSector)
        std::abort();
    for (const auto& p : result.problems)
        if (p.result.complete())
            std::abort();
    return 0;
}
