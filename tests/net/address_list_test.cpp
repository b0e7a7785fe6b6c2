// Allow-lists of IPv4 addresses and networks: what each entry lets in, and
// entries that are refused rather than read as something else.
#include <gtest/gtest.h>

#include "net/address_list.hpp"

namespace {

using corax::net::AddressList;
using corax::net::parseIpv4;
using corax::net::parseNetwork;

std::uint32_t ip(const char* text) { return *parseIpv4(text); }

TEST(AddressList, EntriesAndWhatTheyLetIn)
{
    const auto parsed = AddressList::parse("# the depot and the office\n"
                                           "192.0.2.7\n"
                                           "10.20.0.0/16, 172.16.0.0/12\t198.51.100.0/24 # more\r\n");
    EXPECT_TRUE(parsed.errors.empty());
    ASSERT_EQ(parsed.list.size(), 4U);
    struct Case {
        const char* address;
        bool in;
    };
    for (const Case c : {Case{"192.0.2.7", true},
                         {"192.0.2.8", false},
                         {"10.20.255.1", true},
                         {"10.21.0.1", false},
                         {"172.31.255.255", true},
                         {"172.32.0.0", false},
                         {"198.51.100.200", true},
                         {"127.0.0.1", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(parsed.list.contains(ip(c.address)), c.in);
    }
    EXPECT_TRUE(AddressList::parse("0.0.0.0/0").list.contains(ip("203.0.113.9")));
    EXPECT_TRUE(AddressList::parse("").list.empty());
}

// A mistyped entry lets in nobody it was not meant for: it is left out and named.
TEST(AddressList, RefusesWhatIsNotExactlyAnAddressOrNetwork)
{
    for (const char* bad : {"10.0.0.1/8", "300.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.4/33", "1.2.3.4/",
                            "1.2.3.4/08", "-1.2.3.4", "1.2.3.4x", "host.example", "1..2.3", "::1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseNetwork(bad));
    }
    const auto parsed = AddressList::parse("127.0.0.1\n\n10.0.0.1/8 192.0.2.1\n");
    EXPECT_EQ(parsed.list.size(), 2U);
    ASSERT_EQ(parsed.errors.size(), 1U);
    EXPECT_EQ(parsed.errors[0], "line 3: 10.0.0.1/8 is not an IPv4 address or network");
    EXPECT_EQ(corax::net::formatIpv4(ip("203.0.113.255")), "203.0.113.255");
}

}  // namespace
