// Test fixture: FAT32 images made with mkfs.fat and filled with mtools in a
// temporary folder, mtools' own view of them (mdir, mshowfat) as the oracle,
// byte patches for corrupt cards, and a plain image-file reader for the walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fat32/walk.hpp"

namespace corax::testing {

// One line of `mdir -a`.
struct MdirLine {
    std::string shortName;  // "NAME.EXT" as mdir shows it (case flags applied)
    std::string longName;
    bool folder = false;
    std::uint32_t size = 0;
    std::string dateTime;  // mdir's date and time rewritten as "DD.MM.YYYY HH:MM"
};

class FatImage {
public:
    // An empty FAT32 volume of `kib` KiB with 512-byte sectors.
    explicit FatImage(unsigned sectorsPerCluster = 1, unsigned kib = 40000);
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    const std::filesystem::path& path() const { return image_; }
    const std::filesystem::path& dir() const { return dir_; }

    // mtools paths are relative to the volume root, e.g. "DATA/file.txt".
    void label(const std::string& text);
    void mkdir(const std::string& path);
    // Writes `content` to a file on the card; `stamp` ("2024-03-05 14:07") sets its time.
    void put(const std::string& path, const std::string& content, const std::string& stamp = "2024-03-05 14:07");
    void remove(const std::string& path);

    std::vector<MdirLine> mdir(const std::string& folder = "") const;
    std::uint64_t bytesFree() const;                                    // mdir's "bytes free"
    std::vector<std::uint32_t> chain(const std::string& path) const;    // mshowfat's clusters in order
    std::vector<std::uint8_t> contents(const std::string& path) const;  // mcopy to a local file
    bool fsckClean() const;                                             // fsck.fat -n finds nothing

    // Corrupting the image.
    void patch(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void setFatEntry(std::uint32_t cluster, std::uint32_t value);  // in every FAT
    void truncate(std::uint64_t size);
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const;

    fat32::BootSector boot() const;
    fat32::Geometry geometry() const;

    // Runs a shell command (mtools and friends); its output with stderr
    // joined. Throws when it fails.
    std::string run(const std::string& command) const;

private:
    std::filesystem::path dir_;
    std::filesystem::path image_;
};

// Reads an image file straight, the way the logger reads its card.
class ImageFileReader : public fat32::CardReader {
public:
    explicit ImageFileReader(const FatImage& image);
    std::optional<fat32::Sector> readSector(std::uint32_t sector) override;
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t firstSector) override;

    std::vector<std::uint32_t> sectorsRead;
    std::vector<std::uint32_t> clustersAsked;

private:
    const FatImage& image_;
    fat32::BootSector boot_;
};

}  // namespace corax::testing
