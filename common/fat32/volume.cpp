/*
 * Turns the raw layout data of a FAT32 card into checked numbers. It parses the logger's 43-byte
 * volume information record in either byte order, lays one out, and turns a wire record into host
 * order. It also parses and checks an image's boot sector. Either source then feeds geometryOf(),
 * which builds the Geometry the folder walk uses to map clusters to sectors. Every sum that could
 * pass 32 bits is first formed in 64 bits and refused if it does not fit.
 */
#include "fat32/volume.hpp"

#include <algorithm>
#include <limits>

#include "fat32/bytes.hpp"

namespace corax::fat32 {
namespace {

// Highest 32-bit sector number, the limit every 64-bit sum is checked against.
constexpr std::uint64_t kMaxSector = std::numeric_limits<std::uint32_t>::max();

// Only trailing blanks and NUL bytes are cut; leading blanks stay, and an all-blank field gives an
// empty string.
std::string trimmedText(std::span<const std::uint8_t> b)
{
    std::size_t n = b.size();
    while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == 0))
        --n;
    return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// v & (v - 1) clears the lowest set bit, so it is zero only for a single bit: 64 & 63 = 0, but 96
// & 95 = 64.
bool powerOfTwoUpTo128(unsigned v) { return v >= 1 && v <= 128 && (v & (v - 1)) == 0; }

// Formed in 64 bits so that, say, 2 FATs of 0xFFFFFFFF sectors do not wrap around.
std::uint64_t firstDataSector64(std::uint8_t fats, std::uint32_t sectorsPerFat, std::uint16_t reserved)
{
    return std::uint64_t{fats} * sectorsPerFat + reserved;
}

// The cluster numbers a FAT of this size has entries for, the sectors after
// the data area's start that 32-bit sector numbers still reach.
std::optional<Geometry> makeGeometry(std::uint32_t sectorsPerCluster, std::uint64_t firstData,
                                     std::uint64_t highestByFat, std::uint32_t rootCluster)
{
    if (firstData > kMaxSector)
        return std::nullopt;
    // Clusters above kMaxFat32Cluster would collide with the reserved FAT values (bad cluster, end
    // of chain).
    std::uint64_t highest = std::min<std::uint64_t>(highestByFat, kMaxFat32Cluster);
    // Every sector of the highest cluster must have a 32-bit number.
    const std::uint64_t reachable = (kMaxSector + 1 - firstData) / sectorsPerCluster;  // clusters that fit
    // Clusters are numbered from 2, so n clusters that fit end at number n + 1. Example: a data
    // area starting at 2^32 - 256 with 8 sectors per cluster leaves 32 clusters, 2..33, so highest
    // becomes 33.
    highest = std::min<std::uint64_t>(highest, reachable + 1);
    // No cluster fits, or the FAT has fewer than three entries.
    if (highest < 2)
        return std::nullopt;
    Geometry g;
    g.sectorsPerCluster = sectorsPerCluster;
    g.firstDataSector = static_cast<std::uint32_t>(firstData);
    g.maxCluster = static_cast<std::uint32_t>(highest);
    g.rootCluster = rootCluster;
    // A root folder outside 2..maxCluster means there is no folder to start the walk from.
    if (!g.holds(rootCluster))
        return std::nullopt;
    return g;
}

}  // namespace

std::optional<std::uint32_t> VolumeInfo::firstDataSector() const
{
    const auto v = firstDataSector64(numberOfFats, sectorsPerFat, reservedSectors);
    // Three FATs of 2^31 sectors, for instance, give a start past 32 bits.
    if (v > kMaxSector)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<VolumeInfo> parseVolumeInfo(std::span<const std::uint8_t> record, ByteOrder order)
{
    if (record.size() < kVolumeInfoSize)
        return std::nullopt;
    // Wire order is most significant byte first, Host order least significant first.
    const bool wire = order == ByteOrder::Wire;
    auto u16 = [&](std::size_t at) { return wire ? bytes::be16(record, at) : bytes::le16(record, at); };
    auto u32 = [&](std::size_t at) { return wire ? bytes::be32(record, at) : bytes::le32(record, at); };
    VolumeInfo info;
    info.bytesPerSector = u16(volinfo::kBytesPerSector);
    info.sectorsPerCluster = record[volinfo::kSectorsPerCluster];
    info.reservedSectors = u16(volinfo::kReservedSectors);
    info.numberOfFats = record[volinfo::kNumberOfFats];
    info.label = trimmedText(record.subspan(volinfo::kLabel, volinfo::kLabelSize));
    info.sectorsPerFat = u32(volinfo::kSectorsPerFat);
    info.rootCluster = u32(volinfo::kRootCluster);
    return info;
}

std::optional<VolumeInfo> volumeInfoFromReply(std::span<const std::uint8_t> reply)
{
    // R[0] is the length byte and R[1] the echo, so the record starts at R[2] and needs 45 bytes
    // in all.
    if (reply.size() < 2 + kVolumeInfoSize || reply[1] != kVolumeInfoEcho)
        return std::nullopt;
    return parseVolumeInfo(reply.subspan(2, kVolumeInfoSize), ByteOrder::Wire);
}

std::array<std::uint8_t, kVolumeInfoSize> encodeVolumeInfo(const VolumeInfo& info, ByteOrder order)
{
    // Zero-initialised, so every byte not written below stays 0.
    std::array<std::uint8_t, kVolumeInfoSize> r{};
    const bool wire = order == ByteOrder::Wire;
    auto put16 = [&](std::size_t at, std::uint16_t v) { wire ? bytes::putBe16(r, at, v) : bytes::putLe16(r, at, v); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { wire ? bytes::putBe32(r, at, v) : bytes::putLe32(r, at, v); };
    put16(volinfo::kBytesPerSector, info.bytesPerSector);
    r[volinfo::kSectorsPerCluster] = info.sectorsPerCluster;
    put16(volinfo::kReservedSectors, info.reservedSectors);
    r[volinfo::kNumberOfFats] = info.numberOfFats;
    for (std::size_t i = 0; i < volinfo::kLabelSize; ++i)
        r[volinfo::kLabel + i] = i < info.label.size() ? static_cast<std::uint8_t>(info.label[i]) : ' ';
    constexpr char kType[] = "FAT32   ";
    // Exactly 8 characters are copied, leaving out the string's terminating NUL.
    std::copy(kType, kType + 8, r.begin() + volinfo::kFileSystemType);
    put32(volinfo::kSectorsPerFat, info.sectorsPerFat);
    put32(volinfo::kRootCluster, info.rootCluster);
    return r;
}

// Reversing each multi-byte field turns big-endian into little-endian, so the result parses with
// ByteOrder::Host to the same values the wire record gives with ByteOrder::Wire.
std::array<std::uint8_t, kVolumeInfoSize> hostRecordFromWire(std::span<const std::uint8_t, kVolumeInfoSize> wire)
{
    std::array<std::uint8_t, kVolumeInfoSize> r{};
    std::copy(wire.begin(), wire.end(), r.begin());
    auto swap = [&](std::size_t at, std::size_t width) {
        std::reverse(r.begin() + static_cast<std::ptrdiff_t>(at), r.begin() + static_cast<std::ptrdiff_t>(at + width));
    };
    swap(volinfo::kBytesPerSector, 2);
    swap(volinfo::kReservedSectors, 2);
    swap(volinfo::kSectorsPerFat, 4);
    swap(volinfo::kRootCluster, 4);
    return r;
}

const char* describe(BootSectorError error)
{
    switch (error) {
    case BootSectorError::TooShort: return "boot sector shorter than 512 bytes";
    case BootSectorError::NoSignature: return "boot sector signature 55 AA missing";
    case BootSectorError::BadBytesPerSector: return "bytes per sector not 512, 1024, 2048 or 4096";
    case BootSectorError::BadSectorsPerCluster: return "sectors per cluster not a power of two up to 128";
    case BootSectorError::NoReservedSectors: return "no reserved sectors";
    case BootSectorError::NoFats: return "no FAT";
    case BootSectorError::NotFat32: return "not a FAT32 volume";
    case BootSectorError::BadTotalSectors: return "no data area after the FATs";
    case BootSectorError::BadRootCluster: return "root folder cluster outside the volume";
    }
    // Reached only for values outside the enum's named members.
    return "unknown boot sector error";
}

std::uint32_t BootSector::firstDataSector() const
{
    // The cast drops high bits. A sector that passed parseBootSector has this sum below its 32-bit
    // total sector count, so nothing is lost there.
    return static_cast<std::uint32_t>(firstDataSector64(numberOfFats, sectorsPerFat, reservedSectors));
}

VolumeInfo BootSector::volumeInfo() const
{
    // Media, total sectors and the other boot-sector-only fields have no place in the record; a
    // geometry built from the result is bounded by the FAT size alone.
    VolumeInfo info;
    info.bytesPerSector = bytesPerSector;
    info.sectorsPerCluster = sectorsPerCluster;
    info.reservedSectors = reservedSectors;
    info.numberOfFats = numberOfFats;
    info.label = label;
    info.sectorsPerFat = sectorsPerFat;
    info.rootCluster = rootCluster;
    return info;
}

// The checks run in order and the first one that fails names the error; `error` is written only on
// failure and left untouched on success.
std::optional<BootSector> parseBootSector(std::span<const std::uint8_t> s, BootSectorError* error)
{
    // Records the error, if a place for it was given, and yields the empty result.
    auto fail = [&](BootSectorError e) -> std::optional<BootSector> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    if (s.size() < kSectorSize)
        return fail(BootSectorError::TooShort);
    if (s[510] != 0x55 || s[511] != 0xAA)
        return fail(BootSectorError::NoSignature);
    BootSector b;
    b.bytesPerSector = bytes::le16(s, 11);
    b.sectorsPerCluster = s[13];
    b.reservedSectors = bytes::le16(s, 14);
    b.numberOfFats = s[16];
    const std::uint16_t rootEntries = bytes::le16(s, 17);
    const std::uint16_t totalSectors16 = bytes::le16(s, 19);
    b.media = s[21];
    const std::uint16_t fatSize16 = bytes::le16(s, 22);
    const std::uint32_t totalSectors32 = bytes::le32(s, 32);
    b.sectorsPerFat = bytes::le32(s, 36);
    b.rootCluster = bytes::le32(s, 44);
    b.fsInfoSector = bytes::le16(s, 48);
    b.backupBootSector = bytes::le16(s, 50);
    b.volumeId = bytes::le32(s, 67);
    b.label = trimmedText(s.subspan(71, 11));
    b.fileSystemType = trimmedText(s.subspan(82, 8));
    // The 16-bit count wins when it is nonzero; otherwise the 32-bit field holds the size.
    b.totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;

    const auto bps = b.bytesPerSector;
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096)
        return fail(BootSectorError::BadBytesPerSector);
    if (!powerOfTwoUpTo128(b.sectorsPerCluster))
        return fail(BootSectorError::BadSectorsPerCluster);
    if (b.reservedSectors == 0)
        return fail(BootSectorError::NoReservedSectors);
    if (b.numberOfFats == 0)
        return fail(BootSectorError::NoFats);
    // FAT32 keeps the root folder in clusters and its FAT size in the 32-bit field, so either
    // 16-bit field being set marks FAT12/16.
    if (rootEntries != 0 || fatSize16 != 0 || b.sectorsPerFat == 0)
        return fail(BootSectorError::NotFat32);
    const auto firstData = firstDataSector64(b.numberOfFats, b.sectorsPerFat, b.reservedSectors);
    // At least one whole cluster must follow the FATs.
    if (firstData + b.sectorsPerCluster > b.totalSectors)
        return fail(BootSectorError::BadTotalSectors);
    const std::uint64_t dataClusters = (b.totalSectors - firstData) / b.sectorsPerCluster;
    // Example: 1,000,000 sectors, data from sector 10,000 and 8 sectors per cluster give 123,750
    // clusters, so the root may be cluster 2 to 123,751.
    if (b.rootCluster < 2 || b.rootCluster > dataClusters + 1)
        return fail(BootSectorError::BadRootCluster);
    return b;
}

std::uint32_t Geometry::firstSectorOf(std::uint32_t cluster) const
{
    // Example: cluster 5 with 8 sectors per cluster and data from sector 16,384 starts at 3 x 8 +
    // 16,384 = 16,408.
    return (cluster - 2) * sectorsPerCluster + firstDataSector;
}

std::optional<std::uint32_t> Geometry::clusterOfSector(std::uint32_t sector) const
{
    // A zero cluster size would divide by zero below.
    if (sectorsPerCluster == 0 || sector < firstDataSector)
        return std::nullopt;
    // Reverses firstSectorOf: sector 16,408 with the numbers above gives 24 / 8 + 2 = 5.
    const std::uint64_t cluster = (sector - firstDataSector) / sectorsPerCluster + 2;
    if (cluster > maxCluster)
        return std::nullopt;
    return static_cast<std::uint32_t>(cluster);
}

std::optional<Geometry> geometryOf(const VolumeInfo& info)
{
    if (info.bytesPerSector != kSectorSize || !powerOfTwoUpTo128(info.sectorsPerCluster) || info.reservedSectors == 0 ||
        info.numberOfFats == 0 || info.sectorsPerFat == 0)
        return std::nullopt;
    // Each FAT32 entry takes 4 bytes, so a FAT sector holds 128; 1,000 FAT sectors hold entries
    // 0..127,999, and the highest usable cluster is fatEntries - 1.
    const std::uint64_t fatEntries = std::uint64_t{info.sectorsPerFat} * info.bytesPerSector / 4;
    return makeGeometry(info.sectorsPerCluster,
                        firstDataSector64(info.numberOfFats, info.sectorsPerFat, info.reservedSectors), fatEntries - 1,
                        info.rootCluster);
}

std::optional<Geometry> geometryOf(const BootSector& boot)
{
    // Reserved sectors are not checked again, since parseBootSector already refuses zero.
    if (boot.bytesPerSector != kSectorSize || !powerOfTwoUpTo128(boot.sectorsPerCluster) || boot.numberOfFats == 0 ||
        boot.sectorsPerFat == 0)
        return std::nullopt;
    const auto firstData = firstDataSector64(boot.numberOfFats, boot.sectorsPerFat, boot.reservedSectors);
    // Unsigned arithmetic below would wrap if the data area started at or after the end.
    if (firstData >= boot.totalSectors)
        return std::nullopt;
    const std::uint64_t dataClusters = (boot.totalSectors - firstData) / boot.sectorsPerCluster;
    const std::uint64_t fatEntries = std::uint64_t{boot.sectorsPerFat} * boot.bytesPerSector / 4;
    // A cluster must exist both in the data area and in the FAT; the smaller bound wins.
    return makeGeometry(boot.sectorsPerCluster, firstData, std::min(dataClusters + 1, fatEntries - 1),
                        boot.rootCluster);
}

}  // namespace corax::fat32
