// Model codes, the folder scan with its newest-stamp rule, release notes,
// "Browse firmware" and the firmware page's state by link and hardware type.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_link.hpp"
#include "firmware_builder.hpp"
#include "reprogramming/firmware_folder.hpp"
#include "reprogramming/firmware_page.hpp"
#include "reprogramming/models.hpp"

namespace corax::devhub::testing {
namespace {

using namespace reprogramming;

TEST(FirmwareModels, ModelCodesOnThePageAndAtRunTime)
{
    // `page` is the model code the page shows for a file name, and `run` the code used when a run
    // starts. Both are empty for names without a known prefix.
    struct Row {
        const char* name;
        std::optional<std::uint8_t> page;
        std::optional<std::uint8_t> run;
    };
    // KA3 and KA4 share page code 130 but run as 131. K2 and K3 both map to 2, as does KA2.
    // Unknown names and the empty name give no code.
    const Row rows[] = {
        {"KA20_L1200.frm", 128, 128},     {"KA21_L1200.frm", 129, 129}, {"KA2_L1200.frm", 2, 2},
        {"KA3_L1200.frm", 130, 131},      {"KA4_L1200.frm", 130, 131},  {"K1_L1200.frm", 1, 1},
        {"K2_L1200.frm", 2, 2},           {"K3_L1200.frm", 2, 2},       {"other.frm", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pageModelCode(row.name), row.page);
        EXPECT_EQ(runModelCode(row.name), row.run);
    }
}

TEST(FirmwareModels, ConfirmationTextsAndModelNames)
{
    // Each text ends with a double quote after the file name. KA3 names get no leading sentence,
    // only the name and the quote.
    EXPECT_EQ(confirmationText("KA21_x.frm"), "Vantor will reprogram Corax ARM with KA21_x.frm\"");
    EXPECT_EQ(confirmationText("K2_x.frm"), "Vantor will reprogram Corax 2 with K2_x.frm\"");
    EXPECT_EQ(confirmationText("K3_x.frm"), "Vantor will reprogram Corax 3 with K3_x.frm\"");
    EXPECT_EQ(confirmationText("K1_x.frm"), "Vantor will reprogram Corax 1 with K1_x.frm\"");
    EXPECT_EQ(confirmationText("KA3_x.frm"), "KA3_x.frm\"");
    // Hardware types 0x80 and 0x81 both name Corax ARM 2, 0x82 names ARM 3 and 0x83 names ARM 4.
    // Any other type, such as 0x70, gives an empty name.
    EXPECT_EQ(modelNameOfHardware(0x80), "Corax ARM 2");
    EXPECT_EQ(modelNameOfHardware(0x81), "Corax ARM 2");
    EXPECT_EQ(modelNameOfHardware(0x82), "Corax ARM 3");
    EXPECT_EQ(modelNameOfHardware(0x83), "Corax ARM 4");
    EXPECT_EQ(modelNameOfHardware(0x70), "");
}

// Builds a temporary program folder with Firmware and Templates subfolders. `firmware` is declared
// after `program`, so `program.path` already exists when `firmware` is initialised.
class FolderTest : public ::testing::Test {
protected:
    TempFolder program{"page"};
    std::filesystem::path firmware = program.path / "Firmware";

    void SetUp() override
    {
        std::filesystem::create_directories(firmware);
        std::filesystem::create_directories(program.path / "Templates");
    }
    // Writes a file with the default flags and the given stamp and version. It is valid unless the
    // version breaks the D/C/L rule.
    void add(const std::string& name, std::uint32_t stamp, std::string version = "L1200")
    {
        FirmwareSpec spec;
        spec.stamp = stamp;
        spec.version = std::move(version);
        spec.main = pattern(40, 9);
        spec.secondary = pattern(10, 1);
        writeFile(firmware / name, buildFirmware(spec));
    }
};

TEST_F(FolderTest, NewestStampRule)
{
    // Equal largest stamps: the first in name order. Unreadable entries are
    // listed but not chosen. Other models' files are not listed.
    add("KA3_b.frm", 7);
    // KA3_b and KA4_a tie at stamp 7; the earlier name in sort order, KA3_b, is proposed.
    add("KA4_a.frm", 7);
    add("KA3_c.frm", 3);
    // Stamp 99 would win, but the KA2 file is outside the ARM 3/4 filter.
    add("KA2_z.frm", 99);
    // An upper-case .FRM extension is still listed.
    add("KA3_d.FRM", 5);
    // A directory named like a firmware file does not appear in the expected list.
    std::filesystem::create_directory(firmware / "KA3_dir.frm");
    const FolderScan scan = scanFolder(firmware, Filter::Arm34);
    // KA3 and KA4 names are listed together under one filter, in name order.
    EXPECT_EQ(scan.names, (std::vector<std::string>{"KA3_b.frm", "KA3_c.frm", "KA3_d.FRM", "KA4_a.frm"}));
    EXPECT_EQ(scan.newest, "KA3_b.frm");

    // Only stamp 0: nothing is proposed.
    TempFolder zeros("zeros");
    writeFile(zeros.path / "K1_a.frm", stamped(0));
    writeFile(zeros.path / "K1_b.frm", stamped(0));
    // A newest stamp of 0 proposes nothing, giving an empty name rather than either file.
    EXPECT_EQ(scanFolder(zeros.path, Filter::Corax1).newest, "");

    // Stamps compare unsigned: 0x80000000 beats 0x7FFFFFFF; a 2-byte file is stamp 1.
    TempFolder high("high");
    writeFile(high.path / "K2_a.frm", stamped(0x7FFFFFFF));
    writeFile(high.path / "K2_b.frm", stamped(0x80000000));
    writeFile(high.path / "K2_c.frm", Bytes{0x01, 0x00});
    // Read as a signed value, 0x80000000 would be negative and lose to 0x7FFFFFFF. Compared
    // unsigned it wins, and the two-byte file with stamp 1 loses to both.
    EXPECT_EQ(scanFolder(high.path, Filter::Corax2).newest, "K2_b.frm");
}

TEST_F(FolderTest, ReleaseNotesAndBrowse)
{
    add("KA3_notes.frm", 2);
    // Release notes sit beside the firmware file under the same name with .txt. This file mixes
    // LF, CRLF and a last line with no ending.
    std::ofstream(firmware / "KA3_notes.txt") << "first line\nsecond\r\nthird";
    // Every line end becomes CRLF, the unterminated last line gains one, and existing CRLFs are
    // not doubled.
    EXPECT_EQ(releaseNotes(firmware, "KA3_notes.frm"), "first line\r\nsecond\r\nthird\r\n");
    // With no .txt beside the file, the notes are empty.
    EXPECT_EQ(releaseNotes(firmware, "KA3_none.frm"), "");

    EXPECT_EQ(browsedName("/home/u/dl/KA3_new.frm"), "KA3_new.frm");
    // Both slash and backslash separators are stripped from the browsed path.
    EXPECT_EQ(browsedName("C:\\fw\\KA3_new.frm"), "KA3_new.frm");
    // A 130-character name is shortened to 100 characters.
    EXPECT_EQ(browsedName(std::string(130, 'K')), std::string(100, 'K'));

    TempFolder elsewhere("elsewhere");
    FirmwareSpec spec;
    spec.stamp = 1;
    writeFile(elsewhere.path / "KA3_new.frm", buildFirmware(spec));
    // A file already in the folder under the same name is overwritten by the copy.
    writeFile(firmware / "KA3_new.frm", Bytes{1, 2, 3});  // replaced
    const BrowseResult result = copyIntoFolder(elsewhere.path / "KA3_new.frm", firmware);
    EXPECT_TRUE(result.copied);
    EXPECT_EQ(readBytes(firmware / "KA3_new.frm"), buildFirmware(spec));
    // A missing source reports no copy.
    EXPECT_FALSE(copyIntoFolder(elsewhere.path / "missing.frm", firmware).copied);
}

// Only a regular file is read, and only its first MiB: a name that leads to
// /dev/zero, a FIFO or a huge file neither hangs nor fills the memory.
TEST_F(FolderTest, ReleaseNotesReadOnlyARegularFileUpToOneMiB)
{
    // /dev/zero never ends, so it must be skipped rather than read up to the limit.
    std::filesystem::create_symlink("/dev/zero", firmware / "KA3_zero.txt");
    EXPECT_EQ(releaseNotes(firmware, "KA3_zero.frm"), "");
    // Opening a FIFO with no writer would block. `ASSERT` is used because the FIFO check below
    // needs it to exist.
    ASSERT_EQ(::mkfifo((firmware / "KA3_fifo.txt").c_str(), 0600), 0);
    EXPECT_EQ(releaseNotes(firmware, "KA3_fifo.frm"), "");
    std::filesystem::create_directory(firmware / "KA3_folder.txt");
    EXPECT_EQ(releaseNotes(firmware, "KA3_folder.frm"), "");

    // Each written line is 99 characters plus '\n', so the file grows in exact 100-byte steps.
    const std::string line(99, 'x');  // 100 bytes with its line end
    // The limit rounded down to whole hundreds, with no line end, stays within the limit, so no
    // cut note may appear.
    std::ofstream(firmware / "KA3_full.txt") << std::string(kReleaseNotesLimit / 100 * 100, 'x');
    EXPECT_EQ(releaseNotes(firmware, "KA3_full.frm").find(kReleaseNotesCut), std::string::npos);
    {
        std::ofstream big(firmware / "KA3_big.txt");
        // This writes limit/100 + 100 lines, at least 10000 bytes more than the limit, so the
        // reader must cut.
        for (std::size_t i = 0; i < kReleaseNotesLimit / 100 + 100; ++i)
            big << line << '\n';
    }
    const auto notes = releaseNotes(firmware, "KA3_big.frm");
    // The limit/50 term is twice the CR count for 100-byte lines, and the extra 100 bytes leave
    // room for the cut note and its CRLF.
    EXPECT_LE(notes.size(), kReleaseNotesLimit + kReleaseNotesLimit / 50 + 100);  // CR added per line, and the note
    EXPECT_TRUE(notes.ends_with(std::string(kReleaseNotesCut) + "\r\n"));
    // The cut keeps the start of the notes, so the first line survives.
    EXPECT_TRUE(notes.starts_with(line + "\r\n"));
}

// `link` is declared before `page`, so the fake link exists when the page is constructed around
// it.
class PageTest : public FolderTest {
protected:
    FakeLink link;
    FirmwarePage page{link, program.path};
};

TEST_F(PageTest, EntryByHardwareTypeAndLink)
{
    add("KA3_old.frm", 1);
    add("KA4_new.frm", 9);
    add("KA20_x.frm", 5);
    add("K2_x.frm", 5);
    add("K1_x.frm", 5);
    writeFile(program.path / "Templates" / "Corax4.jpg", Bytes{1});
    struct Row {
        LinkKind link;
        std::int32_t pipes;
        std::uint8_t type;
        const char* checked;        // object name, or "" for none
        // Flags in the same order as `state().filters`.
        std::vector<bool> enabled;  // ARM3, FRMARM, FRM2, FRM3, FRM1
        const char* chosen;
        std::uint8_t modelCode;
        bool reprogram;
    };
    // Over USB with two pipes, 0x82 and 0x83 propose KA4_new (stamp 9 beats KA3_old's 1) under
    // page code 130. 0x80 proposes KA20_x (128), and 0x70/0x71 enable the three older-model
    // filters. Over LiveSpool, 0x80 leaves Reprogram off while 0x81 turns it on.
    const Row rows[] = {
        {LinkKind::Usb, 2, 0x82, "ARM3", {true, false, false, false, false}, "KA4_new.frm", 130, true},
        {LinkKind::Usb, 2, 0x83, "ARM3", {true, false, false, false, false}, "KA4_new.frm", 130, true},
        {LinkKind::Usb, 2, 0x80, "FRMARM", {false, true, false, false, false}, "KA20_x.frm", 128, true},
        {LinkKind::Usb, 2, 0x70, "FRM2", {false, false, true, true, true}, "K2_x.frm", 2, true},
        {LinkKind::Usb, 2, 0x71, "FRM1", {false, false, true, true, true}, "K1_x.frm", 1, true},
        // A controller without its program: no filter checked, so every file
        // is listed; the button waits for a file choice.
        {LinkKind::Usb, 1, 0xFF, "", {false, false, true, true, true}, "KA4_new.frm", 130, false},
        {LinkKind::LiveSpool, 0, 0x80, "FRMARM", {false, true, false, false, false}, "KA20_x.frm", 128, false},
        {LinkKind::LiveSpool, 0, 0x81, "FRMARM", {false, true, false, false, false}, "KA20_x.frm", 128, true},
        {LinkKind::LiveSpool, 0, 0x82, "ARM3", {true, false, false, false, false}, "KA4_new.frm", 130, true},
        // No answer to the hardware-type request: an unknown model.
        {LinkKind::LiveSpool, 0, 0x00, "", {false, false, true, true, true}, "KA4_new.frm", 130, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.link)) + " type " + std::to_string(row.type));
        link.linkKind = row.link;
        link.pipes = row.pipes;
        link.usbType = row.type;
        // Both type answers are set, so whichever link the page asks returns the row's type.
        link.netType = row.type;
        // Clearing the calls makes the count below cover only this row's `enter`.
        link.calls.clear();
        // A new page per row, so no state carries over from the previous row.
        FirmwarePage fresh(link, program.path);
        int notified = 0;
        fresh.setOnChanged([&] { ++notified; });
        fresh.enter();
        const auto& s = fresh.state();
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(s.filters[i].enabled, row.enabled[i]) << filterObjectName(s.filters[i].filter);
            EXPECT_EQ(s.filters[i].checked, filterObjectName(s.filters[i].filter) == std::string_view(row.checked))
                << filterObjectName(s.filters[i].filter);
        }
        EXPECT_EQ(s.comboText, row.chosen);
        EXPECT_EQ(s.modelCode, row.modelCode);
        EXPECT_EQ(s.reprogramEnabled, row.reprogram);
        // The fake link's default version.
        EXPECT_EQ(s.currentVersion, "CORAX_L1200");
        EXPECT_TRUE(s.browseEnabled);
        EXPECT_GT(notified, 0);
        // The hardware type comes from GetCoraxHW on USB, from 94 00 on LiveSpool.
        const std::string asked = row.link == LinkKind::LiveSpool ? "94 00" : "GetCoraxHW";
        // Each `enter` asks for the hardware type exactly once, on the request that fits the link.
        EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), asked), 1);
    }
}

TEST_F(PageTest, ChoosingFilesFillsTheFields)
{
    add("KA3_good.frm", 4);
    // The X1 version breaks the D/C/L rule, so this file is listed but invalid.
    add("KA3_bad.frm", 3, "X1");
    std::ofstream(firmware / "KA3_good.txt") << "notes";
    {
        FirmwareSpec spec;
        // Flags 5 are rejected by the reader.
        spec.flags = 5;
        writeFile(firmware / "KA3_flags5.frm", buildFirmware(spec));
    }
    // KA3_good has the higher stamp of the two valid-format names, so it is proposed and its
    // fields are filled at entry.
    page.enter();
    EXPECT_EQ(page.state().comboText, "KA3_good.frm");
    EXPECT_EQ(page.state().selectedVersion, "L1200");
    EXPECT_EQ(page.state().firmwareDate, "2026-12-13 06:30");
    EXPECT_EQ(page.state().developer, "           Lena");
    // The builder's default flags are 3.
    EXPECT_EQ(page.state().sectionFlags, 3);
    ASSERT_TRUE(page.releaseNotesMessage());
    EXPECT_EQ(page.releaseNotesMessage()->text, "notes\r\n");
    EXPECT_EQ(page.releaseNotesMessage()->caption, "Firmware Release Notes");

    // After this choice no release-notes message remains.
    page.chooseFile("KA3_bad.frm");
    EXPECT_EQ(page.state().selectedVersion, "INVALID FIRMWARE");
    EXPECT_FALSE(page.state().reprogramEnabled);
    EXPECT_FALSE(page.releaseNotesMessage());

    page.chooseFile("KA3_flags5.frm");
    EXPECT_EQ(page.state().selectedVersion, "INVALID FIRMWARE");
    // The rejected flags value is still shown.
    EXPECT_EQ(page.state().sectionFlags, 5);
    EXPECT_FALSE(page.state().reprogramEnabled);

    page.chooseFile("KA3_missing.frm");
    EXPECT_FALSE(page.state().reprogramEnabled);
    // A file that cannot be read leaves the version blank, rather than showing the invalid marker.
    EXPECT_EQ(page.state().selectedVersion, "");

    page.chooseFile("KA3_good.frm");
    EXPECT_TRUE(page.state().reprogramEnabled);
    EXPECT_EQ(page.state().modelCode, 130);

    // A bare USB controller (no pipe) cannot take a run, whatever the file.
    link.pipes = 0;
    page.chooseFile("KA3_good.frm");
    EXPECT_FALSE(page.state().reprogramEnabled);
}

// The newest valid file is proposed (an invalid newer one is only listed),
// and the page says why a file cannot be used or why Reprogram is not
// available.
TEST_F(PageTest, NewestValidFileAndWhyReprogramIsNotAvailable)
{
    add("KA3_good.frm", 4);
    // KA3_bad (stamp 9) and the flags-5 file (stamp 8) are newer but invalid. All three are
    // listed, and the older valid file is proposed.
    add("KA3_bad.frm", 9, "X1");
    {
        FirmwareSpec spec;
        spec.stamp = 8;
        spec.flags = 5;
        writeFile(firmware / "KA3_flags5.frm", buildFirmware(spec));
    }
    page.enter();
    EXPECT_EQ(page.state().comboText, "KA3_good.frm");
    EXPECT_EQ(page.state().comboList.size(), 3U);
    EXPECT_TRUE(page.state().reprogramEnabled);
    EXPECT_EQ(page.state().hint, "");
    page.chooseFile("KA3_bad.frm");
    EXPECT_NE(page.state().hint.find("KA3_bad.frm cannot be used"), std::string::npos) << page.state().hint;
    // The hint names the file and the letters a version must start with.
    EXPECT_NE(page.state().hint.find("D, C or L"), std::string::npos) << page.state().hint;
    page.chooseFile("KA3_flags5.frm");
    EXPECT_NE(page.state().hint.find("section flags are 5"), std::string::npos) << page.state().hint;
    page.chooseFile("KA3_gone.frm");
    // An unreadable file gets this exact sentence.
    EXPECT_EQ(page.state().hint, "KA3_gone.frm cannot be read.");

    struct Row {
        LinkKind link;
        std::int32_t pipes;
        std::uint8_t type;
        const char* says;
    };
    // Each row pairs a link problem with the phrase its hint must contain: no USB logger, too few
    // pipes, no hardware answer, or a model that cannot be reprogrammed.
    const Row rows[] = {
        {LinkKind::Usb, 0, 0xFF, "No logger answers on USB"},
        {LinkKind::Usb, 1, 0x82, "does not run its communication program (1 pipes, 2 needed)"},
        {LinkKind::LiveSpool, 0, 0x00, "No logger answers on this link."},
        {LinkKind::LiveSpool, 0, 0x80,
         "only Corax ARM 3 and ARM 4 loggers can be reprogrammed; the connected logger is "
         "Corax ARM 2."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        link.linkKind = row.link;
        link.pipes = row.pipes;
        link.usbType = link.netType = row.type;
        FirmwarePage fresh(link, program.path);
        fresh.enter();
        fresh.chooseFile("KA3_good.frm");  // a valid file chosen later keeps the link's rule
        EXPECT_FALSE(fresh.state().reprogramEnabled);
        EXPECT_NE(fresh.state().hint.find(row.says), std::string::npos) << fresh.state().hint;
    }

    // No files: where they go, and that "Browse firmware" adds them.
    TempFolder empty("empty");
    link.linkKind = LinkKind::Usb;
    link.pipes = 2;
    link.usbType = 0x82;
    FirmwarePage none(link, empty.path);
    none.enter();
    EXPECT_FALSE(none.state().reprogramEnabled);
    EXPECT_NE(none.state().hint.find((empty.path / "Firmware").string()), std::string::npos) << none.state().hint;
    EXPECT_NE(none.state().hint.find("\"Browse firmware\""), std::string::npos) << none.state().hint;
}

// After the window is shown on the page the connected version is read once
// more, except on a USB link without its two pipes.
TEST_F(PageTest, VersionIsReadAgainOnceShown)
{
    add("KA3_good.frm", 4);
    page.enter();
    // The version changes after `enter`, so only a second read can pick up L1300.
    link.version = "CORAX_L1300";
    link.calls.clear();
    page.shown();
    // `shown` sends DC 00 exactly once and updates the displayed version.
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "DC 00"), 1);
    EXPECT_EQ(page.state().currentVersion, "CORAX_L1300");
    // With a single USB pipe, `shown` sends no version request.
    link.pipes = 1;
    link.calls.clear();
    page.shown();
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "DC 00"), 0);
}

TEST_F(PageTest, FilterClickAndBrowse)
{
    // Type 0x70 checks the Corax 2 filter, so the K2 file is proposed first.
    link.usbType = 0x70;
    add("K2_a.frm", 1);
    add("K3_a.frm", 2);
    add("K3_b.frm", 3);
    page.enter();
    EXPECT_EQ(page.state().comboText, "K2_a.frm");
    // Switching filters unchecks the previous one, relists only K3 files, and proposes the newest
    // of them, K3_b (stamp 3).
    page.chooseFilter(Filter::Corax3);
    EXPECT_TRUE(page.state().filter(Filter::Corax3).checked);
    EXPECT_FALSE(page.state().filter(Filter::Corax2).checked);
    EXPECT_EQ(page.state().comboList, (std::vector<std::string>{"K3_a.frm", "K3_b.frm"}));
    EXPECT_EQ(page.state().comboText, "K3_b.frm");

    TempFolder elsewhere("browse");
    FirmwareSpec spec;
    spec.version = "D77";
    writeFile(elsewhere.path / "K3_browsed.frm", buildFirmware(spec));
    // Browsing copies the file into Firmware, appends its name to the end of the list, and reads
    // its version.
    page.browse(elsewhere.path / "K3_browsed.frm");
    EXPECT_EQ(page.state().comboText, "K3_browsed.frm");
    EXPECT_EQ(page.state().selectedVersion, "D77");
    EXPECT_TRUE(std::filesystem::exists(firmware / "K3_browsed.frm"));
    EXPECT_EQ(page.state().comboList.back(), "K3_browsed.frm");

    // A failed copy shows the bare name and reads nothing.
    page.browse(elsewhere.path / "K3_gone.frm");
    // The name is shown even though the copy failed, and the previous version stays.
    EXPECT_EQ(page.state().comboText, "K3_gone.frm");
    EXPECT_EQ(page.state().selectedVersion, "D77");
}

}  // namespace
}  // namespace corax::devhub::testing
