/*
 * Converts a LoggerState to and from text made of "key=value" lines, and reads or writes that text
 * as a file. formatLoggerState writes each byte record as lowercase hex through hex().
 * parseLoggerState reads the lines back with trim(), unhex() and unhexBytes(), starting from a
 * caller's base state, so any key missing from the text keeps the base's value. loadLoggerState
 * and saveLoggerState add only file access around these two, and saving writes a temporary sibling
 * file first and then renames it over the target.
 */
#include "logger_state.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corax::sim {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// Each byte becomes two lowercase digits, high nibble first, so 0x3A gives "3a" and a record of N
// bytes gives 2N characters.
std::string hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const auto b : bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text;
}

// Accepts both letter cases, so hand-edited upper-case hex still parses; -1 marks any other
// character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Fills a fixed-size record, so the text must hold exactly two digits per byte: the 7-byte system
// record needs 14 characters. On a bad digit it returns false, and the bytes before that digit are
// already overwritten.
bool unhex(std::string_view text, std::span<std::uint8_t> out)
{
    if (text.size() != out.size() * 2)
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line ends parses like
// one with LF line ends.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}
// The variable-length form, used for settings: the vector is resized to half the text length
// before decoding, so "0a0b" yields two bytes and an empty value yields an empty vector.
bool unhexBytes(std::string_view text, std::vector<std::uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return false;
    out.resize(text.size() / 2);
    return unhex(text, out);
}

constexpr std::string_view kSettingPrefix = "setting.";
}  // namespace

// Rejects the empty name, and the allowed characters exclude '=' and whitespace, so every name
// formatLoggerState writes reads back as the same key.
bool isSettingName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

LoggerState defaultLoggerState(std::string_view name)
{
    LoggerState state;
    // Hardware version code 7, made 1 June 2024, GPRS and WiFi fitted, LAN and
    // accelerometer, "WiFi/ GPRS device" as alternative interface.
    state.manufacturing = {7, 1, 6, 24, 0x48, 0x03, 2};
    // The 7 fixed bytes come first, so at most 10 characters of the name fit (17 - 7); a shorter
    // name leaves the remaining serial bytes zero.
    const auto serial = name.substr(0, kManufacturingLength - 7);
    std::copy(serial.begin(), serial.end(), state.manufacturing.begin() + 7);
    constexpr std::string_view user = "Corax simulator";
    std::copy(user.begin(), user.end(), state.user.begin());
    return state;
}

std::string formatLoggerState(const LoggerState& state)
{
    std::ostringstream out;
    out << "# simulated Corax logger state\n"
        << "manufacturing=" << hex(state.manufacturing) << "\n"
        << "user=" << hex(state.user) << "\n"
        << "application=" << hex(state.application) << "\n"
        << "system=" << hex(state.system) << "\n"
        << "clock_offset=" << state.clockOffsetSeconds << "\n";
    // The map iterates in key order, so equal states always format to the same text; names that
    // isSettingName rejects are left out rather than written as lines the parser would refuse.
    for (const auto& [name, bytes] : state.settings)
        if (isSettingName(name))
            out << kSettingPrefix << name << "=" << hex(bytes) << "\n";
    return out.str();
}

std::optional<LoggerState> parseLoggerState(std::string_view text, const LoggerState& base, std::string* error)
{
    LoggerState state = base;
    std::size_t lineNumber = 0;
    // The line number counts blank and comment lines too, so it matches the line as numbered in
    // the file.
    auto fail = [&](const std::string& why) -> std::optional<LoggerState> {
        if (error)
            *error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    while (!text.empty()) {
        ++lineNumber;
        // The last line may lack a newline: find then gives npos, and the whole remainder is taken
        // and consumed.
        const auto end = text.find('\n');
        const auto line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail("expected key=value");
        const auto key = trim(line.substr(0, equals));
        const auto value = trim(line.substr(equals + 1));
        // A key matched by no branch leaves ok true, so it is skipped without error.
        bool ok = true;
        if (key == "manufacturing")
            ok = unhex(value, state.manufacturing);
        else if (key == "user")
            ok = unhex(value, state.user);
        else if (key == "application")
            ok = unhex(value, state.application);
        else if (key == "system")
            ok = unhex(value, state.system);
        else if (key.substr(0, kSettingPrefix.size()) == kSettingPrefix) {
            const auto name = key.substr(kSettingPrefix.size());
            // The name is checked first, so a bad name never creates a map entry; a valid name
            // adds to, or replaces an entry of, the base's settings.
            ok = isSettingName(name) && unhexBytes(value, state.settings[std::string(name)]);
        } else if (key == "clock_offset") {
            // The whole value must be consumed, so "12x" fails; std::from_chars accepts a leading
            // '-' but not '+', and reports an error for a value outside int64.
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), state.clockOffsetSeconds);
            ok = ec == std::errc() && ptr == value.data() + value.size();
        }
        if (!ok)
            return fail("bad value for " + std::string(key));
    }
    return state;
}

std::optional<LoggerState> loadLoggerState(const std::filesystem::path& path, const LoggerState& base)
{
    std::error_code ec;
    // An error while checking also counts as absent, because exists with an error_code returns
    // false then.
    if (!std::filesystem::exists(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read state file " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    std::string error;
    // The error string is filled by parseLoggerState, so the thrown message ends with "line N:
    // ..." after the path.
    auto state = parseLoggerState(content.str(), base, &error);
    if (!state)
        throw std::runtime_error("malformed state file " + path.string() + ": " + error);
    return state;
}

void saveLoggerState(const std::filesystem::path& path, const LoggerState& state)
{
    // Write a sibling file and rename it, so a crash never leaves half a file.
    auto temporary = path;
    // For "state.txt" the temporary is "state.txt.tmp", in the same directory as the target.
    temporary += ".tmp";
    {
        // trunc discards any leftover temporary from an earlier save that failed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << formatLoggerState(state);
        out.flush();
        // Checked after the flush, so buffered write errors are caught; the stream closes at the
        // end of this block, before the rename.
        if (!out)
            throw std::runtime_error("cannot write state file " + temporary.string());
    }
    std::error_code ec;
    // The rename replaces an existing target; if it fails, the previous state file is left as it
    // was.
    std::filesystem::rename(temporary, path, ec);
    if (ec)
        throw std::runtime_error("cannot replace state file " + path.string() + ": " + ec.message());
}

}  // namespace corax::sim
