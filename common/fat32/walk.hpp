// The folder walk: reads a folder's directory sectors cluster by cluster
// through an injected reader and collects its entries. The reader is the
// logger over the wire (devhub, coraxctl) or an image file (the simulator).
// A card can be corrupt or hostile, so every walk is bounded: it ends on a
// failed read, a cluster outside the volume, a chain that comes back to a
// cluster already read, or a folder larger than FAT allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fat32/directory.hpp"
#include "fat32/volume.hpp"

namespace corax::fat32 {

using Sector = std::array<std::uint8_t, kSectorSize>;

class CardReader {
public:
    virtual ~CardReader() = default;
    // The 512 bytes of one sector; nullopt when the read failed or was refused.
    virtual std::optional<Sector> readSector(std::uint32_t sector) = 0;
    // The FAT entry of `cluster`: the next cluster, an end-of-chain value
    // (0x0FFFFFF8 and above) or 0; nullopt when the request failed. The
    // logger is asked by the first sector of the cluster (that is what its
    // SendNextEntryCluster request carries), an image by the cluster number:
    // both are given.
    virtual std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t firstSector) = 0;
};

enum class WalkStatus {
    Complete,           // the chain ended (end-of-chain value or 0)
    SectorReadFailed,   // a sector read failed or was refused
    LinkReadFailed,     // the next-cluster request failed
    ClusterOutOfRange,  // a cluster number the volume does not hold (also as start)
    BadCluster,         // the chain runs into a cluster marked bad
    Loop,               // the chain came back to a cluster already read
    TooLarge,           // more directory data than FAT allows in one folder (tree: more folders than the limit)
    Stopped,            // the caller's callback asked to stop
    TooDeep,            // tree walk: the folder lies deeper than the limit and was not entered
};
const char* describe(WalkStatus status);

struct WalkLimits {
    // FAT limits a folder to 65,536 entries of 32 bytes.
    std::size_t maxFolderBytes = 65536 * kEntrySize;
};

struct WalkResult {
    WalkStatus status = WalkStatus::Complete;
    std::uint32_t clustersRead = 0;
    std::uint32_t sectorsRead = 0;
    // Where an early end happened: the sector that failed, or the cluster
    // number that was refused (0 when the walk completed).
    std::uint32_t failedSector = 0;
    std::uint32_t failedCluster = 0;
    std::optional<std::string> volumeLabel;  // a label entry met on the way (root folder)

    bool complete() const { return status == WalkStatus::Complete; }
};

// Called for each entry in card order; return false to stop the walk.
using EntrySink = std::function<bool(DirEntry&&)>;

// Walks the folder whose chain starts at `firstCluster`.
WalkResult walkFolder(CardReader& reader, const Geometry& geometry, std::uint32_t firstCluster,
                      const EntrySink& onEntry, const WalkLimits& limits = {});

struct FolderListing {
    std::vector<DirEntry> entries;  // what was read, also when the walk ended early
    WalkResult result;
};

FolderListing listFolder(CardReader& reader, const Geometry& geometry, std::uint32_t firstCluster,
                         const WalkLimits& limits = {});
inline FolderListing listRoot(CardReader& reader, const Geometry& geometry, const WalkLimits& limits = {})
{
    return listFolder(reader, geometry, geometry.rootCluster, limits);
}

// A whole tree below a folder, each folder listed once: a folder entry that
// names a cluster already listed (a card whose folders point back up) is not
// entered again, and depth and folder count are bounded.
struct TreeLimits {
    WalkLimits folder;
    std::size_t maxDepth = 32;       // folders deeper than this are not entered
    std::size_t maxFolders = 10000;  // folders listed in all, the start folder included
};

struct FolderProblem {
    std::string path;   // the folder's path, names joined with "/" ("" for the start folder)
    WalkResult result;  // why its walk ended early or why it was not entered (Loop, TooDeep, TooLarge)
};

struct TreeResult {
    std::uint32_t foldersListed = 0;
    std::vector<FolderProblem> problems;
    bool stopped = false;  // the callback asked to stop
    bool complete() const { return problems.empty() && !stopped; }
};

// Called for each entry with the path of the folder it stands in; a folder's
// entries come first, then the walk descends into its subfolders in order.
// Return false to stop. Paths are for showing: a hostile card can put "/" or
// ".." into a long name (see localFileName() before writing files).
using TreeSink = std::function<bool(const std::string& folderPath, const DirEntry& entry)>;

TreeResult walkTree(CardReader& reader, const Geometry& geometry, std::uint32_t firstCluster, const TreeSink& onEntry,
                    const TreeLimits& limits = {});

}  // namespace corax::fat32
