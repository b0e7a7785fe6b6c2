// The firmware file reader: section flags, lengths, trailer fields and the
// rules that make a file valid, on whole files built byte by byte.
#include <gtest/gtest.h>

#include "firmware_builder.hpp"
#include "reprogramming/firmware_file.hpp"

namespace corax::devhub::testing {
namespace {

using namespace reprogramming;

// One case of the section-flags byte: `accepted` must match both `acceptedSectionFlags` and
// `valid()`, and `headerLength` is only checked when the case is accepted.
struct FlagsRow {
    std::uint8_t flags;
    bool accepted;
    std::uint32_t headerLength;  // when accepted
};

TEST(FirmwareFile, SectionFlagsDecideLayoutAndValidity)
{
    // Only 1, 2, 3, 6 and 7 are accepted. Flags with both bit 0 and bit 1 set (3 and 7) give a
    // 13-byte header; the other accepted values give 9.
    const FlagsRow rows[] = {{0, false, 0}, {1, true, 9},     {2, true, 9},    {3, true, 13},
                             {4, false, 0}, {5, false, 0},    {6, true, 9},    {7, true, 13},
                             {8, false, 0}, {0x83, false, 0}, {0xFF, false, 0}};
    for (const auto& row : rows) {
        // The flags are widened to int so the trace prints a number rather than a `uint8_t`
        // character.
        SCOPED_TRACE(int{row.flags});
        FirmwareSpec spec;
        spec.flags = row.flags;
        // The three image lengths (37, 11 and 5) all differ, so the offset sums below show exactly
        // which images were counted.
        spec.main = pattern(37, 1);
        spec.secondary = pattern(11, 2);
        spec.extra = pattern(5, 3);
        const auto file = buildFirmware(spec);
        const FirmwareInfo info = inspectFirmwareBytes(file);
        // The flags byte is stored as read even when the reader rejects it.
        EXPECT_EQ(info.sectionFlags, row.flags);  // kept whatever its value
        EXPECT_EQ(acceptedSectionFlags(row.flags), row.accepted);
        EXPECT_EQ(info.valid(), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(headerLength(row.flags), row.headerLength);
            EXPECT_EQ(info.versionField(), "L1200 test");
            EXPECT_EQ(info.date, "2026-12-13 06:30");
            // The developer field comes back with eleven leading spaces before the name.
            EXPECT_EQ(info.developer, "           Lena");
            // The trailer sits behind the images the flags announce; the network
            // transfer starts after the main image.
            const bool main = row.flags & 1;
            const bool secondary = row.flags & 2;
            // Worked example: flags 3 gives 13 + 37 + 11 = 61; flags 6 (bit 1 only) gives 9 + 0 +
            // 11 = 20; flags 1 gives 9 + 37 = 46.
            EXPECT_EQ(trailerOffset(info.header), row.headerLength + (main ? 37 : 0) + (secondary ? 11 : 0));
            // For flags 3 this is 13 + 37 = 50. For flags 2 it is just the 9-byte header, because
            // no main image is announced.
            EXPECT_EQ(networkSendOffset(info.header), row.headerLength + (main ? 37 : 0));
        } else {
            EXPECT_EQ(info.versionField(), "INVALID FIRMWARE");
            // A rejected flags value yields no trailer offset at all, not an offset of zero.
            EXPECT_FALSE(trailerOffset(info.header));
        }
    }
}

TEST(FirmwareFile, VersionAndDeveloperRules)
{
    struct Row {
        std::string version;
        std::string developer;
        std::string shownVersion;
        std::string shownDeveloper;
    };
    // Only versions starting with an upper-case D, C or L are accepted. A rejected version also
    // blanks the developer. In the last row the 20-character version is kept whole, and only 30 of
    // the 31 developer characters come back.
    const Row rows[] = {
        {"D100", "Lee", "D100", "           Lee"},
        {"C2", "Mia", "C2", "           Mia"},
        {"L1200", "Sam", "L1200", "           Sam"},
        {"X1200", "Tom", "INVALID FIRMWARE", ""},
        {"d100", "lee", "INVALID FIRMWARE", ""},  // case matters
        {"", "", "INVALID FIRMWARE", ""},
        // A version filling all 20 characters has no NUL to end it.
        {"L2345678901234567890", "S234567890123456789012345678901", "L2345678901234567890",
         "           S23456789012345678901234567890"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        FirmwareSpec spec;
        spec.version = row.version;
        spec.developer = row.developer;
        const FirmwareInfo info = inspectFirmwareBytes(buildFirmware(spec));
        EXPECT_EQ(info.versionField(), row.shownVersion);
        EXPECT_EQ(info.valid(), row.shownVersion != "INVALID FIRMWARE");
        EXPECT_EQ(info.developer, row.shownDeveloper);
        // The date is read whether or not the version passes.
        EXPECT_EQ(info.date, "2026-12-13 06:30");
    }
}

TEST(FirmwareFile, DamagedFilesNeverReadAsValid)
{
    FirmwareSpec spec;
    spec.main = pattern(200, 4);
    spec.secondary = pattern(50, 5);
    // With the default flags the header is 13 bytes, so the trailer starts at 13 + 200 + 50 = 263.
    const auto whole = buildFirmware(spec);
    ASSERT_TRUE(inspectFirmwareBytes(whole).valid());

    // Cut anywhere before the trailer's first byte: the version is gone.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{12}, std::size_t{100}, std::size_t{13 + 250}}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(inspectFirmwareBytes(std::span(whole).first(cut)).valid());
    }
    // Lengths that point beyond the file, including sums past 4 GiB.
    auto huge = whole;
    // The main length (bytes 5–8) and the secondary length (bytes 9–12) are both set to
    // 0xFFFFFFFF.
    huge[5] = huge[6] = huge[7] = huge[8] = 0xFF;
    huge[9] = huge[10] = huge[11] = huge[12] = 0xFF;
    const FirmwareInfo info = inspectFirmwareBytes(huge);
    EXPECT_FALSE(info.valid());
    // The offset is summed in 64 bits: 13 + 4294967295 + 4294967295 = 8589934603. This does not
    // wrap to a small value inside the file.
    EXPECT_EQ(trailerOffset(info.header), std::uint64_t{13} + 0xFFFFFFFFULL + 0xFFFFFFFFULL);
}

TEST(FirmwareFile, ReadFromDiskAgreesWithBytes)
{
    TempFolder folder("file");
    FirmwareSpec spec;
    // Flags 7 announce all images and use the 13-byte header.
    spec.flags = 7;
    // All four stamp bytes differ, so a byte-order mix-up in `readStamp` would change the value.
    spec.stamp = 0xA1B2C3D4;
    spec.main = pattern(300, 6);
    spec.secondary = pattern(20, 7);
    spec.extra = pattern(9, 8);
    const auto bytes = buildFirmware(spec);
    writeFile(folder.path / "KA3_test.frm", bytes);
    const FirmwareInfo info = readFirmwareFile(folder.path / "KA3_test.frm");
    EXPECT_TRUE(info.opened);
    EXPECT_TRUE(info.valid());
    EXPECT_EQ(info.header.stamp, 0xA1B2C3D4U);
    EXPECT_EQ(info.header.mainLength, 300U);
    EXPECT_EQ(info.header.secondaryLength, 20U);
    EXPECT_EQ(info.version, "L1200 test");
    EXPECT_EQ(readStamp(folder.path / "KA3_test.frm"), 0xA1B2C3D4U);

    // The 320 bytes cover the 313 bytes of header and main image plus 7 of the 20 secondary bytes.
    // The file opens, but the trailer is out of reach.
    writeFile(folder.path / "cut.frm", Bytes(bytes.begin(), bytes.begin() + 320));
    const FirmwareInfo cut = readFirmwareFile(folder.path / "cut.frm");
    EXPECT_TRUE(cut.opened);
    EXPECT_FALSE(cut.valid());
    EXPECT_EQ(cut.versionField(), "INVALID FIRMWARE");

    EXPECT_FALSE(readFirmwareFile(folder.path / "missing.frm").opened);
    // A directory path counts as not opened, just like a missing file.
    EXPECT_FALSE(readFirmwareFile(folder.path).opened);
    // A missing file yields no stamp.
    EXPECT_FALSE(readStamp(folder.path / "missing.frm"));
}

}  // namespace
}  // namespace corax::devhub::testing
