#include "modem_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corax::gprs;

namespace {

std::span<const std::uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> identify(const std::string& answer)
{
    std::array<char, kIdentificationSize> out{};
    out.fill('#');
    const auto length = identificationFromAti4(bytes(answer), out);
    if (!length)
        return std::nullopt;
    EXPECT_EQ(out[*length], '\0');
    return std::string(out.data(), *length);
}

}  // namespace

TEST(Ati4Answer, TurnsLineEndsIntoCommas)
{
    struct Case {
        std::string answer;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        // The modem list's example: two line ends before the OK, each becomes ", ".
        {"\r\nMODEL A\r\n\r\nOK\r\n", "MODEL A, , "},
        {"\r\nManufacturer X\r\nModel Y\r\n\r\nOK\r\n", "Manufacturer X, Model Y, , "},
        // Line ends within the first seven characters stay as they are.
        {"\r\nEC25\r\nRev 1\r\n\r\nOK\r\n", "EC25\r\nRev 1, , "},
        // Just the OK: an identification with no text.
        {"OK\r\n", ""},
        {"\r\nOK\r\n", ""},
        // A CR that ends the cut text has no partner.
        {"\r\nABCDEFG\rOK\r\n", "ABCDEFG, "},
        // The text ends at a NUL byte, as the answer is text.
        {std::string("\r\nMODEL A\r\n\r\nOK\r\n\0junk", 22), "MODEL A, , "},
        // Not an identification: no OK where it must be.
        {"\r\nERROR\r\n", std::nullopt},
        {"\r\nMODEL A\r\n", std::nullopt},
        {"\r\nMODEL A\r\n\r\nOK", std::nullopt},
        {"OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identify(c.answer), c.text) << "answer: " << testing::PrintToString(c.answer);
}

TEST(Ati4Answer, LongestAnswerStaysInsideTheOutput)
{
    // 200 bytes of line ends: every pair doubles nothing, but the text is
    // bounded by the output's room all the same.
    std::string answer(196, '\r');
    answer += "OK\r\n";
    const auto text = identify(answer);
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), kIdentificationSize);
}

TEST(CpasAnswer, ActivityDigitTwoAfterTheColon)
{
    struct Case {
        std::string answer;
        std::optional<int> status;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"\r\n+CPAS: 4\r\n\r\nOK\r\n", 4},  // call in progress: keep dialling
        {"\r\n+CPAS: 0\r\n\r\nOK\r\n", 0},  // ready: the call has ended
        {"AT+CPAS\r\r\n+CPAS: 3\r\n", 3},
        {"+CPAS:4", std::nullopt},          // the digit is two characters after the colon
        {"+CPAS: x", std::nullopt},
        {"+CPAS:", std::nullopt},
        {"+CPAS: ", std::nullopt},
        {"\r\nOK\r\n", std::nullopt},
        {"a: 1 b: 2", 1},                   // the first colon decides
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(activityStatus(bytes(c.answer)), c.status) << testing::PrintToString(c.answer);
}

TEST(DialCommand, CarriesTheTerminatingZeroByte)
{
    const auto command = dialCommand("+441234567890");
    ASSERT_TRUE(command);
    EXPECT_EQ(std::string(command->view().data(), command->view().size()), std::string("ATD+441234567890;\r\0", 19));
}

TEST(DialCommand, RefusesNumbersThatCouldCarryAnotherCommand)
{
    for (const std::string& bad : std::vector<std::string>{"", "123\rATH", "12;H", "12\n", "12:34", "12ATH",
                                                           std::string(kMaxPhoneNumber + 1, '1')})
        EXPECT_FALSE(dialCommand(bad)) << testing::PrintToString(bad);
    for (const std::string& good :
         std::vector<std::string>{std::string(kMaxPhoneNumber, '9'), "*31#,0123", "+44 (0)171 234-567", "T0W123P45"})
        EXPECT_TRUE(dialCommand(good)) << good;
}

TEST(ModemAnswer, CompleteOnAFinalResultLineWithItsLineEnd)
{
    struct Case {
        std::string answer;
        AnswerEnd end;
    };
    const std::vector<Case> cases{
        {"\r\nOK\r\n", AnswerEnd::Complete},
        {"AT\r\r\nOK\r\n", AnswerEnd::Complete},
        {"\r\n+CME ERROR: 10\r\n", AnswerEnd::Complete},
        {"\r\nNO CARRIER\r\n", AnswerEnd::Complete},
        {"\r\nOK\n", AnswerEnd::Complete},
        {"\r\nOK\rX", AnswerEnd::Complete},  // a CR with something else behind it ends the line
        // The LF of the final line is still on its way: reading must go on,
        // or it would start the next answer.
        {"\r\nOK\r", AnswerEnd::AwaitsLineFeed},
        {"\r\nMODEL A\r\n\r\nOK\r", AnswerEnd::AwaitsLineFeed},
        {"\r\nOK", AnswerEnd::Open},  // the line has not ended yet
        {"\r\n+CPAS: 4\r\n", AnswerEnd::Open},
        {"\r\nOKAY\r\n", AnswerEnd::Open},
        {"", AnswerEnd::Open},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answerEnd(bytes(c.answer)), c.end) << testing::PrintToString(c.answer);
}
