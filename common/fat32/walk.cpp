#include "fat32/walk.hpp"

#include <algorithm>
#include <unordered_set>

namespace corax::fat32 {

const char* describe(WalkStatus status)
{
    switch (status) {
    case WalkStatus::Complete: return "complete";
    case WalkStatus::SectorReadFailed: return "a sector read failed";
    case WalkStatus::LinkReadFailed: return "the next cluster could not be read";
    case WalkStatus::ClusterOutOfRange: return "a cluster outside the volume";
    case WalkStatus::BadCluster: return "the chain runs into a bad cluster";
    case WalkStatus::Loop: return "the cluster chain loops";
    case WalkStatus::TooLarge: return "the folder is larger than FAT allows";
    case WalkStatus::Stopped: return "stopped";
    }
    return "unknown";
}

WalkResult walkFolder(CardReader& reader, const Geometry& geometry, std::uint32_t firstCluster,
                      const EntrySink& onEntry, const WalkLimits& limits)
{
    WalkResult result;
    auto end = [&](WalkStatus status) {
        result.status = status;
        return result;
    };
    if (!geometry.holds(firstCluster) || geometry.sectorsPerCluster == 0) {
        result.failedCluster = firstCluster;
        return end(WalkStatus::ClusterOutOfRange);
    }
    const std::size_t clusterBytes = std::size_t{geometry.sectorsPerCluster} * kSectorSize;
    const std::size_t maxClusters =
        std::min<std::size_t>(std::max<std::size_t>(limits.maxFolderBytes / clusterBytes, 1), geometry.clusterCount());

    DirectoryParser parser;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t cluster = firstCluster;
    for (;;) {
        if (!seen.insert(cluster).second) {
            result.failedCluster = cluster;
            return end(WalkStatus::Loop);
        }
        if (seen.size() > maxClusters) {
            result.failedCluster = cluster;
            return end(WalkStatus::TooLarge);
        }
        const std::uint32_t first = geometry.firstSectorOf(cluster);
        for (std::uint32_t i = 0; i < geometry.sectorsPerCluster; ++i) {
            const std::uint32_t number = first + i;
            const auto sector = reader.readSector(number);
            if (!sector) {
                result.failedSector = number;
                return end(WalkStatus::SectorReadFailed);
            }
            ++result.sectorsRead;
            auto contents = parser.parse(*sector, number);
            if (contents.volumeLabel)
                result.volumeLabel = std::move(contents.volumeLabel);
            for (auto& entry : contents.entries) {
                if (!onEntry(std::move(entry)))
                    return end(WalkStatus::Stopped);
            }
        }
        ++result.clustersRead;
        const auto link = reader.nextCluster(cluster, first);
        if (!link) {
            result.failedCluster = cluster;
            return end(WalkStatus::LinkReadFailed);
        }
        const std::uint32_t next = *link & kFatEntryMask;
        if (next == 0 || next >= kEndOfChainMin)
            return end(WalkStatus::Complete);
        if (next == kBadCluster) {
            result.failedCluster = next;
            return end(WalkStatus::BadCluster);
        }
        if (!geometry.holds(next)) {
            result.failedCluster = next;
            return end(WalkStatus::ClusterOutOfRange);
        }
        cluster = next;
    }
}

FolderListing listFolder(CardReader& reader, const Geometry& geometry, std::uint32_t firstCluster,
                         const WalkLimits& limits)
{
    FolderListing listing;
    listing.result = walkFolder(
        reader, geometry, firstCluster,
        [&](DirEntry&& entry) {
            listing.entries.push_back(std::move(entry));
            return true;
        },
        limits);
    return listing;
}

}  // namespace corax::fat32
