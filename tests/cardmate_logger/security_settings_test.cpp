// The security settings record against files written byte by byte here, so
// the layout is checked independently of the encoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/security_settings.hpp"
#include "common/test_folder.hpp"

namespace corax::cardmate {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test gets an empty folder of its own, which is removed afterwards.
class SecurityFiles : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = corax::testing::testFolderPath("cardmate-security");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static void write(const fs::path& path, const Bytes& bytes)
    {
        // Writes the exact bytes, with no text-mode conversion.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file back as bytes.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    // A stored record: texts given plain, stored as they are (version 1) or
    // through `scramble` (version 2).
    static Bytes stored(std::uint8_t version, std::uint8_t enabled, std::uint16_t port, const std::string& textA,
                        const std::string& textG)
    {
        // Layout: textA at 2 (255 bytes); numberB at 257; textC, textD and textE at 259, 309 and
        // 359 (50 bytes each); byteF at 409; textG at 410 (255 bytes); numberH at 665; the port at
        // 667; numberJ at 669. Every two-byte value is stored low byte first.
        Bytes out(SecurityRecord::kSize, 0);
        out[0] = version;
        out[1] = enabled;
        std::copy(textA.begin(), textA.end(), out.begin() + 2);
        // 0x34 then 0x12 reads back as 0x1234, as the load test expects.
        out[257] = 0x34;  // B
        out[258] = 0x12;
        out[259] = 'c';
        out[309] = 'd';
        out[359] = 'e';
        out[409] = 0xF0;  // F
        std::copy(textG.begin(), textG.end(), out.begin() + 410);
        out[665] = 0x02;  // H
        out[666] = 0x01;
        // The port is stored low byte first: 4242 is 0x1092, so the bytes are 0x92 then 0x10.
        out[667] = static_cast<std::uint8_t>(port & 0xFF);
        out[668] = static_cast<std::uint8_t>(port >> 8);
        out[669] = 0xCD;  // J
        out[670] = 0xAB;
        // Only the five text fields are scrambled. The numbers and the two header bytes stay as
        // written.
        if (version != 1) {
            for (auto [at, width] : {std::pair{2, 255}, {259, 50}, {309, 50}, {359, 50}, {410, 255}}) {
                scrambleText(std::span(out).subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(width)));
            }
        }
        return out;
    }

    static std::string text(std::span<const std::uint8_t> field)
    {
        // The text up to the first zero, or the whole field if there is no zero.
        return std::string(field.begin(), std::find(field.begin(), field.end(), 0));
    }
};

TEST_F(SecurityFiles, NoFileGivesTheDefaultPortInBothForms)
{
    SecuritySettings settings(dir);
    EXPECT_FALSE(settings.securityEnabled());
    EXPECT_EQ(settings.linkPort(), 1433);
    EXPECT_EQ(linkPortDigits(settings.linkPort()), "1433");
    // 1433 is 0x0599, so low byte first gives 0x99 then 0x05.
    EXPECT_EQ(linkPortBytes(settings.linkPort()), (std::array<std::uint8_t, 2>{0x99, 0x05}));
    EXPECT_EQ(settings.loadSecuritySettings(), SecuritySettings::Load::Missing);
    // Reading the settings creates no file.
    EXPECT_FALSE(fs::exists(dir / "Trakwell.ssf"));
}

TEST_F(SecurityFiles, PortFollowsTheEnabledByteOfTheNamedFile)
{
    struct Case {
        const char* name;
        Bytes file;
        std::uint16_t port;
    };
    // The stored port is used only when byte 1 is set, and disabled gives 1433 whatever is stored.
    // Port 0 and 65535 are taken just as stored.
    const Case cases[] = {
        {"version 2 enabled", stored(2, 1, 4242, "a", "g"), 4242},
        {"version 2 disabled", stored(2, 0, 4242, "a", "g"), 1433},
        {"enabled, port 0", stored(2, 1, 0, "a", "g"), 0},
        {"enabled, highest port", stored(2, 1, 65535, "a", "g"), 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not at the default place: found through VantorSettings.ini only.
        write(dir / "other.ssf", c.file);
        // The ini names the file by its full path.
        writeText(dir / "VantorSettings.ini", "[OPTIONS]\nCurrentSecurityFile=" + (dir / "other.ssf").string() + "\n");
        SecuritySettings settings(dir);
        EXPECT_EQ(settings.linkPort(), c.port);
    }
    // An empty key means the default file.
    writeText(dir / "VantorSettings.ini", "[OPTIONS]\nCurrentSecurityFile=\n");
    write(dir / "Trakwell.ssf", stored(2, 1, 2001, "a", "g"));
    EXPECT_EQ(SecuritySettings(dir).linkPort(), 2001);
}

TEST_F(SecurityFiles, VersionTwoFileLoadsWithPlainTextsAndEveryField)
{
    write(dir / "Trakwell.ssf", stored(2, 1, 5000, "server-name", "password"));
    SecuritySettings settings(dir);
    ASSERT_EQ(settings.loadSecuritySettings(), SecuritySettings::Load::Loaded);
    const auto& r = settings.record();
    EXPECT_EQ(text(r.textA), "server-name");
    EXPECT_EQ(text(r.textC), "c");
    EXPECT_EQ(text(r.textD), "d");
    EXPECT_EQ(text(r.textE), "e");
    EXPECT_EQ(text(r.textG), "password");
    EXPECT_EQ(r.numberB, 0x1234);
    EXPECT_EQ(r.byteF, 0xF0);
    EXPECT_EQ(r.numberH, 0x0102);
    EXPECT_EQ(r.linkPort, 5000);
    EXPECT_EQ(r.numberJ, 0xABCD);
}

TEST_F(SecurityFiles, VersionOneFileIsUpgradedInOneStepAndOwnerOnly)
{
    const auto file = dir / "Trakwell.ssf";
    write(file, stored(1, 0, 3000, "plain-text", "other"));
    ::chmod(file.c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    SecuritySettings settings(dir);
    EXPECT_EQ(settings.loadSecuritySettings(), SecuritySettings::Load::Upgraded);
    // Now a version-2 file, enabled, its texts scrambled, every other byte kept.
    EXPECT_EQ(read(file), stored(2, 1, 3000, "plain-text", "other"));
    // On disk the first text byte is scrambled, while the record holds it plain.
    EXPECT_NE(read(file)[2], 'p');
    EXPECT_EQ(text(settings.record().textA), "plain-text");
    EXPECT_EQ(settings.linkPort(), 3000);

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file, not rewritten in place";
    EXPECT_EQ(after.st_mode & 0777, 0600U);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(SecurityFiles, ShortFileIsRefusedAndTheRecordKept)
{
    const auto file = dir / "Trakwell.ssf";
    write(file, stored(2, 1, 4000, "first", "g"));
    SecuritySettings settings(dir);
    ASSERT_EQ(settings.loadSecuritySettings(), SecuritySettings::Load::Loaded);
    const SecurityRecord kept = settings.record();

    // Sizes from empty up to one byte short of kSize, each of which is refused.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{667}, SecurityRecord::kSize - 1}) {
        SCOPED_TRACE(size);
        // Version 1, so a file wrongly accepted would also be upgraded, which the read-back check
        // rules out.
        Bytes cut = stored(1, 0, 9999, "second", "h");
        cut.resize(size);
        write(file, cut);
        EXPECT_EQ(settings.loadSecuritySettings(), SecuritySettings::Load::Refused);
        EXPECT_EQ(settings.record(), kept);
        EXPECT_EQ(read(file), cut) << "a refused file is not upgraded";
        // After a refusal, security counts as off and the default port returns, even though the
        // kept record was enabled with port 4000.
        EXPECT_FALSE(settings.securityEnabled());
        EXPECT_EQ(settings.linkPort(), 1433);
    }
}

TEST_F(SecurityFiles, SavingTwiceKeepsTheTextsScrambledOnce)
{
    SecuritySettings settings(dir);
    const std::string a = "host.example";
    std::copy(a.begin(), a.end(), settings.record().textA.begin());
    settings.record().linkPort = 7000;
    ASSERT_TRUE(settings.saveSecuritySettings());
    const Bytes first = read(dir / "Trakwell.ssf");
    // A second save writes the same bytes, so the texts on disk are scrambled exactly once.
    ASSERT_TRUE(settings.saveSecuritySettings());
    EXPECT_EQ(read(dir / "Trakwell.ssf"), first);
    // The expected field is the text, padded with zeros to 255 bytes and scrambled once.
    Bytes storedA(a.begin(), a.end());
    storedA.resize(255);
    scrambleText(storedA);
    EXPECT_EQ(Bytes(first.begin() + 2, first.begin() + 257), storedA);

    SecuritySettings again(dir);
    ASSERT_EQ(again.loadSecuritySettings(), SecuritySettings::Load::Loaded);
    EXPECT_EQ(text(again.record().textA), a);
    EXPECT_EQ(again.record().linkPort, 7000);
    // Saving leaves the file readable and writable by its owner only.
    EXPECT_EQ(fs::status(dir / "Trakwell.ssf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SecurityFiles, FileThatCannotBeReadIsAnError)
{
    // Something at the path that is no readable file: an error for the
    // caller, not silently the default port.
    fs::create_directories(dir / "Trakwell.ssf");
    SecuritySettings settings(dir);
    EXPECT_THROW(settings.loadSecuritySettings(), SecurityFileError);
    // linkPort() reads the file as well, so it throws too.
    EXPECT_THROW(settings.linkPort(), SecurityFileError);
}

TEST_F(SecurityFiles, ManufacturingModeFromVantorIni)
{
    // With no Vantor.ini, manufacturing mode is off.
    EXPECT_FALSE(manufacturingMode(dir));
    // Only the value 1 under [OPTIONS] turns it on, and the section and key match in any case.
    const std::pair<const char*, bool> cases[] = {
        {"[OPTIONS]\nManufacturingInfo=1\n", true},
        {"[OPTIONS]\nManufacturingInfo=0\n", false},
        {"[OPTIONS]\nManufacturingInfo=2\n", false},
        {"[options]\nmanufacturinginfo=1\n", true},  // INI names ignore case
        {"[OTHER]\nManufacturingInfo=1\n", false},
        {"[OPTIONS]\n", false},
    };
    for (const auto& [text, mode] : cases) {
        writeText(dir / "Vantor.ini", text);
        EXPECT_EQ(manufacturingMode(dir), mode) << text;
    }
}

TEST(SecurityScrambling, ZeroFieldStaysZeroAndEveryByteComesBack)
{
    std::array<std::uint8_t, 50> zero{};
    scrambleText(zero);
    // Zero bytes stay zero, so the padding after a text still ends it.
    EXPECT_EQ(zero, (std::array<std::uint8_t, 50>{}));

    // Every non-zero byte value survives the round trip, and no non-zero
    // byte turns into zero (which would end the text early).
    std::array<std::uint8_t, 255> all{};
    for (int i = 0; i < 255; ++i) {
        // The values 1 to 255, each once.
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    }
    auto field = all;
    scrambleText(field);
    EXPECT_NE(field, all);
    EXPECT_EQ(std::count(field.begin(), field.end(), 0), 0);
    scrambleText(field);
    // Scrambling twice gives back the original, so the same function both stores and loads the
    // texts.
    EXPECT_EQ(field, all);
}

}  // namespace
}  // namespace corax::cardmate
