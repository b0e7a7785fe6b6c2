// The simulated logger's SD card: a FAT32 image file read and written by
// sector and cluster number, as the logger does it for the PC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fat32/volume.hpp"
#include "fat32/walk.hpp"

namespace corax::sim {

// Where the card's bytes are: an image file, or memory (fuzzing). A read or
// write that cannot be done whole fails; the card never grows.
class CardStorage {
public:
    virtual ~CardStorage() = default;
    virtual bool read(std::uint64_t at, std::span<std::uint8_t> out) const = 0;
    virtual bool write(std::uint64_t at, std::span<const std::uint8_t> data) = 0;
};

// Opens an image file read-write; throws std::runtime_error when it cannot.
std::unique_ptr<CardStorage> openCardImage(const std::filesystem::path& image);

class MemoryCardStorage final : public CardStorage {
public:
    explicit MemoryCardStorage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool read(std::uint64_t at, std::span<std::uint8_t> out) const override;
    bool write(std::uint64_t at, std::span<const std::uint8_t> data) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Card {
public:
    // Status byte of the delete reply; the PC knows 0, 1 and 2.
    enum class DeleteResult : std::uint8_t { Deleted = 0, NotSupported = 1, Locked = 2, NotFound = 3 };
    // How the card answers delete requests (tests ask for the refusals).
    enum class DeletePolicy { Allow, NotSupported, Locked };

    // Opens the image read-write and checks its boot sector; throws
    // std::runtime_error when it is missing or not a FAT32 volume of
    // 512-byte sectors. A short image is accepted: sectors past its end
    // fail to read.
    explicit Card(const std::filesystem::path& image);
    // The same over any storage; `name` names it in the error text.
    Card(std::unique_ptr<CardStorage> storage, const std::string& name);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const fat32::BootSector& bootSector() const { return boot_; }
    const fat32::Geometry& geometry() const { return geometry_; }
    // The record of the volume information reply.
    fat32::VolumeInfo volumeInfo() const { return boot_.volumeInfo(); }

    // A card taken out: volume, sector and cluster requests are refused.
    void setPresent(bool present);
    bool present() const;

    std::optional<fat32::Sector> readSector(std::uint32_t sector) const;
    // The first FAT's entry for `cluster` (28 bits); nullopt for clusters the
    // volume does not hold or a failed read.
    std::optional<std::uint32_t> fatEntry(std::uint32_t cluster) const;
    // What the logger answers to a next-cluster request, which names the
    // first sector of the cluster just read: the FAT entry of that sector's
    // cluster, every end-of-chain value given as 0x0FFFFFFF.
    std::optional<std::uint32_t> nextClusterOfSector(std::uint32_t sector) const;

    // Free clusters counted in the first FAT, and that in bytes.
    std::uint32_t freeClusters() const;
    std::uint64_t freeBytes() const;

    // Deletes the file whose entry in the folder starting at `folderCluster`
    // (0: the root folder) names `fileCluster` as its first cluster: the entry
    // and its long-name parts are marked deleted, its chain is freed in every
    // FAT and the free count of the FS information sector is raised. Folders
    // and empty files (first cluster 0) are not deleted (NotFound).
    DeleteResult deleteFile(std::uint32_t folderCluster, std::uint32_t fileCluster);
    void setDeletePolicy(DeletePolicy policy);

    // `blockSize` bytes of the cluster chain starting at `firstCluster`, from
    // byte `offset` on; bytes past the chain's end are zero. nullopt when the
    // offset lies past the chain's end or the chain is broken before it.
    std::optional<std::vector<std::uint8_t>> readChainBlock(std::uint32_t firstCluster, std::uint64_t offset,
                                                            std::size_t blockSize) const;

    // The recording being written (first cluster and the logger's second
    // value), reported by the active-recording request; none by default.
    struct ActiveRecording {
        std::uint32_t cluster = 0;
        std::uint32_t second = 0;
    };
    void setActiveRecording(std::optional<ActiveRecording> recording);
    std::optional<ActiveRecording> activeRecording() const;

    // A logger whose download replies break off (hostile on request): every
    // download block asked at byte offset `from` or later is answered with
    // only its first `keep` bytes; the rest never comes. `times` > 0: only
    // that many blocks are cut, later ones come whole (a link that broke off
    // once). nullopt: whole blocks.
    struct DownloadCut {
        std::size_t keep = 0;
        std::uint64_t from = 0;
        std::size_t times = 0;
    };
    void setDownloadCut(std::optional<DownloadCut> cut);
    std::optional<DownloadCut> downloadCut() const;
    // The bytes to keep of a download block of `size` bytes asked at
    // `offset` when the cut applies to it (counted against `times`).
    std::optional<std::size_t> takeDownloadCut(std::uint64_t offset, std::size_t size);

    // The card as the folder walk's reader (direct, without the wire).
    fat32::CardReader& reader() { return reader_; }

private:
    class Reader : public fat32::CardReader {
    public:
        explicit Reader(Card& card) : card_(card) {}
        std::optional<fat32::Sector> readSector(std::uint32_t sector) override { return card_.readSector(sector); }
        std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t) override
        {
            return card_.fatEntry(cluster);
        }

    private:
        Card& card_;
    };
    class UnlockedReader;

    bool readBytes(std::uint64_t at, std::span<std::uint8_t> out) const;
    bool writeBytes(std::uint64_t at, std::span<const std::uint8_t> data);
    std::optional<fat32::Sector> readSectorUnlocked(std::uint32_t sector) const;
    std::optional<std::uint32_t> fatEntryUnlocked(std::uint32_t cluster) const;
    bool setFatEntry(std::uint32_t cluster, std::uint32_t value);

    mutable std::mutex mutex_;
    // Where the last block read of a chain ended, so a download in order
    // walks each chain once instead of from its start for every block.
    struct ChainCursor {
        std::uint32_t first = 0;
        std::uint64_t index = 0;
        std::uint32_t cluster = 0;
    };
    mutable ChainCursor cursor_;
    std::unique_ptr<CardStorage> storage_;
    fat32::BootSector boot_;
    fat32::Geometry geometry_;
    bool present_ = true;
    DeletePolicy deletePolicy_ = DeletePolicy::Allow;
    std::optional<ActiveRecording> active_;
    std::optional<DownloadCut> downloadCut_;
    std::size_t downloadCuts_ = 0;
    Reader reader_{*this};
};

}  // namespace corax::sim
