// The logger's volume information record in both byte orders, and the
// geometry made from it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fat32/volume.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::fat32;
    const std::span<const std::uint8_t> input(data, size);
    const auto wire = parseVolumeInfo(input, ByteOrder::Wire);
    // Parsing succeeds exactly when the input holds a whole record; longer inputs parse from their
    // first kVolumeInfoSize bytes.
    if (wire.has_value() != (size >= kVolumeInfoSize))
        std::abort();
    if (!wire)
        return 0;
    // The same record turned into host order and parsed as such must agree on every geometry
    // field.
    const auto host = parseVolumeInfo(hostRecordFromWire(input.first<kVolumeInfoSize>()), ByteOrder::Host);
    if (!host || host->sectorsPerFat != wire->sectorsPerFat || host->rootCluster != wire->rootCluster ||
        host->bytesPerSector != wire->bytesPerSector || host->reservedSectors != wire->reservedSectors)
        std::abort();
    // Encoding the parsed record and parsing it again must keep the root cluster and the FAT size.
    const auto again = parseVolumeInfo(encodeVolumeInfo(*wire, ByteOrder::Wire), ByteOrder::Wire);
    if (!again || again->rootCluster != wire->rootCluster || again->sectorsPerFat != wire->sectorsPerFat)
        std::abort();
    if (const auto g = geometryOf(*wire)) {
        if (!g->holds(g->rootCluster) || g->maxCluster > kMaxFat32Cluster)
            std::abort();
        // Computed in 64 bits so that a last sector beyond 32 bits is caught by the next check
        // instead of wrapping.
        const std::uint64_t last = std::uint64_t{g->firstSectorOf(g->maxCluster)} + g->sectorsPerCluster - 1;
        // The cast is exact here because the first test rules out values above 32 bits; the sector
        // must map back to the highest cluster.
        if (last > 0xFFFFFFFFull || g->clusterOfSector(static_cast<std::uint32_t>(last)) != g->maxCluster)
            std::abort();
    }
    return 0;
}
