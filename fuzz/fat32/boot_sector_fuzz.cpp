// Boot sectors of card images: parsing and the geometry they give.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fat32/volume.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::fat32;
    BootSectorError error{};
    const auto boot = parseBootSector(std::span<const std::uint8_t>(data, size), &error);
    if (!boot) {
        // A rejected boot sector must still leave an error that describe() can name; `error`
        // starts value-initialized, so a parser that fails without setting it is checked against
        // that default.
        if (describe(error) == nullptr)
            std::abort();
        return 0;
    }
    // Any accepted boot sector must leave at least one sector after the reserved area and FATs.
    if (boot->firstDataSector() >= boot->totalSectors)
        std::abort();
    if (const auto g = geometryOf(*boot)) {
        // Last sector of the highest cluster, summed in 64 bits so a large cluster size cannot
        // wrap; it must lie inside the volume.
        const std::uint64_t last = std::uint64_t{g->firstSectorOf(g->maxCluster)} + g->sectorsPerCluster - 1;
        if (last >= boot->totalSectors || !g->holds(boot->rootCluster))
            std::abort();
        // Mapping the root cluster's first sector back must give the root cluster again.
        if (g->clusterOfSector(g->firstSectorOf(g->rootCluster)) != g->rootCluster)
            std::abort();
    }
    return 0;
}
