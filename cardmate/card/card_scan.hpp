// Reading a card's structure folders from its raw volume with our own FAT32
// reader: the boot values, the root's plain folders (attribute byte exactly
// "directory") with the sector of their first cluster, and the active sector
// named by Corax.cfg. A folder's cluster index is its first cluster - 2, so
// its structure sector is first data sector + sectors per cluster x index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drives/drive_provider.hpp"
#include "fat32/volume.hpp"
#include "fat32/walk.hpp"

namespace corax::cardmate {

// fat32::CardReader over a raw volume (512-byte sectors, FAT from the boot sector).
class VolumeReader final : public fat32::CardReader {
public:
    VolumeReader(RawVolume& raw, const fat32::BootSector& boot) : raw_(raw), boot_(boot) {}
    std::optional<fat32::Sector> readSector(std::uint32_t sector) override;
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t firstSector) override;

private:
    RawVolume& raw_;
    const fat32::BootSector& boot_;
};

struct StructureFolder {
    std::string name;
    std::uint32_t firstCluster = 0;
    std::uint32_t sector = 0;  // the structure sector
};

enum class CardStatus {
    Ok,
    NoMedium,   // nothing to read: "No SD Card detected in the selected drive!"
    Corrupted,  // no FAT32 volume, or its root cannot be read: "SD Card is Corrupted!"
    ReadError,  // the first structure folder has no usable cluster: "Error reading SD Card!"
};

struct CardScan {
    CardStatus status = CardStatus::NoMedium;
    // Unset when the boot sector did not come whole: the card counts as
    // readable, with no structures.
    std::optional<fat32::BootSector> boot;
    std::optional<fat32::Geometry> geometry;
    std::uint32_t activeSector = 0;  // bytes 0-3 of Corax.cfg; 0 without one
    bool hasPointerFile = false;
    std::vector<StructureFolder> folders;
};

// `raw` null means no medium.
CardScan scanCard(RawVolume* raw);

// Where a structure copied to the card lies, read back from the raw volume:
// the folder (a root folder of that name, any case) and its first ".OVS"
// file. nullopt when either cannot be found or has no cluster.
struct CopiedStructure {
    std::uint32_t folderSector = 0;
    std::uint32_t fileCluster = 0;        // the FAT cluster number
    std::vector<std::uint8_t> fileStart;  // up to its first 16 bytes
};
std::optional<CopiedStructure> locateStructure(RawVolume& raw, const std::string& folder);

}  // namespace corax::cardmate
