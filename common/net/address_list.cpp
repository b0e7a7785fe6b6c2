/*
 * Parses and matches IPv4 allow lists. decimal reads one bounded number. parseIpv4 joins four such
 * numbers into a host-order address, and parseNetwork adds an optional prefix and refuses set host
 * bits. AddressList::parse splits text into entries and records one error line for each entry that
 * fails. contains checks a host against each stored network in turn.
 */
#include "net/address_list.hpp"

#include <algorithm>
#include <cstdio>

namespace corax::net {

namespace {

// At most three digits, so the value stays under 1000 before the limit check. "0" is accepted;
// "00" and "07" are not.
std::optional<unsigned> decimal(std::string_view text, unsigned limit)
{
    // No leading zeros beyond "0" itself: "010" reads as octal to some tools.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= limit ? std::optional<unsigned>(value) : std::nullopt;
}

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 16 gives
// 0xFFFF0000 and prefix 32 gives 0xFFFFFFFF.
std::uint32_t mask(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

}  // namespace

bool Ipv4Network::contains(std::uint32_t host) const { return (host & mask(prefix)) == address; }

std::optional<std::uint32_t> parseIpv4(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        // Parts 0 to 2 must end at a dot and part 3 must contain none. So "1.2.3" fails, and
        // "1.2.3.4.5" fails because the last part's text "4.5" still holds a dot.
        if ((part < 3) == (dot == std::string_view::npos))
            return std::nullopt;
        const auto value = decimal(text.substr(0, dot), 255);
        if (!value)
            return std::nullopt;
        address = address << 8 | *value;
        text = part < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return address;
}

std::optional<Ipv4Network> parseNetwork(std::string_view text)
{
    const auto slash = text.find('/');
    // Without a slash, substr(0, npos) takes the whole text.
    const auto address = parseIpv4(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    int prefix = 32;
    if (slash != std::string_view::npos) {
        const auto bits = decimal(text.substr(slash + 1), 32);
        if (!bits)
            return std::nullopt;
        prefix = static_cast<int>(*bits);
    }
    if ((*address & ~mask(prefix)) != 0)
        return std::nullopt;
    return Ipv4Network{*address, prefix};
}

std::string formatIpv4(std::uint32_t host)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", host >> 24, host >> 16 & 0xFF, host >> 8 & 0xFF, host & 0xFF);
    return text;
}

AddressList::Parsed AddressList::parse(std::string_view text)
{
    Parsed parsed;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A text without a final newline still yields its last line, and each line is counted even
        // when empty.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++lineNumber;
        // The comment is cut off before splitting. A CR from CR LF line ends is a separator and is
        // simply skipped.
        line = line.substr(0, line.find('#'));
        constexpr std::string_view kSeparators = " \t\r,";
        while (!line.empty()) {
            const auto start = line.find_first_not_of(kSeparators);
            if (start == std::string_view::npos)
                break;
            line.remove_prefix(start);
            // min turns npos into the line length when the entry runs to the end of the line.
            const auto end = std::min(line.find_first_of(kSeparators), line.size());
            const std::string_view entry = line.substr(0, end);
            line.remove_prefix(end);
            if (const auto network = parseNetwork(entry))
                parsed.list.add(*network);
            else
                parsed.errors.push_back("line " + std::to_string(lineNumber) + ": " + std::string(entry) +
                                        " is not an IPv4 address or network");
        }
    }
    return parsed;
}

bool AddressList::contains(std::uint32_t host) const
{
    return std::any_of(networks_.begin(), networks_.end(), [host](const Ipv4Network& n) { return n.contains(host); });
}

}  // namespace corax::net
