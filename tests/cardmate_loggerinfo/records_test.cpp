// The logger information window's records, list texts, GPRS.ini and command
// queue, without a logger or a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "loggerinfo/command_queue.hpp"
#include "loggerinfo/gprs_ini.hpp"
#include "loggerinfo/records.hpp"

namespace corax::cardmate::loggerinfo {
namespace {

namespace fs = std::filesystem;

// Bytes 0 to 6 are code, day 3, month 11, year 9, options, further options and alternative, with
// the serial from byte 7; the rest of the kManInfoReadSize array stays zero.
std::array<std::uint8_t, kManInfoReadSize> manRecord(std::uint8_t code, std::uint8_t options, std::uint8_t further,
                                                     std::uint8_t alternative)
{
    std::array<std::uint8_t, kManInfoReadSize> record{code, 3, 11, 9, options, further, alternative};
    const std::string serial = "SN00000042";
    std::copy(serial.begin(), serial.end(), record.begin() + 7);
    return record;
}

TEST(LoggerInfoRecords, HardwareVersionCodes)
{
    const std::vector<std::pair<std::uint8_t, std::string>> cases{
        {3, "4.38"}, {4, "5.9"}, {5, "5.9"}, {6, "5.12"}, {7, "5.14"}, {8, "3 3.3"}, {9, "4 3.7"}, {2, ""}, {0, ""}};
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(hardwareVersionText(code), text) << int(code);
    }
}

TEST(LoggerInfoRecords, ManufacturingRecordShowsDateSerialAndFittedHardware)
{
    ManInfoFields fields;
    // 0b1111'1010 sets 0x80 Bluetooth, 0x40 GPRS, both GPS bits 0x20 and 0x10, and 0x08 WiFi; bit
    // 0x04, which the Flex Ray test reads, is clear.
    showManInfo(manRecord(7, 0b1111'1010, 0b000, 3), fields);
    EXPECT_EQ(fields.hardwareVersion, "5.14");
    // Day, month and year are shown as two digits, so byte 3 becomes "03".
    EXPECT_EQ(fields.day, "03");
    EXPECT_EQ(fields.month, "11");
    EXPECT_EQ(fields.year, "09");
    EXPECT_EQ(fields.serial, "SN00000042");
    EXPECT_TRUE(fields.bluetooth && fields.gprs && fields.gps && fields.wifi);
    EXPECT_EQ(fields.gpsCaption, "GPS") << "GPS bits 11";
    EXPECT_FALSE(fields.flexRay);
    EXPECT_EQ(fields.processor, "LPC1788");
    EXPECT_EQ(fields.alternative, AltInterface::None) << "alternative interface 3 selects none";

    // With one GPS bit set, the caption names the module: 0x20 alone gives "GPS: CMS-1613" and
    // 0x10 alone gives "GPS: IT321".
    const std::vector<std::pair<std::uint8_t, std::string>> gps{{0x20, "GPS: CMS-1613"}, {0x10, "GPS: IT321"}};
    for (const auto& [bits, caption] : gps) {
        ManInfoFields f;
        showManInfo(manRecord(4, bits, 0, 0), f);
        EXPECT_TRUE(f.gps);
        EXPECT_EQ(f.gpsCaption, caption);
        // Hardware code 4 shows "Cypress" where code 7 above shows "LPC1788".
        EXPECT_EQ(f.processor, "Cypress");
        // Alternative value 0 selects the GPRS device here.
        EXPECT_EQ(f.alternative, AltInterface::GprsDevice);
    }
}

TEST(LoggerInfoRecords, FurtherOptionBitsOnlyEverCheckTheirBox)
{
    ManInfoFields fields;
    // Further byte 0b111 sets the LAN, accelerometer and Flex Ray bits.
    showManInfo(manRecord(7, 0, 0b111, 0), fields);
    EXPECT_TRUE(fields.lan && fields.accelerometer && fields.flexRay);
    fields.serial.clear();
    showManInfo(manRecord(7, 0, 0, 0), fields);
    EXPECT_TRUE(fields.lan && fields.accelerometer) << "a clear bit leaves the box as it is";
    EXPECT_FALSE(fields.flexRay) << "byte 4 bit 2 sets Flex Ray before byte 5 can only add to it";
}

TEST(LoggerInfoRecords, AlternativeInterfaceDependsOnFittedHardware)
{
    struct Case {
        std::uint8_t options;
        std::uint8_t value;
        AltInterface expected;
    };
    // These are the option bits of byte 4 that the peer and window tests also use.
    constexpr std::uint8_t bt = 0x80, gprs = 0x40, wifi = 0x08;
    const std::vector<Case> cases{
        {wifi | bt, 1, AltInterface::BluetoothDevice},  // Bluetooth wins over WiFi
        {wifi, 1, AltInterface::WiFiDevice},
        {0, 1, AltInterface::GprsDevice},  // neither fitted: the earlier choice stays
        {wifi | gprs, 2, AltInterface::WiFiGprsDevice},
        {wifi, 2, AltInterface::GprsDevice},
        {gprs, 0, AltInterface::GprsDevice},
        {gprs, 9, AltInterface::None},
    };
    for (const auto& c : cases) {
        ManInfoFields fields;
        // Each case starts from GprsDevice, so a case that leaves the value unchanged shows up as
        // GprsDevice.
        fields.alternative = AltInterface::GprsDevice;
        showManInfo(manRecord(7, c.options, 0, c.value), fields);
        EXPECT_EQ(fields.alternative, c.expected) << int(c.options) << "/" << int(c.value);
    }
}

TEST(LoggerInfoRecords, ManufacturingWriteRecord)
{
    ManInfoFields fields;
    fields.day = "7";
    fields.month = "12";
    fields.year = "26";
    fields.lan = true;
    fields.serial = "ABCDEFGHIJKL";
    fields.alternative = AltInterface::WiFiGprsDevice;
    // The write record puts 0 in byte 0, day, month and year in bytes 1 to 3, 0 in byte 4, LAN as
    // 1 in byte 5 and WiFiGprsDevice as 2 in byte 6, then the serial cut to 10 characters from
    // byte 7, with the last three bytes zero.
    const std::array<std::uint8_t, kManInfoWriteSize> expected{0,   7,   12,  26,  0,   1,   2,   'A', 'B', 'C',
                                                               'D', 'E', 'F', 'G', 'H', 'I', 'J', 0,   0,   0};
    EXPECT_EQ(manInfoWriteRecord(fields), expected);

    const std::vector<std::pair<AltInterface, std::uint8_t>> alternatives{{AltInterface::BluetoothDevice, 1},
                                                                          {AltInterface::WiFiDevice, 1},
                                                                          {AltInterface::GprsDevice, 0},
                                                                          {AltInterface::None, 0}};
    // Bluetooth and WiFi devices are both written as 1; GPRS and none are both written as 0.
    for (const auto& [alternative, byte] : alternatives) {
        fields.alternative = alternative;
        EXPECT_EQ(manInfoWriteRecord(fields)[6], byte);
    }
    // Each text must be digits only and fit a byte, so an empty text, a leading letter, a trailing
    // blank, a sign and 256 are all refused.
    for (const char* bad : {"", "x1", "1 ", "-1", "256"}) {
        fields.day = bad;
        EXPECT_THROW(manInfoWriteRecord(fields), ConversionError) << bad;
    }
}

TEST(LoggerInfoRecords, UserRecordIsZeroFilledAndCut)
{
    // The name is read up to the first zero byte or the end of the record.
    const auto record = userRecord("Fleet 7");
    EXPECT_EQ(userNameOf(record), "Fleet 7");
    EXPECT_TRUE(std::all_of(record.begin() + 7, record.end(), [](std::uint8_t b) { return b == 0; }));
    // A 30-character name is cut to the 25 bytes of the record.
    EXPECT_EQ(userNameOf(userRecord(std::string(30, 'u'))), std::string(25, 'u'));
    const std::array<std::uint8_t, 5> stopsAtZero{'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(userNameOf(stopsAtZero), "ab");
}

TEST(LoggerInfoRecords, LogTimeAndFileSizeEntriesFromStoredBytes)
{
    auto full = logTimeEntries();
    auto hoursOnly = full;
    // The minute entries are removed in place; a second call leaves the seven hour entries as they
    // are.
    removeMinuteEntries(hoursOnly);
    ASSERT_EQ(hoursOnly.size(), 7U);
    removeMinuteEntries(hoursOnly);
    EXPECT_EQ(hoursOnly.size(), 7U) << "the list is cut once";
    EXPECT_EQ(hoursOnly.front(), "1 hour");

    struct Case {
        std::uint8_t value;
        const std::vector<std::string>& list;
        std::string selected;
    };
    // Minute entries are stored as 200 plus the minutes and hours as the hour count; with no
    // match, index 3 is chosen, which is "6 hours" in the full list and "10 hours" once the two
    // minute entries are gone.
    const std::vector<Case> cases{
        {205, full, "5 minutes"},     {230, full, "30 minutes"}, {12, full, "12 hours"},
        {1, full, "1 hour"},          {7, full, "6 hours"},      // no match: entry 3
        {205, hoursOnly, "10 hours"}, {1, hoursOnly, "1 hour"},  // entry 3 of the cut list
    };
    for (const auto& c : cases) {
        const int index = logTimeIndex(c.list, c.value);
        ASSERT_GE(index, 0);
        EXPECT_EQ(c.list[static_cast<std::size_t>(index)], c.selected) << int(c.value);
    }
    EXPECT_EQ(fileSizeEntries()[static_cast<std::size_t>(fileSizeIndex(fileSizeEntries(), 100))], "200 Mbyte");
    // File size byte 0 matches no entry and falls back to "500 Mbyte".
    EXPECT_EQ(fileSizeEntries()[static_cast<std::size_t>(fileSizeIndex(fileSizeEntries(), 0))], "500 Mbyte");
    EXPECT_EQ(findEntry(full, "12 HOURS"), 6) << "entries match without regard to case";
}

TEST(LoggerInfoRecords, BytesWrittenForTheSelectedEntries)
{
    const std::vector<std::pair<std::string, std::uint8_t>> logTimes{
        {"1 hour", 1}, {"48 hours", 48}, {"30 minutes", 230}, {"5 minutes", 205}, {"", 6}, {"many hours", 6}};
    for (const auto& [text, byte] : logTimes) {
        EXPECT_EQ(logTimeByte(text), byte) << text;
    }
    // Indices 0 to 3 give 25, 50, 100 and 250; index -1, nothing selected, also gives 250.
    const std::vector<std::pair<int, std::uint8_t>> sizes{{0, 25}, {1, 50}, {2, 100}, {3, 250}, {-1, 250}};
    for (const auto& [index, byte] : sizes) {
        EXPECT_EQ(fileSizeByte(index), byte) << index;
    }
}

TEST(LoggerInfoRecords, MinuteEntriesOnlyForTypes130And131FromFirmware1027)
{
    const std::vector<std::tuple<std::uint8_t, int, bool>> cases{
        {130, 1027, true}, {131, 2000, true}, {130, 1026, false}, {0x80, 1100, false}, {0, 0, false}};
    for (const auto& [type, firmware, keeps] : cases) {
        EXPECT_EQ(keepsMinuteEntries(type, firmware), keeps) << int(type) << " " << firmware;
    }
}

// Copies the bytes from from up to, but not including, to out of a GPRS record as text.
std::string textAt(const std::array<std::uint8_t, kGprsRecordSize>& record, std::size_t from, std::size_t to)
{
    return std::string(record.begin() + static_cast<std::ptrdiff_t>(from),
                       record.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(LoggerInfoRecords, GprsRecordSlots)
{
    // The APN is the longest that fits, and the server address has mask blanks that gprsRecord
    // drops.
    const GprsSettings settings{std::string(31, 'a'), "user", "secret", "192.168.  1.  5"};
    ASSERT_FALSE(gprsValueTooLong(settings));
    const auto record = gprsRecord(settings, 1433);
    // Bytes 0 to 6 are zero; the APN slot opens with a quote at byte 7.
    EXPECT_TRUE(std::all_of(record.begin(), record.begin() + 7, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(record[7], '"');
    EXPECT_EQ(textAt(record, 8, 39), std::string(31, 'a'));
    EXPECT_EQ(record[39], '"') << "a 31-character APN ends at byte 39";
    // The user slot starts at byte 40 and the password slot at 68, each value quoted and followed
    // by zeros up to the next slot.
    EXPECT_EQ(textAt(record, 40, 46), "\"user\"");
    EXPECT_EQ(textAt(record, 68, 76), "\"secret\"");
    // The server slot runs from byte 96 as the quoted address, a comma and the port, with zeros
    // after it to the end.
    EXPECT_EQ(textAt(record, 96, 114), "\"192.168.1.5\",1433");
    EXPECT_TRUE(std::all_of(record.begin() + 114, record.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(record[46], 0);
    EXPECT_EQ(record[76], 0);

    const auto widest =
        gprsRecord(GprsSettings{"a", std::string(26, 'u'), std::string(26, 'p'), "255.255.255.255"}, 65535);
    EXPECT_EQ(widest[67], '"');
    EXPECT_EQ(widest[95], '"');
    EXPECT_EQ(textAt(widest, 96, 119), "\"255.255.255.255\",65535");
    EXPECT_EQ(widest[119], 0);
}

TEST(LoggerInfoRecords, GprsValueTooLongForItsSlot)
{
    // The slots take 31 APN characters and 26 each for user and password, so 32 and 27 are one
    // over, and gprsValueTooLong names the field that does not fit.
    const std::vector<std::pair<GprsSettings, std::string>> cases{
        {{std::string(32, 'a'), "", "", "1.2.3.4"}, "APN"},
        {{"apn", std::string(27, 'u'), "", "1.2.3.4"}, "User"},
        {{"apn", "", std::string(27, 'p'), "1.2.3.4"}, "Password"},
    };
    for (const auto& [settings, field] : cases) {
        EXPECT_EQ(gprsValueTooLong(settings), field);
        // Even unchecked, no value runs into the next slot.
        const auto record = gprsRecord(settings, 1433);
        EXPECT_EQ(record[40], '"');
        EXPECT_EQ(record[68], '"');
        EXPECT_EQ(record[96], '"');
    }
}

class GprsIniFile : public ::testing::Test {
protected:
    // Each test process uses its own directory, named by its process id, which TearDown removes
    // again.
    fs::path dir = fs::temp_directory_path() / ("gprs_ini_" + std::to_string(::getpid()));
    fs::path file = dir / kGprsIniName;
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) { std::ofstream(file) << text; }
    std::string read() const
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(GprsIniFile, PresetsAreTheOtherSectionsInFileOrder)
{
    GprsIni ini(file);
    // A missing file gives no presets rather than an error.
    EXPECT_TRUE(ini.presetNames().empty()) << "no file";
    write("[UserSettings]\nAPN=internet\n");
    EXPECT_TRUE(ini.presetNames().empty()) << "only UserSettings: the menu opens empty";
    // UserSettings is skipped in any letter case, and "usersettings" merges with it instead of
    // becoming a preset.
    write("[Zeta]\nAPN=z\n[UserSettings]\nAPN=internet\n[usersettings]\nAPN=x\n[Alpha & Co]\nAPN=a\n");
    EXPECT_EQ(ini.presetNames(), (std::vector<std::string>{"Zeta", "Alpha & Co"}))
        << "sections of one name in another case are one section";
}

TEST_F(GprsIniFile, SectionValuesWithDefaults)
{
    // "Bare" has a location that is not a number and loads as the default values, just as a
    // missing section does.
    write("[Acme]\nAPN=acme.apn\nUser=u\nPass=p w\nServerIP=10. 0. 0. 1\nGPRSlocation=1\n[Bare]\nGPRSlocation=x\n");
    GprsIni ini(file);
    EXPECT_EQ(ini.load("Acme"), (GprsIniValues{"acme.apn", "u", "p w", "10. 0. 0. 1", 1}));
    EXPECT_EQ(ini.load("Bare"), GprsIniValues{});
    EXPECT_EQ(ini.load("Missing"), GprsIniValues{});
}

TEST_F(GprsIniFile, UserSettingsSavedOwnerOnlyKeepingThePresets)
{
    write("[Acme]\nAPN=acme.apn\n");
    // The file starts out readable by others, so the mode check below shows that the save changed
    // it.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    GprsIni ini(file);
    const GprsIniValues values{"internet", "me", "pa\nss", "192.168.  1.  5", 1};
    ASSERT_TRUE(ini.saveUserSettings(values));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U) << "GPRS.ini holds passwords";
    auto expected = values;
    expected.password = "pass";  // a line break would end the line
    EXPECT_EQ(ini.load(kUserSettingsSection), expected);
    EXPECT_EQ(ini.load("Acme").apn, "acme.apn");
    EXPECT_EQ(ini.presetNames(), std::vector<std::string>{"Acme"});
    // The location is stored as its index under the key GPRSlocation.
    EXPECT_NE(read().find("GPRSlocation=1"), std::string::npos);
}

// A timer the test ticks by hand.
class HandTimer final : public WindowTimer {
public:
    bool running = false;
    // Keeps the last interval set, so the tests can check the values the queue gives.
    std::chrono::milliseconds interval{0};
    void start() override { running = true; }
    void stop() override { running = false; }
    bool active() const override { return running; }
    void setInterval(std::chrono::milliseconds i) override { interval = i; }
};

class Queue : public ::testing::Test {
protected:
    HandTimer queueTimer;
    HandTimer commandTimer;
    std::vector<std::string> ran;
    std::vector<std::string> events;
    // The hooks are, in order: button enable and disable, run command, and busy cursor; the run
    // hook throws for the command named "throw".
    CommandQueue queue{queueTimer, commandTimer,
                       CommandQueue::Hooks{[this](UpdateButton b, bool on) {
                                               events.push_back(
                                                   std::string(b == UpdateButton::ManInfo ? "man" : "user") +
                                                   (on ? "+" : "-"));
                                           },
                                           [this](const std::string& c) {
                                               ran.push_back(c);
                                               if (c == "throw") {
                                                   throw std::runtime_error("boom");
                                               }
                                           },
                                           [this](bool busy) { events.push_back(busy ? "busy" : "idle"); }}};
};

TEST_F(Queue, TwoClicksWithinTheQueueIntervalRunOneCommand)
{
    // Both intervals are already set once the queue is constructed.
    EXPECT_EQ(queueTimer.interval, kQueueInterval);
    EXPECT_EQ(commandTimer.interval, kCommandInterval);
    queue.click(UpdateButton::UserInfo, kUpdateUserInfo);
    queue.click(UpdateButton::ManInfo, kUpdateManInfo);  // the queue timer has not ticked yet
    // The second click, before queueTimerTick, does not replace the first, so the pending command
    // stays user info.
    EXPECT_EQ(queue.pending(), kUpdateUserInfo);
    EXPECT_EQ(events, (std::vector<std::string>{"user-", "man-"}));
    // The queue tick stops the queue timer, enables both buttons again and starts the command
    // timer.
    queue.queueTimerTick();
    EXPECT_FALSE(queueTimer.running);
    EXPECT_EQ(events, (std::vector<std::string>{"user-", "man-", "man+", "user+"}));
    ASSERT_TRUE(commandTimer.running);
    // The command runs on the command timer tick, which then stops that timer.
    queue.commandTimerTick();
    EXPECT_FALSE(commandTimer.running) << "the command timer waits for the next click";
    EXPECT_EQ(ran, std::vector<std::string>{kUpdateUserInfo});

    // After the queue timer ticked, the next click queues again; the pending
    // name is kept after it ran.
    queue.click(UpdateButton::ManInfo, kUpdateManInfo);
    queue.queueTimerTick();
    queue.commandTimerTick();
    EXPECT_EQ(ran, (std::vector<std::string>{kUpdateUserInfo, kUpdateManInfo}));
    EXPECT_EQ(queue.pending(), kUpdateManInfo);
}

TEST_F(Queue, ACommandThatThrowsRestoresTheCursorAndInterval)
{
    queue.click(UpdateButton::UserInfo, "throw");
    // The interval is changed by hand to show that the tick sets it back to kCommandInterval.
    commandTimer.interval = std::chrono::milliseconds(1);
    events.clear();
    // The busy hook runs before the command, and the idle hook runs even though the command
    // throws; the exception still reaches the caller.
    EXPECT_THROW(queue.commandTimerTick(), std::runtime_error);
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "idle"}));
    EXPECT_EQ(commandTimer.interval, kCommandInterval);
    EXPECT_FALSE(commandTimer.running);
}

}  // namespace
}  // namespace corax::cardmate::loggerinfo
