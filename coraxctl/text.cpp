/*
 * Escapes text for terminal display and formats values for output. printable walks the input one
 * UTF-8 sequence at a time through utf8Sequence, copies valid non-control sequences unchanged, and
 * writes every byte of a control character or of an invalid sequence as "\xNN" through escape.
 * jsonText and humanSize are separate formatters for JSON results and byte counts.
 */
#include "text.hpp"

#include <cstdint>
#include <iomanip>
#include <sstream>

namespace coraxctl {

namespace {

// Appends four characters per byte, high nibble first and in upper case: 0x1B becomes "\x1B" and
// 0xC3 becomes "\xC3".
void escape(std::string& out, unsigned char byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// The length of the UTF-8 sequence at the start of `text` and its code
// point; 0 when it is not a valid, shortest-form sequence.
std::size_t utf8Sequence(std::string_view text, char32_t& codePoint)
{
    // Reads text[0] without a check, so the caller must pass non-empty text; the loop in printable
    // stops on empty input.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input returns 0, so the caller escapes only the lead
    // byte and tries again from the next byte.
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (c & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it returns 0.
    // Surrogates and values above 0x10FFFF are rejected the same way.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// The C1 range is tested on the decoded code point, so U+0085 (C2 85) is written as "\xC2\x85",
// while a lone 0x85 byte already fails decoding.
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

std::string printable(std::string_view text, bool keepLineBreaks)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(text, codePoint);
        // Only one byte is consumed on a bad sequence, so valid text that follows is still decoded
        // and kept.
        if (length == 0) {
            escape(out, static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        // Only "\n" can pass; "\r" and "\t" are always escaped, even with keepLineBreaks.
        if (isControl(codePoint) && !(keepLineBreaks && codePoint == '\n')) {
            for (std::size_t i = 0; i < length; ++i)
                escape(out, static_cast<unsigned char>(text[i]));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string jsonText(const nlohmann::ordered_json& value)
{
    // Indents by two spaces and leaves non-ASCII unescaped; with `replace`, invalid UTF-8 becomes
    // U+FFFD instead of making dump throw.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string humanSize(double bytes)
{
    static const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    // For 1536: one division gives 1.5, so the result is "1.5 KiB". For 1023: no division, so
    // "1023 B" with no decimals. Division stops at GiB, so 2^41 gives "2048.0 GiB".
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    std::ostringstream out;
    out << std::fixed << std::setprecision(unit == 0 ? 0 : 1) << bytes << ' ' << units[unit];
    return out.str();
}

}  // namespace coraxctl
