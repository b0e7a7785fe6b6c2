// Which IPv4 peers a server lets in: single addresses ("192.0.2.7") and
// networks ("10.20.0.0/16"). The relay's --allow and the gprs server's list
// of callers; parsing without I/O, so any text is fine to give it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corax::net {

struct Ipv4Network {
    std::uint32_t address = 0;  // host byte order, host bits cleared
    int prefix = 32;            // 0..32

    bool contains(std::uint32_t host) const;
    bool operator==(const Ipv4Network&) const = default;
};

// "a.b.c.d" (exactly four decimal parts 0..255, no leading signs or spaces)
// or "a.b.c.d/n" with n 0..32; host bits set below the prefix are refused,
// as a typo there would let in a network other than the one meant.
std::optional<Ipv4Network> parseNetwork(std::string_view text);
std::optional<std::uint32_t> parseIpv4(std::string_view text);
std::string formatIpv4(std::uint32_t host);

class AddressList {
public:
    struct Parsed;
    // Entries separated by line ends, commas or blanks; "#" starts a comment
    // that runs to the end of its line. Entries that do not parse are left
    // out and named in `errors` ("line 3: 10.0.0.300 is not an IPv4 address
    // or network"): a list that lets in fewer peers than meant is the safe
    // mistake.
    static Parsed parse(std::string_view text);

    void add(const Ipv4Network& network) { networks_.push_back(network); }
    bool empty() const { return networks_.empty(); }
    std::size_t size() const { return networks_.size(); }
    bool contains(std::uint32_t host) const;

private:
    std::vector<Ipv4Network> networks_;
};

struct AddressList::Parsed {
    AddressList list;
    std::vector<std::string> errors;
};

}  // namespace corax::net
