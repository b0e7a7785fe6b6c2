/*
 * Parses the id list text line by line into vendor:product pairs. Each unusable line yields a
 * warning rather than stopping the parse. The list is loaded from the program folder, falling back
 * to the FX2's own id when the file cannot be opened.
 */
#include "usb_ids.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace corax::usb {
namespace {

std::string_view trim(std::string_view text)
{
    // Carriage returns are trimmed too, so CRLF files parse like LF ones; an all-blank line
    // becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<std::uint16_t> parseHex16(std::string_view text)
{
    // At most four digits keeps the value within 16 bits: "FFFF" gives 0xFFFF, while "10000" is
    // rejected. No "0x" prefix or sign is accepted.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

IdListParse parseIdList(std::string_view text)
{
    IdListParse result;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Every line is counted, blank and comment-only ones included, so warnings point at the
        // file's own line.
        ++lineNumber;
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A text ending in a newline stops there without an extra empty line; a last line with no
        // newline is still read.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        // The split is at the first colon, so " 04b4 : 8613 " gives 0x04B4:0x8613 after the inner
        // trims, while "1:2:3" fails on its product "2:3".
        const auto vendor = colon == std::string_view::npos ? std::nullopt : parseHex16(trim(line.substr(0, colon)));
        const auto product = colon == std::string_view::npos ? std::nullopt : parseHex16(trim(line.substr(colon + 1)));
        if (!vendor || !product) {
            result.warnings.push_back("line " + std::to_string(lineNumber) + ": not a VVVV:PPPP id pair, skipped");
            continue;
        }
        result.ids.push_back({*vendor, *product});
    }
    return result;
}

std::vector<UsbId> loadIdList(const std::filesystem::path& folder)
{
    const auto path = folder / kIdListFileName;
    std::ifstream file(path, std::ios::binary);
    // Only a file that cannot be opened falls back to the default; an existing file with no valid
    // line yields an empty list.
    if (!file)
        return {kFx2DefaultId};
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto parsed = parseIdList(text);
    for (const auto& warning : parsed.warnings)
        std::fprintf(stderr, "usbbridge: %s %s\n", path.c_str(), warning.c_str());
    return std::move(parsed.ids);
}

}  // namespace corax::usb
