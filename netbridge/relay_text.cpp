/*
 * Builds the request lines sent to the relay and reads its replies without touching a socket.
 * ReplyLines cuts a reply into views. LoggerList drives it: the number on the first line sets how
 * many entries to take, and each entry is a "202" line followed by a "207" line, both read through
 * fieldText and leadingDecimal. Requests go through a LineWriter into the caller's fixed buffer,
 * after plainText has rejected control characters. Every returned view points into the caller's
 * reply, which must outlive ReplyLines, LoggerList and those views.
 */
#include "relay_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace corax::net {

// Scans from at_ for a CR, or for a byte that is followed by an LF. For "A\r\nB" the first call
// stops at the CR (end 1), returns "A" and sets at_ to 3. The second call runs off the end,
// returns "B" and sets at_ to 6, past the size, so the third call returns nullopt.
std::optional<std::string_view> ReplyLines::next()
{
    if (at_ >= reply_.size())
        return std::nullopt;
    const std::size_t start = at_;
    std::size_t end = start;
    while (end < reply_.size()) {
        if (reply_[end] == '\r')
            break;
        if (end + 1 < reply_.size() && reply_[end + 1] == '\n')
            break;
        ++end;
    }
    // The line end is one byte (CR, or the byte before LF) plus one more.
    at_ = end + 2;
    // Truncation affects only the returned view: at_ has already moved past the whole line, so an
    // overlong line does not spill into the next one.
    return reply_.substr(start, std::min(end - start, kMaxReplyLine));
}

// Also skips leading spaces and one '+'. " +17x" gives 17, "-5" gives -5, "x" gives 0, and
// "9999999999" overflows and gives 0, so 0 cannot tell "no number" from zero.
std::int32_t leadingDecimal(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    std::int32_t value = 0;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc{})
        return 0;
    return value;
}

// A line of four characters or fewer has no field: "202 " yields empty text, and so id 0.
std::string_view fieldText(std::string_view line) { return line.size() > 4 ? line.substr(4) : std::string_view{}; }

LoggerList::LoggerList(std::string_view reply) : lines_(reply)
{
    // An empty reply, or a first line without a number, leaves announced_ at 0. A negative number
    // likewise makes next() return nothing from the start.
    if (const auto first = lines_.next())
        announced_ = leadingDecimal(fieldText(*first));
}

std::optional<DiscoveryRecord> LoggerList::next()
{
    if (taken_ >= announced_)
        return std::nullopt;
    std::optional<std::string_view> line;
    // Lines before the next "202" are skipped and lost, including a "207" line met first.
    while ((line = lines_.next()) && !line->starts_with("202")) {
    }
    if (!line)
        return std::nullopt;
    // Zero-initialised so that the name stays NUL-terminated, since at most kNameChars bytes are
    // copied into it.
    DiscoveryRecord record{};
    record.id = leadingDecimal(fieldText(*line));
    while ((line = lines_.next()) && !line->starts_with("207")) {
    }
    if (!line)
        return std::nullopt;
    // The name is a C string: it ends at the first NUL, and keeps 15 characters.
    std::string_view name = fieldText(*line);
    name = name.substr(0, std::min(name.find('\0'), kNameChars));
    std::copy(name.begin(), name.end(), record.name);
    // Only complete entries count toward announced_.
    ++taken_;
    return record;
}

bool joinAccepted(std::string_view reply) { return reply.starts_with("200"); }

namespace {
// Appends pieces to a fixed buffer; fails once one does not fit.
class LineWriter {
public:
    explicit LineWriter(std::span<char> out) : out_(out) {}
    LineWriter& text(std::string_view piece)
    {
        // The size is compared with the room left, so the check cannot overflow. Once a piece
        // fails, ok_ stays false and later pieces are skipped; the buffer may then hold a partial
        // line.
        if (!ok_ || piece.size() > out_.size() - used_) {
            ok_ = false;
            return *this;
        }
        std::copy(piece.begin(), piece.end(), out_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += piece.size();
        return *this;
    }
    LineWriter& number(unsigned value)
    {
        std::array<char, 16> digits{};
        const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        return text(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
    }
    std::optional<std::size_t> length() const { return ok_ ? std::optional(used_) : std::nullopt; }

private:
    std::span<char> out_;
    std::size_t used_ = 0;
    bool ok_ = true;
};
}  // namespace

namespace {
// Text that goes into a request line: a CR, LF or other control character
// would end the line early or smuggle in another request.
bool plainText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        // The cast comes first so that bytes of 0x80 and above (UTF-8 text) are not read as
        // negative chars and rejected; only 0x00 to 0x1F and DEL fail.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}
}  // namespace

std::optional<std::size_t> joinRequest(std::string_view loggerName, std::span<char> out)
{
    if (!plainText(loggerName))
        return std::nullopt;
    // No NUL is written. "north" gives "CONNECT north\r\n", 15 bytes; an empty name gives 10
    // bytes.
    return LineWriter(out).text("CONNECT ").text(loggerName).text("\r\n").length();
}

std::optional<std::size_t> proxyRequest(std::string_view serverAddress, std::uint16_t serverPort, std::span<char> out)
{
    // The address is one word of the proxy's request line.
    if (!plainText(serverAddress) || serverAddress.find(' ') != std::string_view::npos)
        return std::nullopt;
    // Address "relay" with port 8080 gives "CONNECT relay:8080 HTTP/1.0\r\n\r\n", 31 bytes; the
    // empty line ends the request's headers.
    return LineWriter(out)
        .text("CONNECT ")
        .text(serverAddress)
        .text(":")
        .number(serverPort)
        .text(" HTTP/1.0\r\n\r\n")
        .length();
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "80" and "080" give 80, while "+80", " 80", "", "0" and
    // "65536" give nullopt.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || value == 0 ||
        value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace corax::net
