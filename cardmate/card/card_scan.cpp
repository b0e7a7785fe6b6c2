/*
 * Reads a card's FAT32 layout straight from a raw volume, using VolumeReader to hand sectors and
 * FAT links to the fat32 walkers. scanCard reads sector 0, parses the boot sector and geometry,
 * and lists the root. From the pointer file it takes the active sector, and it collects the plain
 * folders with their structure sectors, setting a CardStatus at each way out. locateStructure
 * follows the same path for one named folder after a copy. It returns that folder's sector
 * together with the first .OVS file's cluster and leading bytes.
 */
#include "card/card_scan.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "card/structure.hpp"
#include "fat32/bytes.hpp"

namespace corax::cardmate {

namespace {

bool sameName(const std::string& a, const std::string& b)
{
    // Compares case-insensitively. Each char is cast to unsigned char before toupper, so bytes
    // above 0x7F are not passed as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool named(const fat32::DirEntry& e, const std::string& name)
{
    return sameName(e.shortName, name) || (!e.longName.empty() && sameName(e.longName, name));
}

// The first `count` bytes of a file (fewer when it is shorter), zero-filled.
std::vector<std::uint8_t> fileStart(fat32::CardReader& reader, const fat32::Geometry& g, const fat32::DirEntry& e,
                                    std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    // A file whose first cluster lies outside the volume, or whose first sector cannot be read,
    // gives an empty vector. Only the first sector is read, so `count` is meant to stay within one
    // sector.
    if (!g.holds(e.firstCluster))
        return bytes;
    const auto sector = reader.readSector(g.firstSectorOf(e.firstCluster));
    if (!sector)
        return bytes;
    const std::size_t n = std::min<std::size_t>(count, e.size);
    bytes.assign(sector->begin(), sector->begin() + static_cast<std::ptrdiff_t>(n));
    return bytes;
}

std::uint32_t structureSector(const fat32::Geometry& g, std::uint32_t firstCluster)
{
    // Example: first data sector 8192, 8 sectors per cluster, first cluster 5 gives 8192 + 8 x 3 =
    // 8216.
    return g.firstDataSector + g.sectorsPerCluster * (firstCluster - 2);
}

struct Volume {
    fat32::BootSector boot;
    fat32::Geometry geometry;
};

}  // namespace

std::optional<fat32::Sector> VolumeReader::readSector(std::uint32_t sector)
{
    fat32::Sector out{};
    // The sector number is widened to 64 bits before multiplying, so sectors past 8 million (4
    // GiB) do not wrap. A short read counts as a failure.
    if (raw_.read(std::uint64_t{sector} * fat32::kSectorSize, out) != static_cast<long>(out.size()))
        return std::nullopt;
    return out;
}

std::optional<std::uint32_t> VolumeReader::nextCluster(std::uint32_t cluster, std::uint32_t)
{
    std::array<std::uint8_t, 4> entry{};
    // The entry is read from the first FAT, which begins right after the reserved sectors.
    // Example: 32 reserved sectors of 512 bytes, cluster 5 gives 16384 + 20 = 16404. The second
    // parameter is not needed here.
    const std::uint64_t at = std::uint64_t{boot_.reservedSectors} * boot_.bytesPerSector + std::uint64_t{cluster} * 4;
    if (raw_.read(at, entry) != 4)
        return std::nullopt;
    return fat32::bytes::le32(entry, 0) & fat32::kFatEntryMask;
}

CardScan scanCard(RawVolume* raw)
{
    CardScan scan;
    if (raw == nullptr)
        return scan;
    std::array<std::uint8_t, fat32::kSectorSize> sector0{};
    const long got = raw->read(0, sector0);
    // A failed read leaves the status at NoMedium. A short read still counts as Ok, but with no
    // boot sector and no folders.
    if (got < 0)
        return scan;
    scan.status = CardStatus::Ok;
    if (got != static_cast<long>(sector0.size()))
        return scan;
    scan.boot = fat32::parseBootSector(sector0);
    if (scan.boot)
        scan.geometry = fat32::geometryOf(*scan.boot);
    if (!scan.geometry) {
        scan.status = CardStatus::Corrupted;
        return scan;
    }
    const fat32::Geometry& g = *scan.geometry;
    VolumeReader reader(*raw, *scan.boot);
    const auto root = fat32::listRoot(reader, g);
    if (!root.result.complete()) {
        scan.status = CardStatus::Corrupted;
        return scan;
    }
    for (const auto& e : root.entries) {
        // Only the first matching file counts. Up to 10 bytes are read, and bytes 0-3 are taken
        // little-endian; a file shorter than 4 bytes leaves its missing high bytes zero.
        if (e.isFile() && named(e, kPointerFileName)) {
            std::array<std::uint8_t, 4> active{};
            const auto start = fileStart(reader, g, e, 10);
            std::copy_n(start.begin(), std::min<std::size_t>(start.size(), 4), active.begin());
            scan.activeSector = fat32::bytes::le32(active, 0);
            scan.hasPointerFile = true;
            break;
        }
    }
    for (const auto& e : root.entries) {
        if (e.attributes != fat32::attr::kFolder)
            continue;
        // Cluster index 0 would be the root's own first cluster: no folder of
        // the card's can start there, so it marks a broken entry, like a
        // cluster the volume does not hold.
        if (!g.holds(e.firstCluster) || e.firstCluster == 2) {
            // A broken entry ends the scan with ReadError only when no good folder has been
            // collected yet. Broken entries after the first good folder are skipped.
            if (scan.folders.empty()) {
                scan.status = CardStatus::ReadError;
                return scan;
            }
            continue;
        }
        scan.folders.push_back({e.name(), e.firstCluster, structureSector(g, e.firstCluster)});
    }
    return scan;
}

std::optional<CopiedStructure> locateStructure(RawVolume& raw, const std::string& folder)
{
    std::array<std::uint8_t, fat32::kSectorSize> sector0{};
    if (raw.read(0, sector0) != static_cast<long>(sector0.size()))
        return std::nullopt;
    const auto boot = fat32::parseBootSector(sector0);
    const auto geometry = boot ? fat32::geometryOf(*boot) : std::nullopt;
    if (!geometry)
        return std::nullopt;
    VolumeReader reader(raw, *boot);
    const auto root = fat32::listRoot(reader, *geometry);
    const auto dir = std::find_if(root.entries.begin(), root.entries.end(),
                                  [&](const fat32::DirEntry& e) { return e.isFolder() && named(e, folder); });
    // This uses isFolder() rather than scanCard's exact attribute test, and the first folder with
    // a matching name wins.
    if (dir == root.entries.end() || !geometry->holds(dir->firstCluster))
        return std::nullopt;
    const auto inside = fat32::listFolder(reader, *geometry, dir->firstCluster);
    // "*.OVS" as the card's own file system matches it: the long name or the
    // short one (some drivers give a long name a short one without extension).
    const auto ovs = [](const std::string& n) { return n.size() > 4 && sameName(n.substr(n.size() - 4), ".OVS"); };
    const auto file = std::find_if(inside.entries.begin(), inside.entries.end(), [&](const fat32::DirEntry& e) {
        return e.isFile() && (ovs(e.shortName) || ovs(e.longName));
    });
    if (file == inside.entries.end() || !geometry->holds(file->firstCluster))
        return std::nullopt;
    CopiedStructure found;
    found.folderSector = structureSector(*geometry, dir->firstCluster);
    found.fileCluster = file->firstCluster;
    found.fileStart = fileStart(reader, *geometry, *file, kStructureHeaderSize);
    return found;
}

}  // namespace corax::cardmate
