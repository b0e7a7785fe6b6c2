// The logger's card as coraxctl sees it through devhub's card exports: the
// folder walk (corax_fat32) over SendFindNextFATEntry / SendNextEntryCluster,
// and paths on the card resolved folder by folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fat32/walk.hpp"

namespace coraxctl {

class Session;

class ExportsCardReader final : public corax::fat32::CardReader {
public:
    std::optional<corax::fat32::Sector> readSector(std::uint32_t sector) override;
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t firstSector) override;
};

class RemoteCard {
public:
    // Reads the volume information; throws "no card" (refused) when there is none.
    explicit RemoteCard(Session& session);

    const corax::fat32::VolumeInfo& volume() const { return info_; }
    const corax::fat32::Geometry& geometry() const { return geometry_; }

    struct Found {
        std::optional<corax::fat32::DirEntry> entry;  // none: the root folder
        std::uint32_t parentCluster = 0;              // 0 when the parent is the root folder
        std::string path;                             // names as found, joined with "/"
        std::uint32_t folderCluster() const;          // the folder's first cluster (root: the volume's)
        std::uint32_t rootCluster = 0;
    };
    // Resolves "A/B/C" (case-insensitive, long or short names; "" or "/" is
    // the root). Throws not found (5) or a walk failure (3).
    Found resolve(const std::string& path);
    corax::fat32::FolderListing list(std::uint32_t folderCluster);

private:
    Session& session_;
    ExportsCardReader reader_;
    corax::fat32::VolumeInfo info_;
    corax::fat32::Geometry geometry_;
};

}  // namespace coraxctl
