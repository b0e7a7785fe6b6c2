// The relay client's text protocol without sockets: reply lines, the logger
// list, and the request lines we send.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "relay_text.hpp"

using namespace corax::net;

namespace {
// Tests relay_text's parsing and formatting with no sockets: ReplyLines splits a reply into lines,
// LoggerList turns a LIST reply into DiscoveryRecords, and helpers read numbers, judge a join
// reply and build request lines into fixed buffers. allLines and records drain their walker by
// calling next until it yields nothing, so each case compares the whole output at once. The
// request builders return an optional length that is empty when the text does not fit the buffer
// or holds a character the line cannot carry.
std::vector<std::string> allLines(std::string_view reply)
{
    std::vector<std::string> lines;
    ReplyLines walker(reply);
    while (const auto line = walker.next())
        lines.emplace_back(*line);
    return lines;
}

// name becomes the test's suffix through the lambda below, so it must be a valid test name.
struct LinesCase {
    const char* name;
    std::string reply;
    std::vector<std::string> lines;
};

class ReplyLinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(ReplyLinesTest, SplitsAsTheServerProtocolSays) { EXPECT_EQ(allLines(GetParam().reply), GetParam().lines); }

// In LfRightAtStart the bare LF drops the only byte before it, leaving an empty first line; in
// CrAtEnd there is no byte after the CR to skip, so "A" comes out whole.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyLinesTest,
                         testing::Values(LinesCase{"CrLf", "200 2\r\n202 1\r\n", {"200 2", "202 1"}},
                                         LinesCase{"Empty", "", {}},
                                         LinesCase{"UnterminatedLastLine", "200 1\r\n207 ABC", {"200 1", "207 ABC"}},
                                         // A bare LF ends the line one byte early and that byte is skipped.
                                         LinesCase{"BareLfLosesLastCharacter", "200 12\n202 7\n", {"200 1", "202 "}},
                                         // A lone CR ends the line and the byte after it is skipped.
                                         LinesCase{"LoneCrSkipsNextByte", "AB\rXCD\r\n", {"AB", "CD"}},
                                         LinesCase{"EmptyLines", "\r\n\r\nA\r\n", {"", "", "A"}},
                                         LinesCase{"LfRightAtStart", "X\nY", {"", "Y"}},
                                         LinesCase{"CrAtEnd", "A\r", {"A"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyLines, KeepsAtMost511Characters)
{
    const std::string longLine(600, 'x');
    // The line's characters past 511 are dropped up to its CR LF, and the next line arrives
    // intact.
    const auto lines = allLines(longLine + "\r\nnext\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(511, 'x'));
    EXPECT_EQ(lines[1], "next");
    // Appended, not `+`: GCC 12 at -O2 warns falsely (array-bounds) on
    // std::string(n, c) + "..." here.
    std::string exactlyAtTheLimit(511, 'y');
    exactlyAtTheLimit.append("\r\n");
    // A line of exactly 511 characters is kept whole.
    EXPECT_EQ(allLines(exactlyAtTheLimit)[0].size(), 511u);
}

std::vector<DiscoveryRecord> records(std::string_view reply)
{
    std::vector<DiscoveryRecord> found;
    LoggerList list(reply);
    while (const auto record = list.next())
        found.push_back(*record);
    return found;
}

TEST(LoggerList, ReportsEachCompleteEntry)
{
    // 200 announces the count, each 202 gives an id and the 207 after it a name; a 202/207 pair
    // makes one record with reserved set to 0.
    const auto found = records("200 2\r\n202 1\r\n207 CORAX-A\r\n202 17\r\n207 B\r\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, 1);
    EXPECT_EQ(found[0].reserved, 0);
    EXPECT_STREQ(found[0].name, "CORAX-A");
    EXPECT_EQ(found[1].id, 17);
    EXPECT_STREQ(found[1].name, "B");
}

TEST(LoggerList, ThreeAnnouncedTwoCompleteReportsTwo)
{
    // The third 202 has no 207 after it, so only the complete entries are reported.
    const auto found = records("200 3\r\n202 1\r\n207 ONE\r\n202 2\r\n207 TWO\r\n202 3\r\n");
    EXPECT_EQ(found.size(), 2u);
}

TEST(LoggerList, NameIsCutTo15Characters)
{
    const auto found = records("200 1\r\n202 5\r\n207 ABCDEFGHIJKLMNOPQRST\r\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].name, "ABCDEFGHIJKLMNO");
    // name holds 15 characters plus a terminating NUL.
    EXPECT_EQ(found[0].name[15], '\0');
}

TEST(LoggerList, SkipsOtherLinesAndStopsAtTheAnnouncedCount)
{
    // The noise and 208 lines are skipped, and the second entry is ignored because the count of 1
    // is reached.
    const auto found = records("200 1\r\nnoise\r\n202 9\r\n208 x\r\n207 N1\r\n202 10\r\n207 N2\r\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 9);
    EXPECT_STREQ(found[0].name, "N1");
}

TEST(LoggerList, NothingWithoutAUsableCount)
{
    EXPECT_TRUE(records("400 BAD REQUEST\r\n").empty());
    // A count of zero or less, or a first line other than 200, gives no records even when entries
    // follow.
    EXPECT_TRUE(records("200 0\r\n202 1\r\n207 A\r\n").empty());
    EXPECT_TRUE(records("200 -3\r\n202 1\r\n207 A\r\n").empty());
    EXPECT_TRUE(records("").empty());
}

TEST(LoggerList, ShortLinesGiveEmptyFields)
{
    // A 202 and a 207 with no value still make a complete entry, with id 0 and an empty name.
    const auto found = records("200 1\r\n202\r\n207\r\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 0);
    EXPECT_STREQ(found[0].name, "");
}

TEST(LeadingDecimal, ReadsTheNumberAtTheStart)
{
    EXPECT_EQ(leadingDecimal("42"), 42);
    EXPECT_EQ(leadingDecimal(" 7 rest"), 7);
    EXPECT_EQ(leadingDecimal("-5"), -5);
    EXPECT_EQ(leadingDecimal("+5"), 5);
    EXPECT_EQ(leadingDecimal("abc"), 0);
    EXPECT_EQ(leadingDecimal(""), 0);
    // A value beyond the 32-bit range gives 0, the same as no number; a leading space is skipped
    // and a sign is read.
    EXPECT_EQ(leadingDecimal("99999999999"), 0);
}

TEST(JoinReply, OnlyTheFirstThreeCharactersCount)
{
    EXPECT_TRUE(joinAccepted("200 CONNECTED X\r\n"));
    EXPECT_TRUE(joinAccepted("2000"));
    EXPECT_TRUE(joinAccepted("200"));
    EXPECT_FALSE(joinAccepted("20"));
    EXPECT_FALSE(joinAccepted("404 UNKNOWN LOGGER X\r\n"));
    // The text must start with the three characters 200: a shorter text or a leading space is
    // refused.
    EXPECT_FALSE(joinAccepted(" 200"));
}

TEST(RequestLines, JoinAndProxyTextExactly)
{
    std::array<char, kMaxRequestLine> out{};
    auto length = joinRequest("CORAX-1", out);
    ASSERT_TRUE(length);
    EXPECT_EQ(std::string_view(out.data(), *length), "CONNECT CORAX-1\r\n");

    length = proxyRequest("10.0.0.7", 2022, out);
    ASSERT_TRUE(length);
    // The blank line after the CONNECT line ends the proxy request's headers.
    EXPECT_EQ(std::string_view(out.data(), *length), "CONNECT 10.0.0.7:2022 HTTP/1.0\r\n\r\n");

    EXPECT_EQ(kListRequest, "LIST\r\n");
    EXPECT_EQ(kListRequest.size(), 6u);
}

TEST(RequestLines, RefuseWhatDoesNotFit)
{
    std::array<char, kMaxRequestLine> out{};
    EXPECT_FALSE(joinRequest(std::string(kMaxRequestLine, 'n'), out));
    // "CONNECT " and CR LF take 10 characters, so a name of kMaxRequestLine - 10 fills the buffer
    // exactly with no room kept for a NUL, while a name of kMaxRequestLine cannot fit.
    EXPECT_TRUE(joinRequest(std::string(kMaxRequestLine - 10, 'n'), out));
    std::array<char, 10> tiny{};
    // A 10-byte buffer cannot hold even the shortest proxy line.
    EXPECT_FALSE(proxyRequest("1.2.3.4", 80, tiny));
}

TEST(RequestLines, RefuseLineBreaksAndControlCharactersInTheirText)
{
    struct Case {
        std::string_view text;
        bool joinTakesIt;
        bool proxyTakesIt;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"CORAX-1", true, true},
        {"10.0.0.7", true, true},
        {"CORAX 1", true, false},  // a space cannot end the line, but an address has none
        {"CORAX\r\nLIST", false, false},
        {"CORAX\n", false, false},
        {"\rCORAX", false, false},
        {"COR\tAX", false, false},
        {"COR\x01AX", false, false},
        {"COR\x1F"
         "AX",
         false, false},
        {"COR\x7F"
         "AX",
         false, false},
        {"COR\0AX"sv, false, false},
        {"CAF\xC3\xA9", true, true},  // bytes above 0x7F are not control characters
    };
    std::array<char, kMaxRequestLine> out{};
    for (const auto& c : cases) {
        // Each case is checked against both builders; the failing text is printed with the
        // failure.
        EXPECT_EQ(joinRequest(c.text, out).has_value(), c.joinTakesIt) << c.text;
        EXPECT_EQ(proxyRequest(c.text, 2022, out).has_value(), c.proxyTakesIt) << c.text;
    }
}

TEST(ParsePort, DecimalPortsOnly)
{
    EXPECT_EQ(parsePort("8080"), 8080);
    EXPECT_EQ(parsePort("65535"), 65535);
    // Only decimal digits from 1 to 65535 are accepted; zero, a sign, trailing characters or an
    // empty text give no port.
    EXPECT_FALSE(parsePort("0"));
    EXPECT_FALSE(parsePort("65536"));
    EXPECT_FALSE(parsePort(""));
    EXPECT_FALSE(parsePort("80x"));
    EXPECT_FALSE(parsePort("-1"));
}
}  // namespace
