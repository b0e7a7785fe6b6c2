// Volume layout of a FAT32 card: the volume information record the logger
// sends, the boot sector of an image, and the geometry the folder walk needs
// (where clusters start and which cluster numbers exist at all).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corax::fat32 {

// Directory sectors travel as 512-byte blocks; the walk works in these units.
inline constexpr std::size_t kSectorSize = 512;

// The volume information record: 43 bytes (R[2] ... R[44] of the reply whose
// echo byte is 0x45).
inline constexpr std::size_t kVolumeInfoSize = 43;
inline constexpr std::uint8_t kVolumeInfoEcho = 0x45;
// Offsets inside the record.
namespace volinfo {
inline constexpr std::size_t kBytesPerSector = 0;     // 16-bit
inline constexpr std::size_t kSectorsPerCluster = 2;  // 8-bit
inline constexpr std::size_t kReservedSectors = 3;    // 16-bit
inline constexpr std::size_t kNumberOfFats = 5;       // 8-bit
inline constexpr std::size_t kLabel = 16;             // 11 bytes of text
inline constexpr std::size_t kLabelSize = 11;
inline constexpr std::size_t kFileSystemType = 27;  // 8 bytes of text ("FAT32   "), not read by the PC
inline constexpr std::size_t kSectorsPerFat = 35;   // 32-bit
inline constexpr std::size_t kRootCluster = 39;     // 32-bit
}  // namespace volinfo

// On the wire the 16- and 32-bit fields come most significant byte first;
// devhub converts them when it copies the record to its host, which then
// holds them least significant byte first.
enum class ByteOrder { Wire, Host };

struct VolumeInfo {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t numberOfFats = 0;
    std::string label;  // the 11 label bytes without trailing blanks
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootCluster = 0;

    // Number of FATs x sectors per FAT + reserved sectors, as the logger's
    // peers compute it; nullopt when it does not fit into 32 bits.
    std::optional<std::uint32_t> firstDataSector() const;
};

// Reads the record; nullopt when fewer than 43 bytes are given. The values
// are not checked here: geometryOf() decides whether they make a volume.
std::optional<VolumeInfo> parseVolumeInfo(std::span<const std::uint8_t> record, ByteOrder order);

// The record of a volume information reply (R[0] length byte first): only a
// reply whose echo byte R[1] is 0x45 and that holds all 43 bytes carries one.
std::optional<VolumeInfo> volumeInfoFromReply(std::span<const std::uint8_t> reply);

// Lays the record out (unnamed bytes zero, "FAT32   " as the type text).
std::array<std::uint8_t, kVolumeInfoSize> encodeVolumeInfo(const VolumeInfo& info, ByteOrder order);

// The record as devhub hands it to its host: the named 16- and 32-bit fields
// turned round, every other byte as it came.
std::array<std::uint8_t, kVolumeInfoSize> hostRecordFromWire(std::span<const std::uint8_t, kVolumeInfoSize> wire);

// The fields of a FAT32 boot sector that a reader of an image needs.
struct BootSector {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t numberOfFats = 0;
    std::uint8_t media = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootCluster = 0;
    std::uint16_t fsInfoSector = 0;
    std::uint16_t backupBootSector = 0;
    std::uint32_t volumeId = 0;
    std::string label;           // boot-sector label without trailing blanks
    std::string fileSystemType;  // usually "FAT32", trailing blanks removed

    std::uint32_t firstDataSector() const;  // fits: checked by the parser
    VolumeInfo volumeInfo() const;
};

enum class BootSectorError {
    TooShort,
    NoSignature,           // bytes 510-511 are not 55 AA
    BadBytesPerSector,     // not 512, 1024, 2048 or 4096
    BadSectorsPerCluster,  // not a power of two up to 128
    NoReservedSectors,
    NoFats,
    NotFat32,         // root entry count, 16-bit FAT size or the 32-bit FAT size say FAT12/16
    BadTotalSectors,  // no room for data clusters after the FATs
    BadRootCluster,
};
const char* describe(BootSectorError error);

// Parses and checks the boot sector (sector 0 of the volume).
std::optional<BootSector> parseBootSector(std::span<const std::uint8_t> sector, BootSectorError* error = nullptr);

// Where clusters are and which exist. Only volumes with 512-byte sectors are
// walked: directory sectors are read 512 bytes at a time by sector number.
struct Geometry {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t firstDataSector = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t maxCluster = 0;  // highest cluster number the volume holds

    bool holds(std::uint32_t cluster) const { return cluster >= 2 && cluster <= maxCluster; }
    std::uint32_t clusterCount() const { return maxCluster - 1; }
    // First sector of cluster N = (N - 2) x sectors per cluster + first data
    // sector. Only for clusters the volume holds (no overflow then).
    std::uint32_t firstSectorOf(std::uint32_t cluster) const;
    // The cluster a sector belongs to; nullopt for sectors before the data
    // area or after its end.
    std::optional<std::uint32_t> clusterOfSector(std::uint32_t sector) const;
};

// From the logger's record: the FAT's own size bounds the cluster numbers
// (the record does not carry the volume size). nullopt for values that make
// no FAT32 volume of 512-byte sectors.
std::optional<Geometry> geometryOf(const VolumeInfo& info);
// From a boot sector: bounded by the data area and by the FAT.
std::optional<Geometry> geometryOf(const BootSector& boot);

// FAT32 entry values (the top four bits of an entry are reserved).
inline constexpr std::uint32_t kFatEntryMask = 0x0FFFFFFF;
inline constexpr std::uint32_t kBadCluster = 0x0FFFFFF7;
inline constexpr std::uint32_t kEndOfChainMin = 0x0FFFFFF8;
inline constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;
// Highest cluster number FAT32 can address below the reserved values.
inline constexpr std::uint32_t kMaxFat32Cluster = 0x0FFFFFF6;

}  // namespace corax::fat32
