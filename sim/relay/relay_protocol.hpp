// The relay's text protocol, without I/O: cutting request lines out of the
// bytes a client sent, telling what a line asks for, and the reply lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corax::sim::relay {

// Longest request line we accept, line end not counted.
inline constexpr std::size_t kMaxLineLength = 511;
inline constexpr std::size_t kMaxNameLength = 63;

// Result of looking for the first line in the bytes received so far.
struct LineScan {
    enum class Kind { NeedMore, Line, TooLong } kind = Kind::NeedMore;
    std::string_view line;   // Line: the text without CR LF
    std::size_t consumed = 0;  // Line: bytes up to and including the LF
};
// A line ends with CR LF; a bare LF is taken too (netcat sends one), and the
// CR before it is never part of the line. More than kMaxLineLength bytes
// without a line end is TooLong.
LineScan scanLine(std::string_view received);

struct Request {
    enum class Kind { Bad, Register, Connect, List } kind = Kind::Bad;
    std::string name;  // Register, Connect
};
// "REGISTER <name>", "CONNECT <name>" or "LIST", exactly one space, nothing
// else on the line; anything else is Bad.
Request parseRequest(std::string_view line);

// 1..63 printable ASCII characters without spaces.
bool validName(std::string_view name);

// Reply lines, CR LF included.
std::string registeredLine(std::string_view name);
std::string nameInUseLine(std::string_view name);
std::string connectedLine(std::string_view name);
std::string unknownLoggerLine(std::string_view name);
std::string loggerBusyLine(std::string_view name);
std::string badRequestLine();

struct ListedLogger {
    std::uint32_t id;
    std::string_view name;
};
// "200 <n>" followed by "202 <id>" and "207 <name>" per logger.
std::string listReply(std::span<const ListedLogger> loggers);

}  // namespace corax::sim::relay
