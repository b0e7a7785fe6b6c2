// The logger actions' text rules: dotted addresses, the clock window's
// fields to record bytes, the logger time text.
#include <gtest/gtest.h>

#include "logger/logger_operations.hpp"

namespace corax::cardmate {
namespace {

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
    EXPECT_EQ(loggerTimeText({1, 9, 5, 14, 6, 7, 3, 16}), "07/03/16  14:05:09");
    EXPECT_EQ(loggerTimeText({1, 0, 0, 0, 1, 1, 1, 0}), "01/01/00  00:00:00");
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
