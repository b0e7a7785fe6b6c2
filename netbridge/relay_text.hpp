// The relay server's text protocol as the PC sees it, without any I/O:
// the request lines we send (join, list, proxy tunnel), cutting the server's
// reply into lines, and reading the logger list out of a "LIST" reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "netbridge.h"

namespace corax::net {

// A reply line keeps at most this many characters (the rest is dropped).
inline constexpr std::size_t kMaxReplyLine = 511;
// Longest request line we build, CR LF included.
inline constexpr std::size_t kMaxRequestLine = 512;
inline constexpr std::size_t kNameChars = sizeof(DiscoveryRecord::name) - 1;

// Walks the lines of a server reply. A line ends at a CR, or just before a
// byte that is followed by an LF; the next line starts two bytes after the
// line's end. Text after the last line end is a last line of its own.
class ReplyLines {
public:
    explicit ReplyLines(std::string_view reply) : reply_(reply) {}
    // The next line (at most kMaxReplyLine characters), or nullopt when the
    // reply has no more lines.
    std::optional<std::string_view> next();

private:
    std::string_view reply_;
    std::size_t at_ = 0;
};

// Reads the logger entries of a "LIST" reply: the first line announces n;
// then, up to n times, the next line beginning "202" gives an id and the
// next line beginning "207" after it gives a name. An entry cut off by the
// end of the reply is not reported.
class LoggerList {
public:
    explicit LoggerList(std::string_view reply);
    // How many loggers the first line announced (0 when it has no number).
    std::int64_t announced() const { return announced_; }
    std::optional<DiscoveryRecord> next();

private:
    ReplyLines lines_;
    std::int64_t announced_ = 0;
    std::int64_t taken_ = 0;
};

// The decimal number at the start of `text` (an optional '-' and digits);
// 0 when there is none or it does not fit 32 bits.
std::int32_t leadingDecimal(std::string_view text);

// The text of a reply line from its fifth character on ("202 17" -> "17").
std::string_view fieldText(std::string_view line);

// True when a join reply counts as acceptance: its first three characters
// are "200".
bool joinAccepted(std::string_view reply);

// "CONNECT <name>" CR LF into `out`; the length, or nullopt when it does
// not fit or the name holds a control character (CR, LF, ...).
std::optional<std::size_t> joinRequest(std::string_view loggerName, std::span<char> out);
// "LIST" CR LF.
inline constexpr std::string_view kListRequest = "LIST\r\n";
// "CONNECT <address>:<port> HTTP/1.0" CR LF CR LF into `out`; nullopt when
// it does not fit or the address holds a control character or a space.
std::optional<std::size_t> proxyRequest(std::string_view serverAddress, std::uint16_t serverPort, std::span<char> out);

// A TCP port given as decimal text (1..65535), or nullopt.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace corax::net
