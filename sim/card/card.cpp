/*
 * Simulates a memory card over a FAT32 image held by a CardStorage: either a file accessed with
 * pread/pwrite, or a byte vector. The constructor reads the boot sector and geometry, and throws
 * when either is unusable. Public readers take mutex_ and return nothing while the card is absent.
 * The Unlocked helpers assume the lock is held, so deleteFile can walk a folder through
 * UnlockedReader without locking again. readChainBlock keeps a ChainCursor so that consecutive
 * blocks of one file need no walk from its start; deleteFile resets that cursor.
 */
#include "card.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fat32/bytes.hpp"

namespace corax::sim {

using fat32::kSectorSize;

namespace {

constexpr std::uint32_t kFsInfoLeadSignature = 0x41615252;
constexpr std::uint32_t kFsInfoStructSignature = 0x61417272;
constexpr std::size_t kFsInfoFreeCount = 488;
constexpr std::uint32_t kUnknownFreeCount = 0xFFFFFFFF;

}  // namespace

// The walk inside deleteFile runs with the card's mutex held.
class Card::UnlockedReader : public fat32::CardReader {
public:
    // Reads through the card without taking its mutex. Every sector read is logged so that
    // deleteFile can map the walk's slot numbers back to positions on the image.
    explicit UnlockedReader(const Card& card) : card_(card) {}
    std::optional<fat32::Sector> readSector(std::uint32_t sector) override
    {
        auto s = card_.readSectorUnlocked(sector);
        if (s)
            sectors.push_back(sector);
        return s;
    }
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t) override
    {
        // The second argument is ignored; the masked FAT entry comes back as stored, end-of-chain
        // values included.
        return card_.fatEntryUnlocked(cluster);
    }
    std::vector<std::uint32_t> sectors;  // every sector read, in walk order

private:
    const Card& card_;
};

namespace {

class ImageFile final : public CardStorage {
public:
    // Opens the image for reading and writing; a failure throws with the path and the system's
    // error text.
    explicit ImageFile(const std::filesystem::path& image) : fd_(::open(image.c_str(), O_RDWR | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open card image " + image.string() + ": " + std::strerror(errno));
    }
    ~ImageFile() override { ::close(fd_); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool read(std::uint64_t at, std::span<std::uint8_t> out) const override
    {
        // A pread that returns 0 at the image's end makes the read fail rather than return short
        // data.
        return whole(out.size(), [&](std::size_t done) {
            return ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        });
    }
    bool write(std::uint64_t at, std::span<const std::uint8_t> data) override
    {
        return whole(data.size(), [&](std::size_t done) {
            return ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
        });
    }

private:
    // Repeats `transfer` (given the bytes done so far) until all `size` bytes
    // are done; false on an error or at the image's end.
    template <typename Transfer>
    static bool whole(std::size_t size, Transfer transfer)
    {
        std::size_t done = 0;
        while (done < size) {
            // A partial transfer continues with the rest, at at + done.
            const ssize_t n = transfer(done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
};

}  // namespace

std::unique_ptr<CardStorage> openCardImage(const std::filesystem::path& image)
{
    return std::make_unique<ImageFile>(image);
}

bool MemoryCardStorage::read(std::uint64_t at, std::span<std::uint8_t> out) const
{
    // at is checked first, then the room left, so at + size cannot overflow. With 1024 bytes, at
    // 1000 and 32 wanted, 32 > 24 fails and nothing is copied.
    if (at > bytes_.size() || out.size() > bytes_.size() - at)
        return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    return true;
}

bool MemoryCardStorage::write(std::uint64_t at, std::span<const std::uint8_t> data)
{
    if (at > bytes_.size() || data.size() > bytes_.size() - at)
        return false;
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

Card::Card(const std::filesystem::path& image) : Card(openCardImage(image), image.string()) {}

Card::Card(std::unique_ptr<CardStorage> storage, const std::string& name) : storage_(std::move(storage))
{
    fat32::Sector sector0{};
    fat32::BootSectorError error{};
    std::optional<fat32::BootSector> boot;
    // A failed first read counts as TooShort; otherwise parseBootSector fills error.
    if (readBytes(0, sector0))
        boot = fat32::parseBootSector(sector0, &error);
    else
        error = fat32::BootSectorError::TooShort;
    std::optional<fat32::Geometry> geometry;
    if (boot)
        geometry = fat32::geometryOf(*boot);
    // When a boot sector was parsed but has no geometry, the message reports sectors that are not
    // 512 bytes.
    if (!geometry)
        throw std::runtime_error("card image " + name + ": " +
                                 (boot ? "sectors are not 512 bytes" : fat32::describe(error)));
    boot_ = *boot;
    geometry_ = *geometry;
}

Card::~Card() = default;

void Card::setPresent(bool present)
{
    std::lock_guard lock(mutex_);
    present_ = present;
}

bool Card::present() const
{
    std::lock_guard lock(mutex_);
    return present_;
}

void Card::setDeletePolicy(DeletePolicy policy)
{
    std::lock_guard lock(mutex_);
    deletePolicy_ = policy;
}

void Card::setDownloadCut(std::optional<DownloadCut> cut)
{
    std::lock_guard lock(mutex_);
    downloadCut_ = cut;
    // A new cut starts its count of uses afresh.
    downloadCuts_ = 0;
}

std::optional<Card::DownloadCut> Card::downloadCut() const
{
    std::lock_guard lock(mutex_);
    return downloadCut_;
}

std::optional<std::size_t> Card::takeDownloadCut(std::uint64_t offset, std::size_t size)
{
    std::lock_guard lock(mutex_);
    const auto& cut = downloadCut_;
    // A cut applies from offset from on, only when it keeps less than the block, and for at most
    // times uses (0 means no limit). With from 0, keep 100, times 2 and blocks of 512, the first
    // two calls return 100 and the third returns nullopt.
    if (!cut || offset < cut->from || cut->keep >= size || (cut->times > 0 && downloadCuts_ >= cut->times))
        return std::nullopt;
    ++downloadCuts_;
    return cut->keep;
}

void Card::setActiveRecording(std::optional<ActiveRecording> recording)
{
    std::lock_guard lock(mutex_);
    active_ = recording;
}

std::optional<Card::ActiveRecording> Card::activeRecording() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

bool Card::readBytes(std::uint64_t at, std::span<std::uint8_t> out) const { return storage_->read(at, out); }

bool Card::writeBytes(std::uint64_t at, std::span<const std::uint8_t> data) { return storage_->write(at, data); }

std::optional<fat32::Sector> Card::readSectorUnlocked(std::uint32_t sector) const
{
    // Sectors beyond the boot sector's count fail without a read.
    if (sector >= boot_.totalSectors)
        return std::nullopt;
    fat32::Sector s{};
    // The offset is computed in 64 bits: sector 8,388,608 times 512 is 2^32 and would wrap in 32
    // bits.
    if (!readBytes(std::uint64_t{sector} * kSectorSize, s))
        return std::nullopt;
    return s;
}

std::optional<fat32::Sector> Card::readSector(std::uint32_t sector) const
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return std::nullopt;
    return readSectorUnlocked(sector);
}

std::optional<std::uint32_t> Card::fatEntryUnlocked(std::uint32_t cluster) const
{
    // Clusters outside the geometry fail. Only the first FAT copy is read, with the entry at
    // cluster*4 past the reserved sectors.
    if (!geometry_.holds(cluster))
        return std::nullopt;
    std::array<std::uint8_t, 4> b{};
    if (!readBytes(std::uint64_t{boot_.reservedSectors} * kSectorSize + std::uint64_t{cluster} * 4, b))
        return std::nullopt;
    return fat32::bytes::le32(b, 0) & fat32::kFatEntryMask;
}

std::optional<std::uint32_t> Card::fatEntry(std::uint32_t cluster) const
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return std::nullopt;
    return fatEntryUnlocked(cluster);
}

std::optional<std::uint32_t> Card::nextClusterOfSector(std::uint32_t sector) const
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return std::nullopt;
    const auto cluster = geometry_.clusterOfSector(sector);
    if (!cluster)
        return std::nullopt;
    auto next = fatEntryUnlocked(*cluster);
    // Every value from kEndOfChainMin up is reported as kEndOfChain, so callers compare against
    // one value.
    if (next && *next >= fat32::kEndOfChainMin)
        next = fat32::kEndOfChain;
    return next;
}

// Takes no lock: the caller holds mutex_. Each FAT copy starts sectorsPerFat sectors after the
// previous one, and bits outside kFatEntryMask keep their old value. The first failed read or
// write returns false, and later copies are left unwritten.
bool Card::setFatEntry(std::uint32_t cluster, std::uint32_t value)
{
    for (std::uint32_t fat = 0; fat < boot_.numberOfFats; ++fat) {
        const std::uint64_t at =
            (std::uint64_t{boot_.reservedSectors} + std::uint64_t{fat} * boot_.sectorsPerFat) * kSectorSize +
            std::uint64_t{cluster} * 4;
        std::array<std::uint8_t, 4> b{};
        if (!readBytes(at, b))
            return false;
        const std::uint32_t old = fat32::bytes::le32(b, 0);
        fat32::bytes::putLe32(b, 0, (old & ~fat32::kFatEntryMask) | (value & fat32::kFatEntryMask));
        if (!writeBytes(at, b))
            return false;
    }
    return true;
}

std::uint32_t Card::freeClusters() const
{
    std::lock_guard lock(mutex_);
    std::uint32_t free = 0;
    // The FAT is read 64 sectors (32,768 bytes) at a time, up to the entry of maxCluster. A
    // maxCluster of 9 gives end 40 and entries 0 to 9, of which 0 and 1 are never counted.
    std::vector<std::uint8_t> chunk(64 * kSectorSize);
    const std::uint64_t fatStart = std::uint64_t{boot_.reservedSectors} * kSectorSize;
    const std::uint64_t end = (std::uint64_t{geometry_.maxCluster} + 1) * 4;
    for (std::uint64_t at = 0; at < end; at += chunk.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
        if (!readBytes(fatStart + at, std::span(chunk).first(n)))
            break;  // a short image: what cannot be read is not free
        for (std::size_t i = 0; i + 4 <= n; i += 4) {
            const std::uint64_t cluster = (at + i) / 4;
            if (cluster >= 2 && (fat32::bytes::le32(chunk, i) & fat32::kFatEntryMask) == 0)
                ++free;
        }
    }
    return free;
}

std::uint64_t Card::freeBytes() const
{
    // freeClusters takes the lock itself. With 8 sectors per cluster, each free cluster counts
    // 4,096 bytes.
    return std::uint64_t{freeClusters()} * geometry_.sectorsPerCluster * kSectorSize;
}

Card::DeleteResult Card::deleteFile(std::uint32_t folderCluster, std::uint32_t fileCluster)
{
    std::lock_guard lock(mutex_);
    // Cleared on every call, refused ones included, so a later readChainBlock walks from the
    // chain's start rather than through clusters this call may free.
    cursor_ = ChainCursor{};
    // The policy is checked before presence, so a locked card answers Locked even when it is
    // absent.
    if (deletePolicy_ == DeletePolicy::NotSupported)
        return DeleteResult::NotSupported;
    if (deletePolicy_ == DeletePolicy::Locked)
        return DeleteResult::Locked;
    if (!present_ || !geometry_.holds(fileCluster))
        return DeleteResult::NotFound;
    // Folder cluster 0 stands for the root folder.
    const std::uint32_t folder = folderCluster == 0 ? geometry_.rootCluster : folderCluster;

    UnlockedReader reader(*this);
    std::optional<fat32::DirEntry> found;
    fat32::walkFolder(reader, geometry_, folder, [&](fat32::DirEntry&& entry) {
        // Returning false stops the walk at the first file entry whose first cluster matches;
        // folders never match.
        if (entry.isFile() && entry.firstCluster == fileCluster) {
            found = std::move(entry);
            return false;
        }
        return true;
    });
    if (!found)
        return DeleteResult::NotFound;

    // The entry's slot in walk order, and the long-name parts just before it:
    // exactly those the walk took as its name (a card can hold stray parts
    // with the same checksum that belong to no name).
    const auto at = std::find(reader.sectors.begin(), reader.sectors.end(), found->sector);
    // Slots number the entries across the sectors in walk order. An entry at index 1 of the third
    // sector read is slot 2*kEntriesPerSector+1. With two long-name parts, the two slots below it
    // are marked too, and they may lie in the sector read before.
    const std::size_t slot =
        static_cast<std::size_t>(at - reader.sectors.begin()) * fat32::kEntriesPerSector + found->index;
    std::vector<std::size_t> slots{slot};
    // The k <= slot bound keeps the parts from reaching below the first slot of the walk.
    for (std::size_t k = 1; k <= found->longNameParts && k <= slot; ++k)
        slots.push_back(slot - k);
    for (std::size_t s : slots) {
        const std::uint64_t pos = std::uint64_t{reader.sectors[s / fat32::kEntriesPerSector]} * kSectorSize +
                                  (s % fat32::kEntriesPerSector) * fat32::kEntrySize;
        const std::uint8_t mark = fat32::kDeletedMark;
        // Only the first byte of each entry is overwritten. A failed write reports NotFound, even
        // when earlier slots were already marked.
        if (!writeBytes(pos, std::span(&mark, 1)))
            return DeleteResult::NotFound;
    }

    // Free the chain, bounded like every walk of a chain.
    std::uint32_t freed = 0;
    std::uint32_t cluster = fileCluster;
    // Each step reads the successor first, then frees the current cluster. The walk ends at an
    // entry that holds() rejects, at an entry of 0, or after as many steps as the volume has
    // clusters.
    while (geometry_.holds(cluster) && freed < geometry_.clusterCount()) {
        const auto next = fatEntryUnlocked(cluster);
        if (!next || *next == 0 || !setFatEntry(cluster, 0))
            break;  // 0: already free, as after a loop back into the freed part
        ++freed;
        cluster = *next;
    }

    fat32::Sector info{};
    const std::uint64_t infoAt = std::uint64_t{boot_.fsInfoSector} * kSectorSize;
    // The FSInfo free count is raised only when the sector exists and both signatures match, at
    // offsets 0 and 484. A count of 0xFFFFFFFF means unknown and is left alone, and the result of
    // the write is not checked.
    if (boot_.fsInfoSector != 0 && readBytes(infoAt, info) && fat32::bytes::le32(info, 0) == kFsInfoLeadSignature &&
        fat32::bytes::le32(info, 484) == kFsInfoStructSignature) {
        const std::uint32_t count = fat32::bytes::le32(info, kFsInfoFreeCount);
        if (count != kUnknownFreeCount) {
            std::array<std::uint8_t, 4> b{};
            fat32::bytes::putLe32(b, 0, count + freed);
            writeBytes(infoAt + kFsInfoFreeCount, b);
        }
    }
    return DeleteResult::Deleted;
}

std::optional<std::vector<std::uint8_t>> Card::readChainBlock(std::uint32_t firstCluster, std::uint64_t offset,
                                                              std::size_t blockSize) const
{
    std::lock_guard lock(mutex_);
    if (!present_ || !geometry_.holds(firstCluster))
        return std::nullopt;
    // With 8 sectors per cluster, clusters hold 4,096 bytes, and offset 10,000 lies 1,808 bytes
    // into the third cluster (target 2).
    const std::uint64_t clusterBytes = std::uint64_t{geometry_.sectorsPerCluster} * kSectorSize;
    const std::uint64_t target = offset / clusterBytes;
    std::uint64_t within = offset % clusterBytes;
    std::uint32_t cluster = firstCluster;
    std::uint64_t skip = target;
    // The cursor is reused only for the same file at the same or a later cluster; reading backward
    // walks from firstCluster again.
    if (cursor_.first == firstCluster && cursor_.index <= target) {
        cluster = cursor_.cluster;
        skip = target - cursor_.index;
    }
    std::vector<std::uint8_t> block(blockSize, 0);
    std::size_t filled = 0;
    // Bounded by the clusters the volume holds: a looping chain ends here too.
    for (std::uint32_t steps = 0; steps < geometry_.clusterCount(); ++steps) {
        if (skip == 0) {
            if (filled == 0)
                cursor_ = ChainCursor{firstCluster, target, cluster};
            const std::uint64_t at = std::uint64_t{geometry_.firstSectorOf(cluster)} * kSectorSize + within;
            // n stops at the end of the cluster or of the block. A block that crosses a cluster
            // boundary continues at the start of the next cluster, since within is then 0.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(clusterBytes - within, blockSize - filled));
            if (!readBytes(at, std::span(block).subspan(filled, n)))
                return filled == 0 ? std::nullopt : std::optional(std::move(block));
            filled += n;
            within = 0;
            if (filled == blockSize)
                return block;
        } else {
            --skip;
        }
        const auto next = fatEntryUnlocked(cluster);
        // Any successor that holds() rejects ends the chain.
        if (!next || !geometry_.holds(*next))
            break;  // end of chain, or a broken one
        cluster = *next;
    }
    // Returns nullopt when the offset lies past the chain's end or nothing was read; otherwise a
    // chain that ends early yields a zero-padded block.
    if (skip > 0 || (filled == 0 && blockSize > 0))
        return std::nullopt;
    return block;
}

}  // namespace corax::sim
