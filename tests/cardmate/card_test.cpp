// Structure files, Corax.cfg and the card read over FAT32 images made with
// mkfs.fat and filled with mtools; minfo and mshowfat are the oracles.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "card/card_scan.hpp"
#include "card/structure.hpp"
#include "cardmate/card_fixture.hpp"
#include "drives/local_io.hpp"
#include "fat32/walk.hpp"

using namespace corax::cardmate;
using corax::testing::FatImage;

namespace {

// Adds the first count bytes in a byte that wraps modulo 256, the way the pointer record's last
// byte is checked.
std::uint8_t sum(const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    std::uint8_t s = 0;
    for (std::size_t i = 0; i < count; ++i)
        s = static_cast<std::uint8_t>(s + bytes[i]);
    return s;
}

CardScan scan(const FatImage& image)
{
    // The raw volume stays alive until scanCard has returned.
    auto raw = openRawFile(image.path());
    return scanCard(raw.get());
}

// Where a root entry stands in the image, for patching it.
std::uint64_t rootEntryOffset(const FatImage& image, const std::string& name)
{
    corax::testing::ImageFileReader reader(image);
    for (const auto& e : corax::fat32::listRoot(reader, image.geometry()).entries) {
        if (e.name() == name)
            return std::uint64_t{e.sector} * 512 + e.index * 32u;
    }
    // Throws so that a misspelt name fails the test instead of patching some other offset.
    throw std::runtime_error("no entry " + name);
}

}  // namespace

TEST(PointerRecord, LongAndShortLayoutsCopyTheirHeaderBytesAndEndWithTheSum)
{
    StructureHeader h{};
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint8_t>(0xB0 + i);

    // A first header byte of 11 gives the 25-byte long layout; the loop below checks that 0, 10,
    // 12 and 255 give the 19-byte short one.
    h[0] = 11;
    const auto longRecord = pointerRecord(0x12345678, 0x0000ABCD, h);
    ASSERT_EQ(longRecord.size(), 25u);
    // Both values are little-endian: 0x12345678 becomes 78 56 34 12 and 0x0000ABCD becomes CD AB
    // 00 00, followed by two zero bytes before the header copy.
    const std::vector<std::uint8_t> longHead = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(longHead.begin(), longHead.end(), longRecord.begin()));
    // The long layout skips H[0] and H[5]: H[1..4] go to bytes 10 to 13 and H[6..15] to bytes 14
    // to 23, with the sum at 24.
    EXPECT_TRUE(std::equal(h.begin() + 1, h.begin() + 5, longRecord.begin() + 10));   // H[1..4]
    EXPECT_TRUE(std::equal(h.begin() + 6, h.begin() + 16, longRecord.begin() + 14));  // H[6..15]
    EXPECT_EQ(longRecord[24], sum(longRecord, 24));

    for (const std::uint8_t first : {0, 10, 12, 255}) {
        h[0] = first;
        const auto shortRecord = pointerRecord(0x00010203, 0x01020304, h);
        ASSERT_EQ(shortRecord.size(), 19u) << int(first);
        // The short layout has no zero pad: H[1..2] go to bytes 8 and 9 and H[4..11] to bytes 10
        // to 17, skipping H[3], with the sum at 18.
        const std::vector<std::uint8_t> shortHead = {0x03, 0x02, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01};
        EXPECT_TRUE(std::equal(shortHead.begin(), shortHead.end(), shortRecord.begin()));
        EXPECT_TRUE(std::equal(h.begin() + 1, h.begin() + 3, shortRecord.begin() + 8));    // H[1..2]
        EXPECT_TRUE(std::equal(h.begin() + 4, h.begin() + 12, shortRecord.begin() + 10));  // H[4..11]
        EXPECT_EQ(shortRecord[18], sum(shortRecord, 18));
    }
}

TEST(StructureFile, NameAtOffset61TrimmedAndMadeSafeAsOneFolder)
{
    std::vector<std::uint8_t> bytes(96, 0);
    bytes[0] = 11;
    // The leading blank and tab and the trailing carriage return must be trimmed away, while the
    // inner space stays.
    const std::string raw = " \t TRUCK 7\r";
    std::copy(raw.begin(), raw.end(), bytes.begin() + 61);
    auto file = parseStructureFile(bytes);
    EXPECT_EQ(file.header[0], 11);
    EXPECT_EQ(file.name, "TRUCK 7");

    // A short file: the header's missing bytes are zero, the name what is there.
    const std::vector<std::uint8_t> shortFile = {3, 4, 5};
    file = parseStructureFile(shortFile);
    EXPECT_EQ(file.header[0], 3);
    EXPECT_EQ(file.header[15], 0);
    EXPECT_EQ(file.name, "");

    // Names made only of dots become a single _, and every path separator or character FAT forbids
    // becomes _, so no name can climb out of the root.
    const std::pair<const char*, const char*> names[] = {{"", ""},
                                                         {"VAN", "VAN"},
                                                         {"..", "_"},
                                                         {".", "_"},
                                                         {"../../etc", ".._.._etc"},
                                                         {"A\\B/C", "A_B_C"},
                                                         {"Bus *12?: <\"x\">|", "Bus _12__ __x___"}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(folderNameFor(in), out) << in;
}

TEST(StructureFile, FirstFreeFolderCountsFromOne)
{
    std::set<std::string> taken = {"TRUCK", "TRUCK_0001", "_0001"};
    // The empty name counts as taken because it stands for the root.
    const auto exists = [&](const std::string& n) { return n.empty() || taken.count(n) > 0; };
    EXPECT_EQ(firstFreeFolder("VAN", exists), "VAN");
    // TRUCK and TRUCK_0001 are taken, so counting goes on to 0002; numbers have four digits.
    EXPECT_EQ(firstFreeFolder("TRUCK", exists), "TRUCK_0002");
    EXPECT_EQ(firstFreeFolder("", exists), "_0002");  // the root always exists
    taken.clear();
    EXPECT_EQ(firstFreeFolder("", exists), "_0001");
    // The sector is written in upper-case hex with at least four digits, so 0x5A becomes 005A and
    // 0x12345 keeps all five digits.
    EXPECT_EQ(structureRowText("VAN", 0x5A), "VAN;005A");
    EXPECT_EQ(structureRowText("VAN", 0x12345), "VAN;12345");
}

TEST(CardScan, PlainRootFoldersInCardOrderWithTheirStructureSectors)
{
    for (const unsigned sectorsPerCluster : {1u, 8u}) {
        // Runs with both one-sector and eight-sector clusters, so the sector arithmetic is tested
        // with a cluster size other than 1.
        FatImage image(sectorsPerCluster, sectorsPerCluster == 1 ? 40000 : 300000);
        for (const char* name : {"/TRUCK", "/Hidden", "/ReadOnly", "/System", "/Archived", "/Van with a long name"})
            image.mkdir(name);
        image.mkdir("/TRUCK/INNER");
        image.put("/notes.txt", "not a folder");
        corax::testing::setAttribute(image, "/Hidden", "+h");
        corax::testing::setAttribute(image, "/ReadOnly", "+r");
        corax::testing::setAttribute(image, "/System", "+s");
        corax::testing::setAttribute(image, "/Archived", "+a");

        const auto card = scan(image);
        ASSERT_EQ(card.status, CardStatus::Ok);
        // Only the two plain folders count: the folders marked hidden, read-only, system or
        // archive, the file and the nested INNER are all left out.
        ASSERT_EQ(card.folders.size(), 2u);
        EXPECT_EQ(card.folders[0].name, "TRUCK");
        EXPECT_EQ(card.folders[1].name, "Van with a long name");
        // The scanned sector must match the one derived from minfo and the folder's own cluster
        // chain.
        EXPECT_EQ(card.folders[0].sector, corax::testing::oracleSector(image, "/TRUCK"));
        EXPECT_EQ(card.folders[1].sector, corax::testing::oracleSector(image, "/Van with a long name"));
        EXPECT_FALSE(card.hasPointerFile);
        EXPECT_EQ(card.activeSector, 0u);
    }
}

TEST(CardScan, ActiveSectorComesFromCoraxCfgInAnyCase)
{
    FatImage image;
    image.mkdir("/TRUCK");
    // Bytes 0 to 3 read little-endian give 0x11223344. The upper-case name shows that the lookup
    // of Corax.cfg ignores case.
    image.put("/CORAX.CFG", std::string("\x44\x33\x22\x11\x05\x00\x00\x00\x00\x00\x01\x02", 12));
    const auto card = scan(image);
    EXPECT_TRUE(card.hasPointerFile);
    EXPECT_EQ(card.activeSector, 0x11223344u);

    FatImage tiny;
    tiny.put("/Corax.cfg", "\x07");  // cut short: what is there, zeros after
    EXPECT_EQ(scan(tiny).activeSector, 7u);
}

TEST(CardScan, MissingCorruptAndBrokenCards)
{
    // A null raw volume means there is no medium at all.
    EXPECT_EQ(scanCard(nullptr).status, CardStatus::NoMedium);
    {  // a boot sector that is not FAT32
        FatImage image;
        image.mkdir("/TRUCK");
        const std::uint8_t zero[2] = {0, 0};
        image.patch(510, zero);  // no 55 AA signature
        EXPECT_EQ(scan(image).status, CardStatus::Corrupted);
    }
    {  // a root whose chain leaves the volume
        FatImage image;
        image.setFatEntry(image.boot().rootCluster, 0x0FFFFFF0);
        EXPECT_EQ(scan(image).status, CardStatus::Corrupted);
    }
    {  // shorter than a boot sector: readable, nothing listed
        FatImage image;
        image.truncate(100);
        const auto card = scan(image);
        EXPECT_EQ(card.status, CardStatus::Ok);
        EXPECT_TRUE(card.folders.empty());
    }
}

TEST(CardScan, FolderWithoutAClusterFailsTheReadWhenFirstAndIsSkippedLater)
{
    const std::uint8_t noCluster[6] = {0, 0, 0, 0, 0, 0};  // bytes 20-21 and 26-27: high and low cluster words
    for (const bool first : {true, false}) {
        FatImage image;
        image.mkdir("/ALPHA");
        image.mkdir("/BRAVO");
        // ALPHA is made first, so it stands first in the root; first chooses which of the two
        // entries loses its cluster.
        const auto at = rootEntryOffset(image, first ? "ALPHA" : "BRAVO");
        // Zeroing both cluster words leaves the entry pointing at cluster 0.
        image.patch(at + 20, std::span(noCluster, 2));
        image.patch(at + 26, std::span(noCluster, 2));
        const auto card = scan(image);
        if (first) {
            EXPECT_EQ(card.status, CardStatus::ReadError);
        } else {
            EXPECT_EQ(card.status, CardStatus::Ok);
            ASSERT_EQ(card.folders.size(), 1u);
            EXPECT_EQ(card.folders[0].name, "ALPHA");
        }
    }
}
