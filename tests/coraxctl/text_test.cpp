// Names from a card or a relay shown on a terminal: control characters and
// bytes that are not UTF-8 escaped, everything else as it is.
#include <gtest/gtest.h>

#include <string>

#include "text.hpp"

namespace {

TEST(Printable, EscapesWhatATerminalWouldObey)
{
    struct Case {
        std::string in;
        std::string out;
        std::string withLineBreaks;  // keepLineBreaks = true
    };
    const Case cases[] = {
        {"2026-03-14 Trip.ovd", "2026-03-14 Trip.ovd", "2026-03-14 Trip.ovd"},
        {"", "", ""},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"a\nb\r\tc", "a\\x0Ab\\x0D\\x09c", "a\nb\\x0D\\x09c"},
        {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
        {"del\x7f", "del\\x7F", "del\\x7F"},
        // UTF-8 text stays; C1 controls (U+0080..U+009F) are escaped byte by byte.
        {"Fahrt \xc3\xbc\xe2\x82\xac \xf0\x9f\x9a\x97", "Fahrt \xc3\xbc\xe2\x82\xac \xf0\x9f\x9a\x97",
         "Fahrt \xc3\xbc\xe2\x82\xac \xf0\x9f\x9a\x97"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\xC2\\x9B31m", "csi\\xC2\\x9B31m"},
        // Bytes that are no UTF-8: a lone 8-bit CSI, Latin-1, overlong, surrogate, cut sequence.
        {"\x9b"
         "31m",
         "\\x9B31m", "\\x9B31m"},
        {"caf\xe9", "caf\\xE9", "caf\\xE9"},
        {"\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
        {"\xe2\x82", "\\xE2\\x82", "\\xE2\\x82"},
        {"back\\slash", "back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coraxctl::printable(c.in), c.out) << c.in;
        EXPECT_EQ(coraxctl::printable(c.in, true), c.withLineBreaks) << c.in;
    }
}

TEST(JsonText, BytesThatAreNoUtf8DoNotFailTheOutput)
{
    // An 8.3 name in the card's code page ("CAF\xC9.OVD") next to a UTF-8 long name.
    const nlohmann::ordered_json value{{"short", "CAF\xC9.OVD"}, {"long", "Fahrt \xc3\xbc\n"}};
    EXPECT_EQ(coraxctl::jsonText(value),
              "{\n  \"short\": \"CAF\xEF\xBF\xBD.OVD\",\n  \"long\": \"Fahrt \xc3\xbc\\n\"\n}");
}

}  // namespace
