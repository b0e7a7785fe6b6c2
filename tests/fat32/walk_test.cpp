// The folder walk over FAT32 images made by mkfs.fat and mtools, with mdir
// and mshowfat as the truth, and over images corrupted byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "fat32/fat_image.hpp"
#include "fat32/walk.hpp"

using namespace corax::fat32;
using corax::testing::FatImage;
using corax::testing::ImageFileReader;

namespace {

// Each long-name part holds 13 characters, so 28 characters need three parts (13 + 13 + 2),
// followed by the short entry.
const std::string kThreePartName = "Engine data from Tuesday.ovd";              // 28 characters: three long-name parts
// 41 characters overflow three parts by 2 (3 × 13 = 39), so the name needs a fourth part.
const std::string kFourPartName = "A very long file name indeed for four.txt";  // 41: four parts

// Entry names against mdir's lines, field by field.
void expectSameAsMdir(const FatImage& image, const std::string& folder, const std::vector<DirEntry>& entries)
{
    // mdir's lines give both the count and the order that the entries must match. An ASSERT
    // failure here leaves only this helper, so the calling test still runs its own checks.
    const auto lines = image.mdir(folder);
    ASSERT_EQ(entries.size(), lines.size()) << folder;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        const auto& e = entries[i];
        EXPECT_EQ(e.shortName, l.shortName) << i;
        EXPECT_EQ(e.longName, l.longName) << i;
        EXPECT_EQ(e.isFolder(), l.folder) << l.shortName;
        EXPECT_EQ(e.size, l.size) << l.shortName;
        EXPECT_EQ(e.dateTime, l.dateTime) << l.shortName;
        // In the root the folder argument is empty, so the path is the bare name and not "/name".
        const std::string path = (folder.empty() ? "" : folder + "/") + e.name();
        const auto chain = image.chain(path);
        // firstCluster is checked only when the image tool reports a chain for that path.
        if (!chain.empty()) {
            EXPECT_EQ(e.firstCluster, chain.front()) << path;
        }
    }
}

// Every test gets a freshly built image with a volume label, names of one to four long-name parts,
// set times, a deleted file and a multi-cluster folder.
class WalkOnImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.label("MYCARD");
        image.put("README.TXT", "read me\n", "2024-03-05 14:07");
        image.put("NOEXT", "no extension", "1999-12-31 23:59");
        // 3000 bytes in 512-byte, one-sector clusters take six clusters, so this file's size is
        // far from its first cluster's size.
        image.put(kThreePartName, std::string(3000, 'x'), "2023-01-02 03:04");
        image.put(kFourPartName, "y", "2024-03-05 14:07");
        image.put("gone.txt", "deleted later");
        image.put("lower.txt", "case flags");
        // DATA will hold 40 × 3 entries plus "." and "..", which is 122 entries of 32 bytes. That
        // comes to 3904 bytes, or 8 one-sector clusters, which is enough for the chain and
        // size-limit tests below.
        image.mkdir("DATA");
        // 40 long-named files: 3 entries each, so the folder spans many one-sector clusters.
        for (int i = 0; i < 40; ++i)
            image.put("DATA/Recording number " + std::to_string(i) + ".ovd", std::to_string(i));
        // The file was written before it was removed, so its entries were once in the root. The
        // listing must still leave it out.
        image.remove("gone.txt");
        // The geometry is taken once, after every write. The corruption cases reuse it on patched
        // copies because patching FAT entries or truncating the file does not change it.
        geometry = image.geometry();
    }

    // With FatImage{1} the boot sector reports one sector per cluster of 512 bytes, as the
    // BootSector test checks.
    FatImage image{1};
    Geometry geometry;
};

}  // namespace

TEST_F(WalkOnImage, RootListingMatchesMdir)
{
    ImageFileReader reader(image);
    const auto listing = listRoot(reader, geometry);
    EXPECT_EQ(listing.result.status, WalkStatus::Complete) << describe(listing.result.status);
    EXPECT_EQ(listing.result.volumeLabel, "MYCARD");
    expectSameAsMdir(image, "", listing.entries);

    // A map keyed by name lets the checks below look entries up without depending on their order
    // on disk.
    std::map<std::string, DirEntry> byName;
    for (const auto& e : listing.entries)
        byName[e.name()] = e;
    EXPECT_EQ(byName.count("gone.txt"), 0u);
    EXPECT_EQ(byName.at("NOEXT").shortName, "NOEXT");
    // A time put as "1999-12-31 23:59" comes back formatted day first, as "31.12.1999 23:59".
    EXPECT_EQ(byName.at("NOEXT").dateTime, "31.12.1999 23:59");
    EXPECT_EQ(byName.at(kThreePartName).size, 3000u);
    EXPECT_EQ(byName.at(kThreePartName).dateTime, "02.01.2023 03:04");
    EXPECT_EQ(byName.at(kFourPartName).longName, kFourPartName);
    EXPECT_TRUE(byName.at("DATA").isFolder());
}

TEST_F(WalkOnImage, FolderOverSeveralClustersFollowsTheChain)
{
    ImageFileReader reader(image);
    const auto root = listRoot(reader, geometry);
    const auto data =
        std::find_if(root.entries.begin(), root.entries.end(), [](auto& e) { return e.name() == "DATA"; });
    ASSERT_NE(data, root.entries.end());
    const auto chain = image.chain("DATA");
    // At least two clusters are needed so that the walk has to follow a link rather than end after
    // its first cluster.
    ASSERT_GE(chain.size(), 2u);

    // listRoot also went through this reader, so its requests are cleared to leave only
    // listFolder's.
    reader.clustersAsked.clear();
    const auto listing = listFolder(reader, geometry, data->firstCluster);
    EXPECT_EQ(listing.result.status, WalkStatus::Complete);
    EXPECT_EQ(listing.entries.size(), 40u);
    expectSameAsMdir(image, "DATA", listing.entries);
    // If the walk asked for any link twice, or for one past the end of the chain, this list would
    // differ from the chain.
    EXPECT_EQ(reader.clustersAsked, chain);  // each link asked once, in chain order
    EXPECT_EQ(listing.result.clustersRead, chain.size());
}

TEST_F(WalkOnImage, CallbackCanStopTheWalk)
{
    ImageFileReader reader(image);
    int seen = 0;
    // The callback returns ++seen < 2. The first entry gives 1 < 2, so the walk goes on. The
    // second gives 2 < 2, which is false, so the walk stops after exactly two entries.
    const auto result = walkFolder(reader, geometry, geometry.rootCluster, [&](DirEntry&&) { return ++seen < 2; });
    EXPECT_EQ(result.status, WalkStatus::Stopped);
    EXPECT_EQ(seen, 2);
}

// Corrupt cards: each case patches the DATA folder's chain and names how the
// walk must end; the entries of the clusters read before stay listed.
TEST_F(WalkOnImage, CorruptChainsEndTheWalkCleanly)
{
    const auto chain = image.chain("DATA");
    // Three clusters are needed so that "second" is not the last link, and so the top-bits case
    // below still has a chain to follow past it.
    ASSERT_GE(chain.size(), 3u);
    const std::uint32_t first = chain[0];
    const std::uint32_t second = chain[1];

    struct Case {
        const char* what;
        std::function<void(FatImage&)> corrupt;
        WalkStatus status;
        // This is the number of clusters whose sectors were read before the walk ended.
        std::uint32_t clustersRead;
    };
    // Traces: when second links back to first, first and second are read and the next link
    // repeats, so the walk ends with Loop at 2. A self link repeats straight after first. Only the
    // low 28 bits of a link count, so 0xF0000000 | second still leads to second and the whole
    // chain is read. Cutting the image 100 bytes into second's sector lets first be read but not
    // second. Cutting 4 bytes into the FAT also removes the data region, so not even first's
    // sector can be read.
    const std::vector<Case> cases{
        {"second cluster links back to the first", [&](FatImage& i) { i.setFatEntry(second, first); }, WalkStatus::Loop,
         2},
        {"cluster links to itself", [&](FatImage& i) { i.setFatEntry(first, first); }, WalkStatus::Loop, 1},
        {"link beyond the volume", [&](FatImage& i) { i.setFatEntry(first, geometry.maxCluster + 1); },
         WalkStatus::ClusterOutOfRange, 1},
        {"link to the reserved cluster 1", [&](FatImage& i) { i.setFatEntry(first, 1); }, WalkStatus::ClusterOutOfRange,
         1},
        {"bad cluster mark", [&](FatImage& i) { i.setFatEntry(second, kBadCluster); }, WalkStatus::BadCluster, 2},
        // The top four bits of an entry are reserved: 0xFFFFFFF7 is the bad
        // mark, not an end of chain, and 0xF0000000 + n links to n.
        {"bad cluster mark with the top bits set", [&](FatImage& i) { i.setFatEntry(second, 0xFFFFFFF7); },
         WalkStatus::BadCluster, 2},
        {"link with the top bits set", [&](FatImage& i) { i.setFatEntry(first, 0xF0000000 | second); },
         WalkStatus::Complete, static_cast<std::uint32_t>(chain.size())},
        {"image cut inside the second cluster",
         [&](FatImage& i) { i.truncate(std::uint64_t{geometry.firstSectorOf(second)} * 512 + 100); },
         WalkStatus::SectorReadFailed, 1},
        {"image cut inside the FAT", [&](FatImage& i) { i.truncate(i.boot().reservedSectors * 512ull + 4); },
         WalkStatus::SectorReadFailed, 0},
    };
    for (const auto& c : cases) {
        FatImage copy{1};
        // Each case patches a fresh copy of the image, so one corruption never carries into the
        // next case.
        std::filesystem::copy_file(image.path(), copy.path(), std::filesystem::copy_options::overwrite_existing);
        c.corrupt(copy);
        ImageFileReader reader(copy);
        const auto listing = listFolder(reader, geometry, first);
        EXPECT_EQ(listing.result.status, c.status) << c.what << ": " << describe(listing.result.status);
        EXPECT_EQ(listing.result.clustersRead, c.clustersRead) << c.what;
        // Only the entries of clusters read before the end are kept, so a loop can never list more
        // than DATA's 40 files.
        EXPECT_LE(listing.entries.size(), 40u) << c.what;
    }
}

TEST_F(WalkOnImage, StartOutsideTheVolumeReadsNothing)
{
    // Clusters 0 and 1 are reserved, and maxCluster + 1 and 0xFFFFFFFF lie past the volume. Every
    // one of these is refused before a single sector is read.
    for (std::uint32_t start : {0u, 1u, geometry.maxCluster + 1, 0xFFFFFFFFu}) {
        ImageFileReader reader(image);
        const auto listing = listFolder(reader, geometry, start);
        EXPECT_EQ(listing.result.status, WalkStatus::ClusterOutOfRange) << start;
        EXPECT_EQ(listing.result.failedCluster, start);
        EXPECT_TRUE(reader.sectorsRead.empty());
    }
}

TEST_F(WalkOnImage, FolderLargerThanTheLimitEndsAsTooLarge)
{
    ImageFileReader reader(image);
    const auto data = image.chain("DATA");
    WalkLimits limits;
    // Two sectors of 512 bytes allow two one-sector clusters. DATA's 3904 bytes need more, so the
    // walk ends with TooLarge after reading two clusters.
    limits.maxFolderBytes = 2 * 512;
    const auto listing = listFolder(reader, geometry, data.front(), limits);
    EXPECT_EQ(listing.result.status, WalkStatus::TooLarge);
    EXPECT_EQ(listing.result.clustersRead, 2u);
}

// A chain that never repeats and never ends would be read until the volume's
// cluster count: a reader that makes up a fresh cluster every time must stop
// at FAT's folder size limit.
TEST(Walk, EndlessFreshChainIsBounded)
{
    struct Endless : CardReader {
        std::optional<Sector> readSector(std::uint32_t) override { return Sector{}; }
        std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t) override { return cluster + 1; }
    } reader;
    // maxCluster is 10,000,000 here, so the volume's cluster count is not what stops this walk.
    Geometry g{1, 100, 2, 10'000'000};
    const auto result = walkFolder(reader, g, 2, [](DirEntry&&) { return true; });
    EXPECT_EQ(result.status, WalkStatus::TooLarge);
    // The limit is 65536 entries of 32 bytes, which is 2 MiB or 4096 sectors. With one sector per
    // cluster, that is also 4096 clusters.
    EXPECT_EQ(result.sectorsRead, 65536u * 32 / 512);
}

TEST(Walk, FailedLinkRequestEndsTheWalk)
{
    struct NoLinks : CardReader {
        std::optional<Sector> readSector(std::uint32_t) override { return Sector{}; }
        std::optional<std::uint32_t> nextCluster(std::uint32_t, std::uint32_t) override { return std::nullopt; }
    } reader;
    // Starting at cluster 5, the walk reads all four of that cluster's sectors first. Only then
    // does it ask for the link, which fails, so failedCluster names 5.
    const auto result = walkFolder(reader, Geometry{4, 100, 2, 1000}, 5, [](DirEntry&&) { return true; });
    EXPECT_EQ(result.status, WalkStatus::LinkReadFailed);
    EXPECT_EQ(result.sectorsRead, 4u);
    EXPECT_EQ(result.failedCluster, 5u);
}

TEST(Walk, EndOfChainValuesAndZeroEndTheWalk)
{
    // A free entry (0), both ends of the end-of-chain range, and an end mark with the top bits set
    // all end the walk as Complete, not as an error.
    for (std::uint32_t end : {0u, kEndOfChainMin, kEndOfChain, 0xFFFFFFFFu}) {
        struct OneCluster : CardReader {
            std::uint32_t end;
            std::uint32_t asked = 0;
            std::optional<Sector> readSector(std::uint32_t) override { return Sector{}; }
            std::optional<std::uint32_t> nextCluster(std::uint32_t, std::uint32_t firstSector) override
            {
                asked = firstSector;
                return end;
            }
        } reader;
        reader.end = end;
        const auto result = walkFolder(reader, Geometry{2, 100, 2, 1000}, 7, [](DirEntry&&) { return true; });
        EXPECT_EQ(result.status, WalkStatus::Complete) << end;
        // For cluster 7 the first sector is 100 + (7 - 2) × 2 = 110.
        EXPECT_EQ(reader.asked, 100u + 5 * 2);  // the logger is asked by the cluster's first sector
    }
}

TEST(BootSector, ImageBootSectorAndItsDefects)
{
    FatImage image{1};
    image.label("LBL");
    const auto sector = image.read(0, 512);
    const auto boot = parseBootSector(sector);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->bytesPerSector, 512);
    EXPECT_EQ(boot->sectorsPerCluster, 1);
    EXPECT_EQ(boot->totalSectors, 80000u);
    EXPECT_EQ(boot->rootCluster, 2u);
    EXPECT_EQ(boot->fileSystemType, "FAT32");
    const auto g = geometryOf(*boot);
    ASSERT_TRUE(g);
    // Clusters are numbered from 2, so with one sector per cluster the last one is the count of
    // data sectors plus 1.
    EXPECT_EQ(g->maxCluster, (80000 - boot->firstDataSector()) + 1);

    struct Case {
        std::size_t at;
        std::vector<std::uint8_t> bytes;
        BootSectorError error;
    };
    // Each case writes little-endian bytes at a boot sector offset. For example, {0x00, 0x03} at
    // offset 11 gives 768 bytes per sector, and {3} at offset 13 gives 3 sectors per cluster.
    const Case cases[] = {
        {510, {0x55, 0x00}, BootSectorError::NoSignature},
        {11, {0x00, 0x03}, BootSectorError::BadBytesPerSector},
        {13, {3}, BootSectorError::BadSectorsPerCluster},
        {14, {0, 0}, BootSectorError::NoReservedSectors},
        {16, {0}, BootSectorError::NoFats},
        {17, {0x00, 0x02}, BootSectorError::NotFat32},
        {22, {0x10, 0x00}, BootSectorError::NotFat32},
        {36, {0, 0, 0, 0}, BootSectorError::NotFat32},
        {32, {0x10, 0, 0, 0}, BootSectorError::BadTotalSectors},
        {44, {0xFF, 0xFF, 0xFF, 0x0F}, BootSectorError::BadRootCluster},
        {44, {1, 0, 0, 0}, BootSectorError::BadRootCluster},
    };
    for (const auto& c : cases) {
        // Each case patches a new copy of the valid sector, so each defect is tested alone.
        auto patched = sector;
        std::copy(c.bytes.begin(), c.bytes.end(), patched.begin() + static_cast<std::ptrdiff_t>(c.at));
        BootSectorError error{};
        EXPECT_FALSE(parseBootSector(patched, &error)) << c.at;
        EXPECT_EQ(error, c.error) << c.at << ": " << describe(error);
    }
    BootSectorError error{};
    // A sector one byte short is refused as TooShort, whatever its fields hold.
    EXPECT_FALSE(parseBootSector(std::span(sector).first(511), &error));
    EXPECT_EQ(error, BootSectorError::TooShort);
}

TEST(WalkTree, ListsEveryFolderOnceAndGuardsAgainstFoldersPointingUp)
{
    FatImage image{1};
    image.mkdir("A");
    image.mkdir("A/B");
    image.mkdir("A/B/C");
    image.put("A/B/C/deep.txt", "deep");
    image.put("A/one.txt", "1");
    image.mkdir("LOOP");
    const auto g = image.geometry();

    // LOOP's "." entry stays, but a new folder entry inside it names the root cluster.
    const auto loop = image.chain("LOOP").front();
    // The 32-byte entry has an 11-byte padded short name and the folder attribute at offset 11.
    // Offset 26 holds the low half of the first cluster, set to the root cluster here, while the
    // high half at offset 20 stays 0.
    std::array<std::uint8_t, 32> back{};
    std::memcpy(back.data(), "UP         ", 11);
    back[11] = attr::kFolder;
    back[26] = static_cast<std::uint8_t>(g.rootCluster);
    // The offset 2 × 32 makes this the third entry of LOOP's first cluster, right after "." and
    // "..".
    image.patch(std::uint64_t{g.firstSectorOf(loop)} * 512 + 2 * 32, back);

    std::vector<std::string> seen;
    ImageFileReader reader(image);
    const auto tree = walkTree(reader, g, g.rootCluster, [&](const std::string& folder, const DirEntry& e) {
        seen.push_back(folder + "|" + e.name());
        return true;
    });
    // The entries of each folder come together, and a subfolder's entries follow before its next
    // sibling's, so A/B/C's come before LOOP's. The "." and ".." entries are never reported.
    const std::vector<std::string> expected{"|A", "|LOOP", "A|B", "A|one.txt", "A/B|C", "A/B/C|deep.txt", "LOOP|UP"};
    EXPECT_EQ(seen, expected);
    // Five folders are listed: root, A, A/B, A/B/C and LOOP. UP leads back to the root, which was
    // already listed, so it becomes a Loop problem and is not listed again.
    EXPECT_EQ(tree.foldersListed, 5u);
    ASSERT_EQ(tree.problems.size(), 1u);
    EXPECT_EQ(tree.problems[0].path, "LOOP/UP");
    EXPECT_EQ(tree.problems[0].result.status, WalkStatus::Loop);

    TreeLimits shallow;
    // The root is depth 0, so only A and LOOP at depth 1 are listed, and A/B at depth 2 is
    // refused.
    shallow.maxDepth = 1;
    const auto limited = walkTree(
        reader, g, g.rootCluster, [](const std::string&, const DirEntry&) { return true; }, shallow);
    EXPECT_EQ(limited.foldersListed, 3u);  // root, A, LOOP
    std::vector<std::string> tooDeep;
    for (const auto& p : limited.problems)
        if (p.result.status == WalkStatus::TooDeep)
            tooDeep.push_back(p.path);
    EXPECT_EQ(tooDeep, (std::vector<std::string>{"A/B"}));
}
