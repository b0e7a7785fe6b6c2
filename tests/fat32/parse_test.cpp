// Parsing without a card: entries, names, the date column, volume records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fat32/bytes.hpp"
#include "fat32/directory.hpp"
#include "fat32/volume.hpp"

using namespace corax::fat32;

namespace {

using Entry = std::array<std::uint8_t, kEntrySize>;

// Builds a 32-byte short entry. The array is 12 characters to hold the literal's terminator, and
// only 11 bytes are copied. The cluster is split into a high half at byte 20 and a low half at
// byte 26, so 0x00012345 stores 0x0001 and 0x2345.
Entry shortEntry(const char (&name)[12], std::uint8_t attributes, std::uint32_t cluster = 0, std::uint32_t size = 0)
{
    Entry e{};
    std::memcpy(e.data(), name, 11);
    e[11] = attributes;
    bytes::putLe16(e, 20, static_cast<std::uint16_t>(cluster >> 16));
    bytes::putLe16(e, 26, static_cast<std::uint16_t>(cluster));
    bytes::putLe32(e, 28, size);
    return e;
}

// Long-name parts for `name` (ASCII) in card order: last part first.
std::vector<Entry> longNameParts(const std::u16string& name, std::uint8_t checksum)
{
    // Byte offsets of the 13 UTF-16 units that a long-name entry carries, spread over three fields
    // around the attribute, checksum and cluster bytes.
    static constexpr std::array<std::size_t, 13> offsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Rounds up: a 32-character name needs (32 + 12) / 13 = 3 parts, and an empty name yields
    // none.
    const std::size_t parts = (name.size() + 12) / 13;
    std::vector<Entry> out;
    for (std::size_t p = parts; p >= 1; --p) {
        Entry e{};
        // Parts are emitted from the highest sequence down, and only that first-emitted part is
        // marked with 0x40.
        e[0] = static_cast<std::uint8_t>(p | (p == parts ? 0x40 : 0));
        e[11] = attr::kLongName;
        e[13] = checksum;
        for (std::size_t i = 0; i < 13; ++i) {
            const std::size_t at = (p - 1) * 13 + i;
            // The unit right after the name is a NUL and the rest are 0xFFFF; for 32 characters,
            // part 3 holds characters 26 to 31, a NUL at 32, and padding from 33 to 38.
            const char16_t c = at < name.size() ? name[at] : (at == name.size() ? u'\0' : u'\xFFFF');
            bytes::putLe16(e, offsets[i], c);
        }
        out.push_back(e);
    }
    return out;
}

std::vector<std::uint8_t> sectorOf(const std::vector<Entry>& entries)
{
    // Slots left unfilled stay zero, and entries beyond one sector's worth are dropped.
    std::vector<std::uint8_t> s(kSectorSize, 0);
    for (std::size_t i = 0; i < entries.size() && i < kEntriesPerSector; ++i)
        std::memcpy(s.data() + i * kEntrySize, entries[i].data(), kEntrySize);
    return s;
}

// The checksum covers the 11 name bytes of the short entry, which is what long-name parts must
// carry in byte 13 to count as belonging to it.
std::uint8_t checksumOf(const Entry& e) { return shortNameChecksum(std::span(e).first<11>()); }

}  // namespace

TEST(DateTimeText, FieldsWithTwoDigitsAndFourDigitYear)
{
    struct Case {
        std::uint16_t date, time;
        const char* text;
    };
    // The date packs year-minus-1980 above bit 9, the month above bit 5, and the day; the time
    // packs the hour above bit 11 and the minute above bit 5. So 44 gives 2024, and all-ones
    // fields give year 127 + 1980 = 2107, month 15 and hour 31.
    const Case cases[] = {
        {static_cast<std::uint16_t>((44 << 9) | (3 << 5) | 5), static_cast<std::uint16_t>((14 << 11) | (7 << 5) | 15),
         "05.03.2024 14:07"},
        {static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1), 0, "01.01.1980 00:00"},
        {0xFFFF, 0xFFFF, "31.15.2107 31:63"},  // nonsense fields still print in their two digits
        {0, 0, "00.00.1980 00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateTimeText(c.date, c.time), c.text);
    EXPECT_EQ(sizeText(1234567), "1234567 bytes");
}

TEST(ShortName, TrimmedWithDotOnlyForAnExtension)
{
    struct Case {
        const char name[12];
        std::uint8_t attributes;
        std::uint8_t caseFlags;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"README  TXT", attr::kFile, 0, "README.TXT"},
        {"NOEXT      ", attr::kFile, 0, "NOEXT"},
        {"A       B  ", attr::kFile, 0, "A.B"},
        {"DATA       ", attr::kFolder, 0, "DATA"},
        {"README  TXT", attr::kFile, 0x18, "readme.txt"},
        {"README  TXT", attr::kFile, 0x08, "readme.TXT"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Byte 12 holds the case flags; as the cases show, 0x08 lowers the base name and 0x10 the
        // extension.
        auto e = shortEntry(c.name, c.attributes);
        e[12] = c.caseFlags;
        EXPECT_EQ(shortNameText(e), c.text) << c.name;
    }
}

TEST(DirectoryParser, ReadsEntryFieldsAndSkipsFreeDeletedAndDotEntries)
{
    auto file = shortEntry("LOG     OVD", attr::kFile | attr::kReadOnly, 0x00012345, 70000);
    // 9 << 11 | 30 << 5 is 09:30 with zero seconds; the next line packs 43 + 1980 = 2023, month
    // 12, day 24.
    bytes::putLe16(file, 22, static_cast<std::uint16_t>((9 << 11) | (30 << 5)));
    bytes::putLe16(file, 24, static_cast<std::uint16_t>((43 << 9) | (12 << 5) | 24));
    auto deleted = shortEntry("GONE    TXT", attr::kFile);
    deleted[0] = kDeletedMark;
    auto deletedAlt = shortEntry("GONE2   TXT", attr::kFile);
    deletedAlt[0] = kDeletedMarkAlt;
    const auto dot = shortEntry(".          ", attr::kFolder, 9);
    const auto dotdot = shortEntry("..         ", attr::kFolder, 0);
    const Entry free{};
    const auto label = shortEntry("MY CARD    ", attr::kVolumeLabel);
    const auto folder = shortEntry("SUB        ", attr::kFolder, 77);

    DirectoryParser parser;
    // The all-zero entry at slot 4 does not stop the scan, since the file at slot 6 and the folder
    // after it must still come out; dot, dotdot, both deleted marks and the label are not listed
    // as entries.
    const auto s = parser.parse(sectorOf({dot, dotdot, deleted, label, free, deletedAlt, file, folder}), 4242);
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.volumeLabel, "MY CARD");
    const auto& f = s.entries[0];
    EXPECT_EQ(f.name(), "LOG.OVD");
    EXPECT_EQ(f.size, 70000u);
    EXPECT_EQ(f.firstCluster, 0x00012345u);
    EXPECT_EQ(f.attributes, attr::kFile | attr::kReadOnly);
    EXPECT_EQ(f.dateTime, "24.12.2023 09:30");
    EXPECT_EQ(f.sector, 4242u);
    // The index is the entry's slot within its sector, counting the skipped slots before it.
    EXPECT_EQ(f.index, 6);
    EXPECT_TRUE(f.isFile());
    EXPECT_EQ(f.raw, file);
    EXPECT_TRUE(s.entries[1].isFolder());
    EXPECT_EQ(s.entries[1].firstCluster, 77u);
}

TEST(DirectoryParser, LongNameAcrossSectorsInOrderAndChecked)
{
    const auto shortE = shortEntry("AVERYL~1TXT", attr::kFile, 5, 2);
    const std::u16string name = u"A very long file name indeed.txt";  // 32 characters: three parts
    auto parts = longNameParts(name, checksumOf(shortE));
    ASSERT_EQ(parts.size(), 3u);

    // Two parts end one sector, the third and the short entry start the next.
    std::vector<Entry> first(14, Entry{});
    for (auto& e : first)
        e = shortEntry("FILLER  BIN", attr::kFile);
    first.push_back(parts[0]);
    first.push_back(parts[1]);
    DirectoryParser parser;
    // 14 fillers plus two parts fill all 16 slots; the same parser is reused so the unfinished
    // name carries into the next sector's parse.
    EXPECT_EQ(parser.parse(sectorOf(first), 1).entries.size(), 14u);
    const auto s = parser.parse(sectorOf({parts[2], shortE}), 2);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].longName, "A very long file name indeed.txt");
    EXPECT_EQ(s.entries[0].shortName, "AVERYL~1.TXT");
}

TEST(DirectoryParser, BrokenLongNamesFallBackToTheShortName)
{
    const auto shortE = shortEntry("AVERYL~1TXT", attr::kFile, 5, 2);
    const std::u16string name = u"A very long file name indeed.txt";
    const auto good = longNameParts(name, checksumOf(shortE));
    const auto wrongSum = longNameParts(name, static_cast<std::uint8_t>(checksumOf(shortE) + 1));
    auto deletedPart = good;
    deletedPart[1][0] = kDeletedMark;
    // The middle part of another name (same length, another checksum).
    const auto other =
        longNameParts(u"Another name of just that size..", static_cast<std::uint8_t>(checksumOf(shortE) ^ 0x5A));

    const std::vector<std::vector<Entry>> cases{
        {wrongSum[0], wrongSum[1], wrongSum[2], shortE},  // parts of another entry
        {good[0], other[1], good[2], shortE},             // one part of another name spliced in
        {good[1], good[2], shortE},                       // first part (0x40) missing
        {good[0], good[2], good[1], shortE},              // out of order
        {good[0], good[1], shortE},                       // last part missing
        {deletedPart[0], deletedPart[1], deletedPart[2], shortE},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh parser per case, so no half-collected name leaks between cases.
        DirectoryParser parser;
        const auto s = parser.parse(sectorOf(cases[i]), 0);
        ASSERT_EQ(s.entries.size(), 1u) << i;
        EXPECT_EQ(s.entries[0].longName, "") << i;
        // With the long name rejected, name() falls back to the short name.
        EXPECT_EQ(s.entries[0].name(), "AVERYL~1.TXT") << i;
    }
}

// A part whose order byte carries no sequence number in 1..20 (0x20, 0x80
// and 0xA0 give sequence 0 once the name's last part came) belongs to no
// name: it drops what was collected and is never stored.
TEST(DirectoryParser, PartsWithoutAValidSequenceNumberAreRefused)
{
    const auto shortE = shortEntry("AVERYL~1TXT", attr::kFile, 5, 2);
    const std::u16string name = u"A very long file name indeed.txt";
    const auto good = longNameParts(name, checksumOf(shortE));
    // Every one of these order bytes is either out of 1..20 or has a stray 0x20 or 0x80 bit, and
    // each is tried in three positions.
    for (const std::uint8_t order : {0x00, 0x20, 0x80, 0xA0, 0x60, 0xC0, 0x15, 0x55, 0x23, 0x81, 0x61, 0x1F}) {
        auto stray = good[2];
        stray[0] = order;
        // After a whole name, in its middle, and as the name's first part.
        const std::vector<std::vector<Entry>> cases{
            {good[0], good[1], good[2], stray, shortE},
            {good[0], good[1], stray, good[2], shortE},
            {stray, good[1], good[2], shortE},
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            DirectoryParser parser;
            const auto s = parser.parse(sectorOf(cases[i]), 0);
            ASSERT_EQ(s.entries.size(), 1u) << int{order} << " " << i;
            EXPECT_EQ(s.entries[0].longName, "") << int{order} << " " << i;
        }
    }
    // The right sequence number with a stray bit (0x20, 0x80) is no part either.
    for (std::size_t p = 0; p < good.size(); ++p) {
        for (const std::uint8_t bit : {0x20, 0x80}) {
            auto parts = good;
            // Part p keeps its sequence number and 0x40 flag, but the extra bit makes it invalid,
            // so the whole name must be dropped.
            parts[p][0] = static_cast<std::uint8_t>(parts[p][0] | bit);
            parts.push_back(shortE);
            DirectoryParser parser;
            const auto s = parser.parse(sectorOf(parts), 0);
            ASSERT_EQ(s.entries.size(), 1u) << p << " " << int{bit};
            EXPECT_EQ(s.entries[0].longName, "") << p << " " << int{bit};
        }
    }
}

TEST(DirectoryParser, LongNamesDecodeToUtf8)
{
    const auto shortE = shortEntry("GR_E    TXT", attr::kFile);
    // The emoji outside the Basic Multilingual Plane is a surrogate pair in a UTF-16 literal, so
    // the name is 14 units and needs two parts; the decoder must join the pair into one four-byte
    // UTF-8 sequence.
    const std::u16string name = u"Gr\u00F6\u00DFe \u6587 \U0001F600.txt";
    DirectoryParser parser;
    auto entries = longNameParts(name, checksumOf(shortE));
    entries.push_back(shortE);
    const auto s = parser.parse(sectorOf(entries), 0);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].longName, "Gr\xC3\xB6\xC3\x9F"
                                     "e \xE6\x96\x87 \xF0\x9F\x98\x80.txt");
}

TEST(DirectoryParser, ShortBlocksYieldOnlyWholeEntries)
{
    const auto a = shortEntry("A       TXT", attr::kFile);
    const auto b = shortEntry("B       TXT", attr::kFile);
    auto bytes = sectorOf({a, b});
    DirectoryParser parser;
    // 63 bytes hold one whole 32-byte entry plus a fragment that is ignored; 5 bytes hold none.
    EXPECT_EQ(parser.parse(std::span(bytes).first(63), 0).entries.size(), 1u);
    EXPECT_EQ(parser.parse(std::span(bytes).first(5), 0).entries.size(), 0u);
    bytes.resize(2000, 0);  // longer than a sector: only sixteen entries count
    // Entry 16 begins at byte 512, past the first sector, so it is not counted and only a and b
    // remain.
    std::memcpy(bytes.data() + 16 * kEntrySize, a.data(), kEntrySize);
    EXPECT_EQ(parser.parse(bytes, 0).entries.size(), 2u);
}

TEST(VolumeInfo, WireAndHostOrder)
{
    VolumeInfo info;
    info.bytesPerSector = 512;
    info.sectorsPerCluster = 8;
    info.reservedSectors = 0x0120;
    info.numberOfFats = 2;
    info.label = "MYCARD";
    info.sectorsPerFat = 0x00012345;
    info.rootCluster = 2;
    const auto wire = encodeVolumeInfo(info, ByteOrder::Wire);
    // The wire order is big-endian: bytesPerSector sits in bytes 0-1, reservedSectors in 3-4, the
    // label space-padded to 11 bytes at 16, and sectorsPerFat in 35-38.
    EXPECT_EQ(wire[0], 0x02);  // 512, most significant byte first
    EXPECT_EQ(wire[1], 0x00);
    EXPECT_EQ(wire[3], 0x01);
    EXPECT_EQ(wire[4], 0x20);
    EXPECT_EQ((std::vector<std::uint8_t>(wire.begin() + 35, wire.begin() + 39)),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x23, 0x45}));
    EXPECT_EQ(std::string(wire.begin() + 16, wire.begin() + 27), "MYCARD     ");

    const auto host = hostRecordFromWire(wire);
    EXPECT_EQ(host, encodeVolumeInfo(info, ByteOrder::Host));
    for (const auto& [bytes, order] : {std::pair{wire, ByteOrder::Wire}, std::pair{host, ByteOrder::Host}}) {
        const auto parsed = parseVolumeInfo(bytes, order);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->bytesPerSector, 512);
        EXPECT_EQ(parsed->reservedSectors, 0x0120);
        EXPECT_EQ(parsed->sectorsPerFat, 0x00012345u);
        EXPECT_EQ(parsed->label, "MYCARD");
        // The first data sector is reserved + numberOfFats * sectorsPerFat.
        EXPECT_EQ(parsed->firstDataSector(), 2u * 0x00012345u + 0x0120u);
    }
    // A 42-byte prefix is too short to be a record in either order.
    EXPECT_FALSE(parseVolumeInfo(std::span(wire).first(42), ByteOrder::Wire));
}

TEST(VolumeInfo, GeometryRejectsWhatIsNoVolumeAndBoundsClusters)
{
    VolumeInfo good;
    good.bytesPerSector = 512;
    good.sectorsPerCluster = 1;
    good.reservedSectors = 32;
    good.numberOfFats = 2;
    good.sectorsPerFat = 616;
    good.rootCluster = 2;
    const auto g = geometryOf(good);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->firstDataSector, 32u + 2 * 616);
    // One 512-byte FAT sector holds 128 four-byte entries, so 616 sectors cover clusters 0 to
    // 78847.
    EXPECT_EQ(g->maxCluster, 616u * 128 - 1);  // what the FAT has entries for
    EXPECT_EQ(g->firstSectorOf(2), g->firstDataSector);
    // With one sector per cluster and data starting at cluster 2, five sectors past the start is
    // cluster 7.
    EXPECT_EQ(g->clusterOfSector(g->firstDataSector + 5), 7u);
    EXPECT_FALSE(g->clusterOfSector(g->firstDataSector - 1));

    auto with = [&](auto change) {
        VolumeInfo v = good;
        change(v);
        return geometryOf(v);
    };
    // These are refused: a sector size other than 512, a zero or non-power-of-two cluster size,
    // zero FATs or zero FAT sectors, and a root cluster below 2 or past maxCluster.
    EXPECT_FALSE(with([](VolumeInfo& v) { v.bytesPerSector = 4096; }));
    EXPECT_FALSE(with([](VolumeInfo& v) { v.sectorsPerCluster = 3; }));
    EXPECT_FALSE(with([](VolumeInfo& v) { v.sectorsPerCluster = 0; }));
    EXPECT_FALSE(with([](VolumeInfo& v) { v.numberOfFats = 0; }));
    EXPECT_FALSE(with([](VolumeInfo& v) { v.sectorsPerFat = 0; }));
    EXPECT_FALSE(with([](VolumeInfo& v) { v.rootCluster = 1; }));
    EXPECT_FALSE(with([](VolumeInfo& v) { v.rootCluster = 616 * 128; }));
    EXPECT_FALSE(with([](VolumeInfo& v) {
        // 255 * 0xFFFFFFFF overflows 32 bits, so no first data sector can be expressed.
        v.numberOfFats = 255;
        v.sectorsPerFat = 0xFFFFFFFF;
    }));  // no 32-bit first data sector

    // A huge FAT on a large cluster size: every sector of every cluster the
    // geometry admits has a 32-bit number.
    const auto huge = with([](VolumeInfo& v) {
        v.numberOfFats = 1;
        v.sectorsPerFat = 0x7FFFFFFF;
        v.sectorsPerCluster = 128;
    });
    // 0x7FFFFFFF * 128 FAT entries exceed what FAT32 allows, so maxCluster must be capped, and the
    // last sector of the last cluster must still fit in 32 bits.
    ASSERT_TRUE(huge);
    EXPECT_LE(huge->maxCluster, kMaxFat32Cluster);
    EXPECT_LE(std::uint64_t{huge->firstSectorOf(huge->maxCluster)} + 127, 0xFFFFFFFFull);
}

TEST(VolumeInfo, OnlyAFullReplyWithEcho45CarriesTheRecord)
{
    VolumeInfo info;
    info.bytesPerSector = 512;
    info.rootCluster = 2;
    const auto record = encodeVolumeInfo(info, ByteOrder::Wire);
    // The reply starts with 46 and the echo byte, then the record, then one trailing byte; a
    // 44-byte prefix or a different second byte yields nothing.
    std::vector<std::uint8_t> reply{46, kVolumeInfoEcho};
    reply.insert(reply.end(), record.begin(), record.end());
    reply.push_back(0);
    ASSERT_TRUE(volumeInfoFromReply(reply));
    EXPECT_EQ(volumeInfoFromReply(reply)->rootCluster, 2u);
    EXPECT_FALSE(volumeInfoFromReply(std::span(reply).first(44)));
    reply[1] = 0xB0;
    EXPECT_FALSE(volumeInfoFromReply(reply));
}

TEST(LocalFileName, HostileNamesBecomeOnePathComponent)
{
    // Path separators and control characters become underscores, and names that are empty or only
    // dots become a single underscore; UTF-8 bytes pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"log.ovd", "log.ovd"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b", "a_b"},
        {"tab\there", "tab_here"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e"},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(localFileName(name), safe) << name;
}
