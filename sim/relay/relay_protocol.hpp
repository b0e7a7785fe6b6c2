// The relay's text protocol, without I/O: cutting request lines out of the
// bytes a client sent, telling what a line asks for, and the reply lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corax::sim::relay {

// Longest request line we accept, line end not counted.
inline constexpr std::size_t kMaxLineLength = 511;
inline constexpr std::size_t kMaxNameLength = 63;

// Result of looking for the first line in the bytes received so far.
struct LineScan {
    enum class Kind { NeedMore, Line, TooLong } kind = Kind::NeedMore;
    std::string_view line;     // Line: the text without CR LF
    std::size_t consumed = 0;  // Line: bytes up to and including the LF
};
// A line ends with CR LF; a bare LF is taken too (netcat sends one), and the
// CR before it is never part of the line. More than kMaxLineLength bytes
// without a line end is TooLong.
LineScan scanLine(std::string_view received);

struct Request {
    enum class Kind { Bad, Register, Connect, List, Forbidden } kind = Kind::Bad;
    std::string name;  // Register, Connect
};
// "REGISTER <name>", "CONNECT <name>" or "LIST", exactly one space, nothing
// else on the line; anything else is Bad. With a shared secret every line
// carries it as its last word ("CONNECT <name> <secret>", "LIST <secret>");
// a line without it, or with another one, is Forbidden.
Request parseRequest(std::string_view line, std::string_view secret = {});
// Secrets are 1..127 printable ASCII characters without spaces.
bool validSecret(std::string_view secret);

// 1..63 printable ASCII characters without spaces.
bool validName(std::string_view name);

// Reply lines, CR LF included.
std::string registeredLine(std::string_view name);
std::string nameInUseLine(std::string_view name);
std::string connectedLine(std::string_view name);
std::string unknownLoggerLine(std::string_view name);
std::string loggerBusyLine(std::string_view name);
std::string badRequestLine();
std::string tooManyLoggersLine();
std::string tooManyConnectionsLine();
std::string forbiddenLine();

struct ListedLogger {
    std::uint32_t id;
    std::string_view name;
};
// "200 <n>" followed by "202 <id>" and "207 <name>" per logger.
std::string listReply(std::span<const ListedLogger> loggers);

// A connection's first line, gathered over as many receives as it takes
// (a client may send it byte by byte).
class FirstLine {
public:
    enum class State { Waiting, Bad, Ready };
    FirstLine() = default;
    // `secret` (empty: none) must outlive the object.
    explicit FirstLine(std::string_view secret) : secret_(secret) {}
    // Takes received bytes; once the state is Bad or Ready, nothing more.
    State add(std::string_view bytes);
    State state() const { return state_; }
    const Request& request() const { return request_; }  // Ready
    std::string_view rest() const;                       // Ready: what came after the line

private:
    std::string_view secret_;
    std::string received_;
    State state_ = State::Waiting;
    Request request_;
    std::size_t consumed_ = 0;
};

// Which logger holds which name and which are joined to a PC: what the relay
// answers to a first line, without sockets. Connections are known by a key.
class Registry {
public:
    using Key = std::uint64_t;
    // At most `maxLoggers` registered at once, and `maxPerAddress` of them
    // from one client address, so one address cannot take every place.
    explicit Registry(std::size_t maxLoggers, std::size_t maxPerAddress = SIZE_MAX)
        : maxLoggers_(maxLoggers), maxPerAddress_(maxPerAddress)
    {
    }

    struct Decision {
        enum class Kind { Registered, Joined, Listed, Refused } kind = Kind::Refused;
        std::string reply;  // the lines for the connection, CR LF included
        Key logger = 0;     // Joined: the logger's connection
    };
    // What connection `key` (from IPv4 `address`) gets for its first line.
    // Registered and Joined change the registry; Listed and Refused end the
    // connection.
    Decision decide(const Request& request, Key key, std::uint32_t address = 0);
    // The logger's connection ended (or it was joined and its pair ended):
    // its name is free again. Unknown keys are ignored.
    void remove(Key logger);

    struct Entry {
        Key key;
        std::uint32_t id;
        std::string name;
        bool joined;
        std::uint32_t address;
    };
    // In registration (id) order.
    std::vector<Entry> entries() const;
    std::size_t size() const { return byName_.size(); }

private:
    std::size_t maxLoggers_;
    std::size_t maxPerAddress_;
    std::map<std::string, Entry, std::less<>> byName_;
    std::map<std::uint32_t, std::size_t> perAddress_;
    std::map<Key, std::string> nameOf_;
    std::uint32_t nextId_ = 1;
};

}  // namespace corax::sim::relay
