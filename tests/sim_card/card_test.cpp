// The simulated logger's card over the message layer: each request framed as
// devhub frames it, each reply read where devhub reads it, the image checked
// with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "card_handlers.hpp"
#include "fat32/bytes.hpp"
#include "fat32/fat_image.hpp"
#include "logger_core.hpp"
#include "protocol/envelope.hpp"

using namespace corax;
using corax::testing::FatImage;
using sim::Bytes;

namespace {

// The PC's side of the card requests, reading the replies as devhub does.
class Pc : public fat32::CardReader {
public:
    // The Pc holds the core by reference, so the core must outlive it; fat32 walkers given this Pc
    // read the card through LoggerCore::handle with no socket between.
    explicit Pc(sim::LoggerCore& core) : core_(core) {}

    // The request is the head bytes, each value as four big-endian bytes, then the optional tail
    // byte, framed with length and sum; exactly one reply block is expected, and an empty Bytes
    // comes back when none did.
    Bytes exchange(std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint32_t> values = {},
                   std::optional<std::uint8_t> tail = std::nullopt)
    {
        protocol::RequestBody body;
        for (auto b : head)
            body.push(b);
        for (auto v : values)
            body.pushBigEndian32(v);
        if (tail)
            body.push(*tail);
        std::array<std::uint8_t, protocol::kMaxFrameLength> frame{};
        const auto length = protocol::frameRequest(body.withSum(), true, frame);
        EXPECT_TRUE(length);
        const auto response = core_.handle(std::span(frame).first(*length));
        EXPECT_EQ(response.blocks.size(), 1u);
        return response.blocks.empty() ? Bytes{} : response.blocks.front();
    }

    // A refusal is a five-byte reply whose second byte is 0xC0.
    static bool refused(const Bytes& reply) { return reply.size() == 5 && reply[1] == 0xC0; }

    // SendFindNextFATEntry: raw reply, the sector from index 1 on.
    std::optional<fat32::Sector> readSector(std::uint32_t sector) override
    {
        // A refusal, or a reply shorter than a sector, reads as a failed sector; otherwise the
        // first kSectorSize bytes of the reply become the sector.
        const auto reply = exchange({0xB0, 0x20, 0x05}, {sector}, 0x00);
        if (refused(reply) || reply.size() < fat32::kSectorSize)
            return std::nullopt;
        fat32::Sector s{};
        std::copy_n(reply.begin(), s.size(), s.begin());
        return s;
    }

    // SendNextEntryCluster with the first sector of the cluster just read.
    std::optional<std::uint32_t> nextCluster(std::uint32_t, std::uint32_t firstSector) override
    {
        // The card marks a chain's end with 0x0FFFFFFF, which the walker is given as 0; the
        // cluster argument is not used.
        const auto value = rawNextCluster(firstSector);
        return value == 0x0FFFFFFF ? 0 : value;
    }
    std::uint32_t rawNextCluster(std::uint32_t firstSector)
    {
        // Refusals and replies too short to hold a cluster give 0; otherwise the cluster is read
        // little-endian from byte 2.
        const auto reply = exchange({0xB0, 0x50, 0x05}, {firstSector}, 0x00);
        if (reply.size() == 5 || reply.size() < 6)
            return 0;
        return fat32::bytes::le32(reply, 2);
    }

    std::uint32_t freeSpace()
    {
        // The value is read little-endian from byte 3 of a reply of at least 7 bytes.
        const auto reply = exchange({0x1C, 0x01});
        EXPECT_GE(reply.size(), 7u);
        return reply.size() >= 7 ? fat32::bytes::le32(reply, 3) : 0;
    }

    std::uint8_t remove(std::uint32_t folderCluster, std::uint32_t fileCluster)
    {
        // The reply's third byte is the delete status: the tests expect 0 on success and 1, 2 or 3
        // for the refusals.
        const auto reply = exchange({0xB0, 0x91}, {folderCluster, fileCluster});
        EXPECT_GE(reply.size(), 3u);
        EXPECT_EQ(reply[1], 0xB0);
        return reply[2];
    }

    // The three values are sent as given; the tests pass first cluster, byte offset and byte
    // count.
    Bytes download(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return exchange({0xB0, 0x90}, {a, b, c}); }

private:
    sim::LoggerCore& core_;
};

std::string randomBytes(std::size_t n, unsigned seed)
{
    // A fixed seed gives the same contents on every run.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

class CardOverWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The image is filled before Card opens it and the card handlers are then registered on
        // core; twelve DATA files are enough for the folder to span more than one cluster, which
        // the tests below assert.
        image.label("MYCARD");
        image.put("README.TXT", "read me\n");
        image.put("Engine data from Tuesday.ovd", randomBytes(10000, 1));
        image.mkdir("DATA");
        for (int i = 0; i < 12; ++i)
            image.put("DATA/Recording number " + std::to_string(i) + ".ovd", randomBytes(700 + i, i));
        card = std::make_unique<sim::Card>(image.path());
        sim::registerCardHandlers(core, *card);
    }

    std::optional<fat32::DirEntry> find(const std::vector<fat32::DirEntry>& entries, const std::string& name)
    {
        for (const auto& e : entries)
            if (e.name() == name)
                return e;
        return std::nullopt;
    }

    // Member order matters: pc holds a reference to core, so core is declared and built before pc.
    FatImage image{1};
    std::unique_ptr<sim::Card> card;
    sim::LoggerCore core;
    Pc pc{core};
};

}  // namespace

TEST_F(CardOverWire, VolumeInfoReplyCarriesTheRecordMostSignificantByteFirst)
{
    const auto reply = pc.exchange({0xB0, 0x40});
    ASSERT_EQ(reply.size(), 46u);  // length, 0x45, 43 record bytes, sum
    EXPECT_EQ(reply[0], 46);
    EXPECT_EQ(reply[1], 0x45);
    const auto info = fat32::parseVolumeInfo(std::span(reply).subspan(2, 43), fat32::ByteOrder::Wire);
    ASSERT_TRUE(info);
    const auto boot = image.boot();
    EXPECT_EQ(info->bytesPerSector, 512);
    EXPECT_EQ(info->sectorsPerCluster, 1);
    EXPECT_EQ(info->reservedSectors, boot.reservedSectors);
    EXPECT_EQ(info->numberOfFats, boot.numberOfFats);
    EXPECT_EQ(info->sectorsPerFat, boot.sectorsPerFat);
    EXPECT_EQ(info->rootCluster, boot.rootCluster);
    EXPECT_EQ(info->label, "MYCARD");
    EXPECT_EQ(info->firstDataSector(), boot.firstDataSector());
    const auto g = fat32::geometryOf(*info);
    ASSERT_TRUE(g);
    EXPECT_GE(g->maxCluster, image.geometry().maxCluster);  // bounded by the FAT, the volume is smaller
}

TEST_F(CardOverWire, FolderWalkOverTheWireMatchesMdir)
{
    // The geometry comes from the volume info read over the wire, as the PC gets it, not from the
    // image.
    const auto reply = pc.exchange({0xB0, 0x40});
    const auto geometry =
        fat32::geometryOf(*fat32::parseVolumeInfo(std::span(reply).subspan(2, 43), fat32::ByteOrder::Wire));
    ASSERT_TRUE(geometry);

    const auto root = fat32::listRoot(pc, *geometry);
    EXPECT_TRUE(root.result.complete()) << fat32::describe(root.result.status);
    EXPECT_EQ(root.result.volumeLabel, "MYCARD");
    // mdir on the image is the reference listing.
    ASSERT_EQ(root.entries.size(), image.mdir().size());
    const auto data = find(root.entries, "DATA");
    ASSERT_TRUE(data);

    const auto listing = fat32::listFolder(pc, *geometry, data->firstCluster);
    EXPECT_TRUE(listing.result.complete()) << fat32::describe(listing.result.status);
    EXPECT_EQ(listing.result.clustersRead, image.chain("DATA").size());
    const auto lines = image.mdir("DATA");
    ASSERT_EQ(listing.entries.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(listing.entries[i].longName, lines[i].longName);
        EXPECT_EQ(listing.entries[i].size, lines[i].size);
    }
    // The same walk straight on the card gives the same entries.
    const auto direct = fat32::listFolder(card->reader(), image.geometry(), data->firstCluster);
    ASSERT_EQ(direct.entries.size(), listing.entries.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(direct.entries[i].raw, listing.entries[i].raw);
}

TEST_F(CardOverWire, NextClusterRepliesAndRefusals)
{
    const auto g = image.geometry();
    const auto chain = image.chain("DATA");
    ASSERT_GE(chain.size(), 2u);
    // Asking with a cluster's first sector gives the next cluster of the chain; the chain's last
    // cluster gives 0x0FFFFFFF.
    EXPECT_EQ(pc.rawNextCluster(g.firstSectorOf(chain[0])), chain[1]);
    EXPECT_EQ(pc.rawNextCluster(g.firstSectorOf(chain.back())), 0x0FFFFFFFu);  // end of chain as the PC expects it

    // A sector before the data area, a sector near the top of the 32-bit range, and a sector read
    // at totalSectors, one past the last, are all refused.
    const auto beforeData = pc.exchange({0xB0, 0x50, 0x05}, {g.firstDataSector - 1}, 0x00);
    EXPECT_TRUE(Pc::refused(beforeData));
    const auto pastEnd = pc.exchange({0xB0, 0x50, 0x05}, {0xFFFFFFF0}, 0x00);
    EXPECT_TRUE(Pc::refused(pastEnd));
    const auto sector = pc.exchange({0xB0, 0x20, 0x05}, {image.boot().totalSectors}, 0x00);
    EXPECT_TRUE(Pc::refused(sector));
}

TEST_F(CardOverWire, NoCardAnswersOne)
{
    card->setPresent(false);
    // With the card absent, the reply is not the 0x45 record and its third byte is 1; sector reads
    // fail as well.
    const auto reply = pc.exchange({0xB0, 0x40});
    ASSERT_GE(reply.size(), 3u);
    EXPECT_NE(reply[1], 0x45);
    EXPECT_EQ(reply[2], 0x01);
    EXPECT_FALSE(pc.readSector(image.geometry().firstDataSector));
}

TEST_F(CardOverWire, FreeSpaceInKibibytesAsMdirCountsIt)
{
    // Free space is reported in whole kibibytes, rounded down by the integer division.
    EXPECT_EQ(pc.freeSpace(), image.bytesFree() / 1024);
    const auto before = card->freeBytes();
    EXPECT_EQ(before, image.bytesFree());
}

TEST_F(CardOverWire, DeleteMarksEntriesFreesTheChainAndKeepsTheVolumeConsistent)
{
    const auto g = image.geometry();
    const auto data = image.chain("DATA");
    // ".", ".." and three entries per file: file 4's entries straddle the
    // first and second cluster of the folder.
    const std::string name = "Recording number 4.ovd";
    const auto fileChain = image.chain("DATA/" + name);
    ASSERT_EQ(fileChain.size(), 2u);
    const auto freeBefore = image.bytesFree();

    // The folder's first cluster and the file's first cluster pick the file; status 0 means it was
    // deleted.
    EXPECT_EQ(pc.remove(data.front(), fileChain.front()), 0);
    EXPECT_TRUE(image.fsckClean());
    // Both clusters of the file, one 512-byte sector each, come free, and the card's own count
    // agrees with the image.
    EXPECT_EQ(image.bytesFree(), freeBefore + 2 * 512);
    EXPECT_EQ(card->freeBytes(), image.bytesFree());
    const auto lines = image.mdir("DATA");
    EXPECT_EQ(lines.size(), 11u);
    for (const auto& l : lines)
        EXPECT_NE(l.longName, name);
    const auto listing = fat32::listFolder(card->reader(), g, data.front());
    EXPECT_EQ(listing.entries.size(), 11u);

    // A root file by folder cluster 0; a big chain is freed whole.
    const auto big = image.chain("Engine data from Tuesday.ovd");
    // 10000 bytes in 512-byte clusters need 20 clusters; added to the earlier two, 22 clusters are
    // free beyond freeBefore, with folder cluster 0 standing for the root.
    ASSERT_EQ(big.size(), 20u);
    EXPECT_EQ(pc.remove(0, big.front()), 0);
    EXPECT_TRUE(image.fsckClean());
    EXPECT_EQ(image.bytesFree(), freeBefore + 22 * 512);
}

// Delete marks the parts the walk took as the file's name and no others:
// parts with the file's checksum whose order byte continues no name (here
// 0x22 in place of 0x02) are not its name, as a FAT driver sees it.
TEST_F(CardOverWire, DeleteMarksOnlyThePartsThatFormTheName)
{
    const auto g = image.geometry();
    auto entryOf = [&](const std::string& shortName) {
        for (const auto& e : fat32::listRoot(card->reader(), g).entries)
            if (e.shortName == shortName)
                return e;
        ADD_FAILURE() << shortName;
        return fat32::DirEntry{};
    };
    const auto named = entryOf("ENGINE~1.OVD");
    ASSERT_EQ(named.longName, "Engine data from Tuesday.ovd");
    ASSERT_EQ(named.longNameParts, 3);
    ASSERT_GE(named.index, 3);
    // The short entry's byte offset in the image is its sector times 512 plus 32 bytes per entry
    // index; its name parts sit in the 32-byte slots just before it.
    const std::uint64_t slot = std::uint64_t{named.sector} * 512 + named.index * 32ull;
    const std::array<std::uint8_t, 1> stray{0x22};
    // The order byte of the name part two slots before the short entry becomes 0x22, so the walk
    // no longer forms a long name from the parts.
    image.patch(slot - 2 * 32, stray);
    const auto broken = entryOf("ENGINE~1.OVD");
    EXPECT_EQ(broken.longName, "");
    EXPECT_EQ(broken.longNameParts, 0);

    // Only the short entry gets the deleted mark; the three name parts keep their order bytes, the
    // patched one included.
    EXPECT_EQ(pc.remove(0, broken.firstCluster), 0);
    EXPECT_EQ(image.read(slot, 1).front(), fat32::kDeletedMark);
    EXPECT_EQ(image.read(slot - 32, 1).front(), 0x01);
    EXPECT_EQ(image.read(slot - 64, 1).front(), 0x22);
    EXPECT_EQ(image.read(slot - 96, 1).front(), 0x43);
}

TEST_F(CardOverWire, DeleteRefusals)
{
    const auto data = image.chain("DATA");
    const auto file = image.chain("DATA/Recording number 0.ovd").front();
    // NotSupported answers 1 and Locked 2; under Allow, a cluster that is no file in the given
    // folder answers 3.
    card->setDeletePolicy(sim::Card::DeletePolicy::NotSupported);
    EXPECT_EQ(pc.remove(data.front(), file), 1);
    card->setDeletePolicy(sim::Card::DeletePolicy::Locked);
    EXPECT_EQ(pc.remove(data.front(), file), 2);
    card->setDeletePolicy(sim::Card::DeletePolicy::Allow);
    EXPECT_EQ(pc.remove(data.front(), data.front()), 3);  // the folder itself is no file in it
    EXPECT_EQ(pc.remove(0, file), 3);                     // not in the root folder
    EXPECT_EQ(pc.remove(0, 0xFFFFFF), 3);
    // None of the refusals changed the folder or the volume.
    EXPECT_EQ(image.mdir("DATA").size(), 12u);
    EXPECT_TRUE(image.fsckClean());
}

TEST_F(CardOverWire, DownloadInBlocksGivesTheFileBytes)
{
    const std::string name = "Engine data from Tuesday.ovd";
    const auto expected = image.contents(name);
    ASSERT_EQ(expected.size(), 10000u);
    const auto first = image.chain(name).front();
    // Each block comes back at the full count, even past the file's end: with 4096, offsets 0,
    // 4096 and 8192 give 12288 bytes, cut back to the file's 10000.
    for (std::uint32_t count : {512u, 4096u}) {
        std::vector<std::uint8_t> got;
        for (std::uint32_t offset = 0; offset < expected.size(); offset += count) {
            const auto block = pc.download(first, offset, count);
            ASSERT_EQ(block.size(), count) << offset;
            got.insert(got.end(), block.begin(), block.end());
        }
        got.resize(expected.size());
        EXPECT_EQ(got, expected) << count;
    }
    // Past the chain's end (20 clusters), and without a file: refused.
    EXPECT_TRUE(Pc::refused(pc.download(first, 20 * 512, 512)));
    EXPECT_TRUE(Pc::refused(pc.download(0, 0, 512)));
    // The last block stops at the chain's end with zeros.
    const auto tail = pc.download(first, 19 * 512, 4096);
    ASSERT_EQ(tail.size(), 4096u);
    EXPECT_TRUE(std::all_of(tail.begin() + 512, tail.end(), [](auto b) { return b == 0; }));
}

// A link that breaks off once: the first block asked at or past the cut's
// offset is cut short, the next ones (and earlier offsets) come whole.
TEST_F(CardOverWire, ADownloadCutOnlyAsOftenAsAsked)
{
    const auto first = image.chain("Engine data from Tuesday.ovd").front();
    // After one cut, a block at the same offset comes whole again; with the last value 0, every
    // block at or past offset 1024 is cut to 100 bytes.
    card->setDownloadCut(sim::Card::DownloadCut{100, 1024, 1});
    EXPECT_EQ(pc.download(first, 0, 512).size(), 512u);
    EXPECT_EQ(pc.download(first, 1024, 512).size(), 100u);
    EXPECT_EQ(pc.download(first, 1024, 512).size(), 512u);
    card->setDownloadCut(sim::Card::DownloadCut{100, 1024, 0});
    EXPECT_EQ(pc.download(first, 1024, 512).size(), 100u);
    EXPECT_EQ(pc.download(first, 2048, 512).size(), 100u);
}

TEST(Card, RefusesImagesThatAreNoFat32Volume)
{
    FatImage image{1};
    const std::array<std::uint8_t, 2> noSignature{0, 0};
    // Zeroing the two bytes at offset 510 removes the boot sector signature, and Card refuses the
    // image.
    image.patch(510, noSignature);
    EXPECT_THROW(sim::Card{image.path()}, std::runtime_error);
    EXPECT_THROW(sim::Card{image.dir() / "missing.img"}, std::runtime_error);
}

TEST(Card, ShortImageServesWhatItHasAndRefusesTheRest)
{
    FatImage image{1};
    image.mkdir("DATA");
    for (int i = 0; i < 12; ++i)
        image.put("DATA/Recording number " + std::to_string(i) + ".ovd", "x");
    const auto g = image.geometry();
    const auto data = image.chain("DATA");
    // The image ends where DATA's second cluster begins, so no sector from there on can be read.
    image.truncate(std::uint64_t{g.firstSectorOf(data[1])} * 512);
    sim::Card card(image.path());
    sim::LoggerCore core;
    sim::registerCardHandlers(core, card);
    Pc pc(core);
    const auto listing = fat32::listFolder(pc, g, data.front());
    EXPECT_EQ(listing.result.status, fat32::WalkStatus::SectorReadFailed);
    EXPECT_EQ(listing.result.failedSector, g.firstSectorOf(data[1]));
    EXPECT_EQ(listing.entries.size(), 4u);  // files 0-3; file 4's short entry stood in the lost cluster
}
