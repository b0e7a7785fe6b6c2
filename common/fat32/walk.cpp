/*
 * Follows a folder's cluster chain on the card: each cluster's sectors are read through
 * CardReader, parsed by one DirectoryParser, and each entry goes to a sink. The chain ends at an
 * end mark, a failed read, a bad or out-of-range cluster, a loop or a size limit; WalkResult
 * records which, and where. listFolder collects a folder's entries into a vector. walkTree applies
 * the same listing depth first to a whole tree, recording each folder's problems and going on with
 * the rest.
 */
#include "fat32/walk.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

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
    case WalkStatus::TooDeep: return "the folder lies too deep";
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
    // A zero cluster size would divide by zero in the size limit below.
    if (!geometry.holds(firstCluster) || geometry.sectorsPerCluster == 0) {
        result.failedCluster = firstCluster;
        return end(WalkStatus::ClusterOutOfRange);
    }
    const std::size_t clusterBytes = std::size_t{geometry.sectorsPerCluster} * kSectorSize;
    // Example: a byte limit of 1,048,576 with 8 sectors per cluster (4,096 bytes) allows 256
    // clusters; at least one is always allowed, and never more than the volume holds.
    const std::size_t maxClusters =
        std::min<std::size_t>(std::max<std::size_t>(limits.maxFolderBytes / clusterBytes, 1), geometry.clusterCount());

    // One parser for the whole folder, so a long name split across sectors or clusters is still
    // joined.
    DirectoryParser parser;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t cluster = firstCluster;
    for (;;) {
        // Tested before the size limit, so a chain that comes back to a cluster reports Loop
        // rather than TooLarge.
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
            // Of several label entries the last one read is kept.
            if (contents.volumeLabel)
                result.volumeLabel = std::move(contents.volumeLabel);
            for (auto& entry : contents.entries) {
                // A sink returning false ends the walk at once; the sector's remaining entries are
                // dropped.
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
        // The top four bits of a FAT32 entry are reserved and must not affect the link.
        const std::uint32_t next = *link & kFatEntryMask;
        // A free entry (0) is taken as the chain's end, like any end-of-chain value from
        // 0x0FFFFFF8 up.
        if (next == 0 || next >= kEndOfChainMin)
            return end(WalkStatus::Complete);
        if (next == kBadCluster) {
            result.failedCluster = next;
            return end(WalkStatus::BadCluster);
        }
        // Catches link 1 and links past maxCluster.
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
            // The sink never declines, so only read, chain and limit problems end the listing;
            // entries read before such a problem are kept.
            listing.entries.push_back(std::move(entry));
            return true;
        },
        limits);
    return listing;
}

namespace {

struct TreeWalk {
    CardReader& reader;
    const Geometry& geometry;
    const TreeSink& onEntry;
    const TreeLimits& limits;
    TreeResult result;
    // First clusters of every folder listed so far anywhere in the tree, used to catch loops and
    // shared folders.
    std::unordered_set<std::uint32_t> listed;

    void problem(const std::string& path, WalkStatus status, std::uint32_t cluster)
    {
        WalkResult r;
        r.status = status;
        r.failedCluster = cluster;
        result.problems.push_back({path, r});
    }

    // False once the walk has to end as a whole.
    bool folder(const std::string& path, std::uint32_t cluster, std::size_t depth)
    {
        // Hitting the folder limit ends the whole tree walk, not only this folder.
        if (result.foldersListed >= limits.maxFolders) {
            problem(path, WalkStatus::TooLarge, cluster);
            return false;
        }
        // Marked before listing, so a subfolder pointing back at this folder reports Loop.
        listed.insert(cluster);
        ++result.foldersListed;
        auto listing = listFolder(reader, geometry, cluster, limits.folder);
        // An incomplete listing is recorded, but its entries still go to the sink and its
        // subfolders are still walked.
        if (!listing.result.complete())
            result.problems.push_back({path, listing.result});
        // All of a folder's entries reach the sink before any of its subfolders is entered.
        for (const auto& entry : listing.entries) {
            if (!onEntry(path, entry)) {
                result.stopped = true;
                return false;
            }
        }
        for (const auto& entry : listing.entries) {
            if (!entry.isFolder())
                continue;
            // The root's path is empty, so its subfolders are named alone and deeper ones as
            // "a/b".
            const std::string sub = path.empty() ? entry.name() : path + "/" + entry.name();
            if (listed.count(entry.firstCluster)) {
                problem(sub, WalkStatus::Loop, entry.firstCluster);
            } else if (depth + 1 > limits.maxDepth) {
                problem(sub, WalkStatus::TooDeep, entry.firstCluster);
            } else if (!folder(sub, entry.firstCluster, depth + 1)) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

TreeResult walkTree(CardReader& reader, const Geometry& geometry, std::uint32_t firstCluster, const TreeSink& onEntry,
                    const TreeLimits& limits)
{
    TreeWalk walk{reader, geometry, onEntry, limits, {}, {}};
    // The false result is not needed here: a stop or a reached limit is already in walk.result.
    walk.folder("", firstCluster, 0);
    return std::move(walk.result);
}

}  // namespace corax::fat32
