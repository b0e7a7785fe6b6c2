// Card images for the cardmate tests: FatImage plus what mtools says about a
// volume's layout (minfo) and a folder's clusters (mshowfat), the oracles the
// structure sectors and Corax.cfg are checked against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fat32/fat_image.hpp"

namespace corax::testing {

std::string quoted(const std::string& s);

// First data sector and sectors per cluster as minfo reports them.
struct MinfoLayout {
    std::uint32_t firstDataSector = 0;
    std::uint32_t sectorsPerCluster = 0;
};
MinfoLayout minfoLayout(const FatImage& image);

// The sector a folder's first cluster starts at, from mshowfat and minfo.
std::uint32_t oracleSector(const FatImage& image, const std::string& path);

// mattrib on a card path ("+h", "+r", "+s", "+a").
void setAttribute(const FatImage& image, const std::string& path, const std::string& flag);

// A structure file: 16 header bytes, then the name at offset 61 (35 bytes,
// zero-padded), then some body.
std::filesystem::path writeStructureFile(const std::filesystem::path& dir, const std::string& fileName,
                                         std::uint8_t firstByte, const std::string& name);

}  // namespace corax::testing
