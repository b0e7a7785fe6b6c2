// The logger actions' text rules: dotted addresses, the clock window's
// fields to record bytes, the logger time text.
#include <gtest/gtest.h>

#include "logger/logger_operations.hpp"
#include "ui/message_box.hpp"

namespace corax::cardmate {
namespace {

// A logger whose clock takes a write or not, and reads back or not.
struct ClockLink final : LoggerLink {
    bool writes = true;
    bool reads = true;
    bool checkConnections(std::uint8_t&) override { return true; }
    bool openSettings(std::uint8_t) override { return false; }
    bool readWriteDateTime(ClockRecord& record) override
    {
        if (record[0] == 2) {
            return writes;
        }
        if (reads) {
            record = ClockRecord{1, 9, 5, 14, 6, 7, 3, 26};
        }
        return reads;
    }
    std::uint8_t requestFormatSd() override { return 10; }
    bool requestFormatStatus(std::uint32_t&, std::uint32_t&) override { return false; }
    void requestEraseVehicle(bool) override {}
    bool readFirmwareVersion(std::span<std::uint8_t, 30>) override { return false; }
};

// Setting the clock always ends in a word: set (with what the logger now
// reads), set but not read back, or failed.
TEST(ClockSet, EveryOutcomeIsSaid)
{
    struct Case {
        bool writes, reads;
        bool result;
        std::string text;
        ui::MessageIcon icon;
    };
    const Case cases[] = {
        {true, true, true, std::string(kClockSet).append("07/03/2026  14:05:09."), ui::MessageIcon::Information},
        {true, false, true, "Corax Time set. The clock could not be read back to check it.",
         ui::MessageIcon::Information},
        {false, true, false, kClockNotSet, ui::MessageIcon::Error},
    };
    for (const Case& c : cases) {
        ClockLink link;
        link.writes = c.writes;
        link.reads = c.reads;
        ui::ScriptedMessageBox box;
        LoggerOperations operations(link, box, [](std::chrono::milliseconds) {});
        EXPECT_EQ(operations.writeLoggerTime(ClockRecord{2, 9, 5, 14, 6, 7, 3, 26}), c.result);
        ASSERT_EQ(box.shown().size(), 1U);
        EXPECT_EQ(box.shown()[0].text, c.text);
        EXPECT_EQ(box.shown()[0].icon, c.icon);
    }
}

TEST(IPv4Text, Table)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"192.168.001.010", true},
        {"192.168.1.10", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192 .168. 1 .10 ", true},   // blanks are removed first
        {"000000192.168.1.1", true},  // leading zeros, however many
        {"192.168.1.256", false},
        {"   .   .   .   ", false},  // the empty address mask
        {"", false},
        {"192.168.1", false},      // three parts
        {"192.168.1.1.1", false},  // five parts
        {"1", false},
        {"192.168..1", false},
        {"192.168.1.", false},
        {"-1.2.3.4", false},
        {"+1.2.3.4", false},
        {"0x1.2.3.4", false},
        {"1.2.3.4a", false},
        {"99999999999999999999.1.1.1", false},  // no overflow into a small number
        {"1.2.3.\t4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidIPv4Text(c.text), c.valid) << '"' << c.text << '"';
    }
}

TEST(ClockRecord, FieldsGiveRecordBytes)
{
    struct Case {
        const char* date;
        const char* time;
        ClockRecord record;
    };
    const Case cases[] = {
        // 2 = write, seconds, minutes, hours, weekday (Monday 1), day, month, year - 2000
        {"07/03/2026", "14:05:09", {2, 9, 5, 14, 6, 7, 3, 26}},
        {"13/12/2026", "23:59:59", {2, 59, 59, 23, 7, 13, 12, 26}},  // Sunday = 7
        {"14/12/2026", "00:00:00", {2, 0, 0, 0, 1, 14, 12, 26}},     // Monday = 1
        {"29/02/2024", " 9:30:00", {2, 0, 30, 9, 4, 29, 2, 24}},     // leap day; the hour mask's optional digit
        {"01/01/2000", "00:00:00", {2, 0, 0, 0, 6, 1, 1, 0}},
        {"31/12/2099", "12:00:00", {2, 0, 0, 12, 4, 31, 12, 99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        const auto record = clockWriteRecord(c.date, c.time);
        ASSERT_TRUE(record);
        EXPECT_EQ(*record, c.record);
    }
}

TEST(ClockRecord, ImpossibleFieldsGiveNoRecord)
{
    const std::pair<const char*, const char*> cases[] = {
        {"29/02/2026", "12:00:00"}, {"31/04/2026", "12:00:00"}, {"00/01/2026", "12:00:00"}, {"01/13/2026", "12:00:00"},
        {"01/01/1999", "12:00:00"}, {"01/01/2100", "12:00:00"}, {"  /  /    ", "12:00:00"}, {"01/01/2026", "24:00:00"},
        {"01/01/2026", "12:60:00"}, {"01/01/2026", "12:00:60"}, {"01/01/2026", "  :  :  "}, {"01.01.2026", "12:00:00"},
        {"1/1/2026", "12:00:00"},   {"01/01/2026", "12:0a:00"},
    };
    for (const auto& [date, time] : cases) {
        EXPECT_FALSE(clockWriteRecord(date, time)) << date << " " << time;
    }
}

TEST(ClockRecord, LoggerTimeText)
{
    // The time window's date form (four-digit year) for both.
    EXPECT_EQ(loggerTimeText({1, 9, 5, 14, 6, 7, 3, 16}), "07/03/2016  14:05:09");
    EXPECT_EQ(loggerTimeText({1, 0, 0, 0, 1, 1, 1, 0}), "01/01/2000  00:00:00");
}

TEST(FirmwareVersionText, OnlyTheFirstFourteenBytesCount)
{
    const std::string text = "AB01_CD_1081xx";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(firmwareVersionNumber(bytes), 1081);
    bytes.resize(30, 0);
    EXPECT_EQ(firmwareVersionNumber(bytes), 1081);
    const std::string late = "ABCDEFGHIJKLMN_1234";
    EXPECT_FALSE(firmwareVersionNumber(std::vector<std::uint8_t>(late.begin(), late.end())));
    EXPECT_FALSE(firmwareVersionNumber(std::vector<std::uint8_t>{}));
}

}  // namespace
}  // namespace corax::cardmate
