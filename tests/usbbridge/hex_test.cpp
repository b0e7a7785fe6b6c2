// Intel HEX parsing: files made by objcopy and srec_cat from known binaries
// must give back the binary; hand-written files cover the corner cases.
#include "intel_hex.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fx2_download.hpp"

using namespace corax::usb;
namespace fs = std::filesystem;

namespace {

// Makes a uniquely named directory under the system temp path, with mkdtemp filling in the XXXXXX
// in place. The directory is removed with all its contents when the object is destroyed.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "usbhex-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The seeded generator makes each case's binary reproducible, and each draw is cut to its low 8
// bits.
std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// On a parse error this records a non-fatal failure with the reported line and message. It then
// returns an empty image so the test can go on.
HexImage parsedOk(std::string_view text)
{
    auto result = parseIntelHex(text);
    EXPECT_TRUE(result.image) << "line " << result.error.line << ": " << result.error.message;
    return result.image ? std::move(*result.image) : HexImage{};
}

// Checks that the binary sits at offset `at` and that dataBytes counts exactly its bytes. Segment
// lengths must also add up to the binary size, so no byte is counted twice or left out.
void expectImageHolds(const HexImage& image, std::uint32_t at, const std::vector<std::uint8_t>& binary)
{
    ASSERT_LE(at + binary.size(), image.memory.size());
    EXPECT_TRUE(std::equal(binary.begin(), binary.end(), image.memory.begin() + at));
    EXPECT_EQ(image.dataBytes, binary.size());
    // The segments cover the binary exactly, each within the limits.
    std::size_t covered = 0;
    for (const auto& segment : image.segments) {
        EXPECT_LE(segment.length, kMaxSegmentLength);
        // A segment may end at kExternalMemoryStart but must not start below it and run past it.
        EXPECT_FALSE(segment.address < kExternalMemoryStart && segment.address + segment.length > kExternalMemoryStart)
            << "segment at " << segment.address << " crosses 0x2000";
        covered += segment.length;
    }
    EXPECT_EQ(covered, binary.size());
}

struct ToolCase {
    const char* name;
    std::uint32_t address;
    std::size_t size;
    std::string command;  // {in} {out} {addr} are replaced
};

// Each key is replaced until none is left, with the search restarting from the front after every
// replacement.
std::string expand(std::string command, const fs::path& in, const fs::path& out, std::uint32_t address)
{
    auto replace = [&](const std::string& key, const std::string& value) {
        for (auto at = command.find(key); at != std::string::npos; at = command.find(key))
            command.replace(at, key.size(), value);
    };
    replace("{in}", in.string());
    replace("{out}", out.string());
    replace("{addr}", std::to_string(address));
    return command;
}

}  // namespace

// Converts seeded random binaries with the external objcopy and srec_cat tools, which must be on
// the PATH. A nonzero exit fails the case. The in and out files are reused and overwritten by
// every case.
TEST(IntelHex, FilesFromObjcopyAndSrecCatGiveBackTheBinary)
{
    const std::vector<ToolCase> cases{
        {"objcopy below 0x2000", 0x0000, 3000, "objcopy -I binary -O ihex --change-addresses={addr} {in} {out}"},
        {"objcopy across 0x2000", 0x1F00, 9000, "objcopy -I binary -O ihex --change-addresses={addr} {in} {out}"},
        {"srec_cat across 0x2000", 0x1800, 12000, "srec_cat {in} -binary -offset {addr} -o {out} -intel"},
        {"srec_cat 255-byte records", 0x0100, 7000,
         "srec_cat {in} -binary -offset {addr} -o {out} -intel -output_block_size=255"},
        {"srec_cat starting at 0x2000", 0x2000, 5000, "srec_cat {in} -binary -offset {addr} -o {out} -intel"},
    };
    TempDir dir;
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto binary = randomBytes(c.size, seed++);
        const auto in = dir.path() / "in.bin";
        const auto out = dir.path() / "out.hex";
        writeBytes(in, binary);
        ASSERT_EQ(std::system(expand(c.command, in, out, c.address).c_str()), 0);
        const auto image = parsedOk(readText(out));
        expectImageHolds(image, c.address, binary);
        // The loader is needed only when the binary runs past 0x2000. For example, 0x1F00 + 9000 =
        // 0x4228 needs it, while 0x0000 + 3000 does not.
        EXPECT_EQ(image.needsLoader(), c.address + c.size > kExternalMemoryStart);
    }
}

TEST(IntelHex, AdjacentRecordsJoinAndGapsStartNewSegments)
{
    // The records at 0x0000 and 0x0010 touch and join into 32 bytes. Nothing fills 0x0020–0x002F,
    // so the record at 0x0030 opens a second segment.
    const auto image = parsedOk(":10000000000102030405060708090A0B0C0D0E0F78\n"
                                ":10001000101112131415161718191A1B1C1D1E1F68\n"
                                ":10003000303132333435363738393A3B3C3D3E3F48\n"
                                ":00000001FF\n");
    EXPECT_EQ(image.segments, (std::vector<HexSegment>{{0x0000, 32}, {0x0030, 16}}));
    EXPECT_EQ(image.dataBytes, 48u);
    EXPECT_FALSE(image.needsLoader());
}

TEST(IntelHex, SegmentClosesAt4096Bytes)
{
    // 257 contiguous 16-byte records: one full segment and one of 16 bytes.
    std::string text;
    for (unsigned i = 0; i < 257; ++i) {
        const unsigned address = 0x0100 + i * 16;
        // The checksum sums the count, both address bytes and the zero type, then the data bytes.
        // The two's complement of the low byte is written last.
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        char line[64];
        std::snprintf(line, sizeof line, ":10%04X00", address);
        text += line;
        for (unsigned b = 0; b < 16; ++b) {
            std::snprintf(line, sizeof line, "%02X", (i + b) & 0xFF);
            text += line;
            sum += (i + b) & 0xFF;
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    text += ":00000001FF\n";
    const auto image = parsedOk(text);
    // 256 records make 4096 bytes ending at 0x1100, which closes the first segment. The 257th
    // record starts a new one.
    EXPECT_EQ(image.segments, (std::vector<HexSegment>{{0x0100, 4096}, {0x1100, 16}}));
}

TEST(IntelHex, RecordAt0x2000NeedsTheLoaderAndNeverJoinsInternalMemory)
{
    const auto image = parsedOk(":101FF000000102030405060708090A0B0C0D0E0F69\n"
                                ":10200000101112131415161718191A1B1C1D1E1F58\n"
                                ":00000001FF\n");
    // The first record ends exactly at 0x2000, yet the record there still starts its own segment.
    EXPECT_EQ(image.segments, (std::vector<HexSegment>{{0x1FF0, 16}, {0x2000, 16}}));
    EXPECT_TRUE(image.needsLoader());
    // 0x10 is the first data byte of the record at 0x2000.
    EXPECT_EQ(image.memory[0x2000], 0x10);
}

TEST(IntelHex, SpacedLayoutIsReadByColumn)
{
    // ": LL AAAA TT <data>CC", chosen by the space in the second column.
    const auto image = parsedOk(": 04 0010 00 DEADBEEF B4\n"
                                ": 00 0000 01 FF\n");
    EXPECT_EQ(image.segments, (std::vector<HexSegment>{{0x0010, 4}}));
    EXPECT_EQ(image.memory[0x0010], 0xDE);
    EXPECT_EQ(image.memory[0x0013], 0xEF);
    // Forcing the spaced layout on a compact file must fail rather than fall back.
    const auto forced = parseIntelHex(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", HexLayout::Spaced);
    EXPECT_FALSE(forced.image);
}

TEST(IntelHex, AddressRecordsAreAppliedOrRefused)
{
    // Type 02 moves by 16 x value, a zero type 04 changes nothing, types 03 and 05 carry no data.
    const auto image = parsedOk(":020000040000FA\n"
                                ":020000020010EC\n"
                                ":0100000055AA\n"
                                ":0400000500000000F7\n"
                                ":0400000300000000F9\n"
                                ":00000001FF\n");
    EXPECT_EQ(image.segments, (std::vector<HexSegment>{{0x0100, 1}}));
    EXPECT_EQ(image.memory[0x0100], 0x55);
}

TEST(IntelHex, BadFilesAreRefusedWithTheirLineNumber)
{
    struct Case {
        const char* name;
        const char* text;
        std::size_t line;
        const char* words;
    };
    const std::vector<Case> cases{
        {"first line without colon", "10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", 1, "':'"},
        {"empty line", ":0100000055AA\n\n:00000001FF\n", 2, "':'"},
        {"no end record", ":0100000055AA\n:010001006698\n", 3, "end-of-file"},
        {"no end record at all", ":0100000055AA\n", 2, "end-of-file"},
        {"checksum", ":0100000055AA\n:0100010066FF\n:00000001FF\n", 2, "checksum is FF, expected 98"},
        {"short data", ":04000000AABB\n:00000001FF\n", 1, "holds 2"},
        {"not hexadecimal", ":0G00000055AA\n:00000001FF\n", 1, "hexadecimal"},
        {"trailing text", ":0100000055AAXX\n:00000001FF\n", 1, "after the checksum"},
        {"linear address above 64 KB", ":020000040001F9\n:0100000055AA\n:00000001FF\n", 1, "64 KB"},
        {"data past 0xFFFF", ":02FFFF00556645\n:00000001FF\n", 1, "64 KB"},
        {"unknown type", ":0100000655A4\n:00000001FF\n", 1, "type 06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parseIntelHex(c.text);
        ASSERT_FALSE(result.image);
        EXPECT_EQ(result.error.line, c.line) << result.error.message;
        EXPECT_NE(result.error.message.find(c.words), std::string::npos) << result.error.message;
    }
}

TEST(IntelHex, DataEndingExactlyAt0xFFFFIsTaken)
{
    // One byte at 0xFFFF ends exactly at the 64 KB limit, so it is accepted, unlike the two-byte
    // record in the bad-file cases.
    const auto image = parsedOk(":01FFFF0055AC\n:00000001FF\n");
    EXPECT_EQ(image.segments, (std::vector<HexSegment>{{0xFFFF, 1}}));
    EXPECT_EQ(image.memory[0xFFFF], 0x55);
}

TEST(IntelHex, NothingAfterTheEndRecordIsRead)
{
    // CRLF line ends are accepted, and the text after the end record is never parsed.
    const auto image = parsedOk(":0100000055AA\r\n:00000001FF\r\nanything at all\n");
    EXPECT_EQ(image.dataBytes, 1u);
}

TEST(LoaderImages, BothFamiliesFitInternalMemoryAndCarryTheSignature)
{
    const std::string signature = "CORAX-A3-LOADER";
    // needsLoader being false shows that each built-in loader fits below external memory. The
    // signature search checks its bytes are present somewhere in the image.
    for (const auto kind : {LoaderKind::Fx2, LoaderKind::An21xx}) {
        const HexImage& image = loaderImage(kind);
        EXPECT_FALSE(image.needsLoader());
        EXPECT_GT(image.dataBytes, 0u);
        EXPECT_NE(std::search(image.memory.begin(), image.memory.end(), signature.begin(), signature.end()),
                  image.memory.end());
    }
    // The two families must have different images.
    EXPECT_NE(loaderImage(LoaderKind::Fx2).memory, loaderImage(LoaderKind::An21xx).memory);
}
