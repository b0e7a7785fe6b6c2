// Text and file forms the diag, kline and dash commands read: byte lists
// typed by the user, and the plan of a dash configuration upload. Pure
// functions, header only (also used by a fuzz target).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace coraxctl::diagtext {

// Hex bytes, two digits each, optionally separated by spaces, commas, colons
// or dashes, with an optional "0x" before each: "81 10 F1", "8110f1",
// "0x81,0x10". nullopt for anything else (odd digit count, other characters).
inline std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text)
{
    std::vector<std::uint8_t> out;
    int high = -1;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == ':' || c == '-' || c == '\t') {
            if (high >= 0)
                return std::nullopt;  // a lone digit
            continue;
        }
        if (high < 0 && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        const int d = digit(c);
        if (d < 0)
            return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return out;
}

// One package of a dash upload: where it starts in the file, its length and
// the 16-bit sum of its bytes.
struct DashPackage {
    std::size_t offset;
    std::uint16_t length;
    std::uint16_t sum;
};

// The dash takes at most 256 packages (numbered by one byte) of at most
// 65,535 bytes, and a total size of 24 bits.
inline constexpr std::size_t kMaxDashPackages = 256;
inline constexpr std::size_t kMaxDashPackageSize = 65535;
inline constexpr std::size_t kMaxDashConfigurationSize = 0xFFFFFF;

// Splits a configuration into packages of `packageSize` bytes (the last one
// shorter), growing the size when more than 256 packages would be needed.
// nullopt for an empty configuration, one that 256 packages of 65,535 bytes
// cannot carry, or a package size of 0.
inline std::optional<std::vector<DashPackage>> planDashUpload(std::span<const std::uint8_t> configuration,
                                                              std::size_t packageSize)
{
    if (configuration.empty() || configuration.size() > kMaxDashConfigurationSize || packageSize == 0)
        return std::nullopt;
    if (packageSize > kMaxDashPackageSize)
        packageSize = kMaxDashPackageSize;
    const std::size_t needed = (configuration.size() + kMaxDashPackages - 1) / kMaxDashPackages;
    if (packageSize < needed)
        packageSize = needed;
    if (packageSize > kMaxDashPackageSize)
        return std::nullopt;
    std::vector<DashPackage> packages;
    for (std::size_t at = 0; at < configuration.size(); at += packageSize) {
        const std::size_t length = std::min(packageSize, configuration.size() - at);
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < length; ++i)
            sum = static_cast<std::uint16_t>(sum + configuration[at + i]);
        packages.push_back({at, static_cast<std::uint16_t>(length), sum});
    }
    return packages;
}

}  // namespace coraxctl::diagtext
