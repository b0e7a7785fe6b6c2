#include "relay_protocol.hpp"

#include <algorithm>

namespace corax::sim::relay {

namespace {
constexpr std::string_view kCrLf = "\r\n";

std::string lineWithName(std::string_view head, std::string_view name)
{
    std::string line;
    line.reserve(head.size() + name.size() + kCrLf.size());
    line.append(head).append(name).append(kCrLf);
    return line;
}
}  // namespace

LineScan scanLine(std::string_view received)
{
    LineScan scan;
    const auto lf = received.find('\n');
    if (lf == std::string_view::npos) {
        // A CR may still be waiting for its LF, so it does not count yet.
        std::size_t pending = received.size();
        if (pending > 0 && received.back() == '\r')
            --pending;
        if (pending > kMaxLineLength)
            scan.kind = LineScan::Kind::TooLong;
        return scan;
    }
    std::size_t end = lf;
    if (end > 0 && received[end - 1] == '\r')
        --end;
    if (end > kMaxLineLength) {
        scan.kind = LineScan::Kind::TooLong;
        return scan;
    }
    scan.kind = LineScan::Kind::Line;
    scan.line = received.substr(0, end);
    scan.consumed = lf + 1;
    return scan;
}

bool validName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

Request parseRequest(std::string_view line)
{
    Request request;
    if (line == "LIST") {
        request.kind = Request::Kind::List;
        return request;
    }
    for (const auto& [word, kind] : {std::pair{std::string_view("REGISTER "), Request::Kind::Register},
                                     std::pair{std::string_view("CONNECT "), Request::Kind::Connect}}) {
        if (line.starts_with(word)) {
            const auto name = line.substr(word.size());
            if (validName(name)) {
                request.kind = kind;
                request.name = std::string(name);
            }
            return request;
        }
    }
    return request;
}

std::string registeredLine(std::string_view name) { return lineWithName("200 REGISTERED ", name); }
std::string nameInUseLine(std::string_view name) { return lineWithName("409 NAME IN USE ", name); }
std::string connectedLine(std::string_view name) { return lineWithName("200 CONNECTED ", name); }
std::string unknownLoggerLine(std::string_view name) { return lineWithName("404 UNKNOWN LOGGER ", name); }
std::string loggerBusyLine(std::string_view name) { return lineWithName("409 LOGGER BUSY ", name); }
std::string badRequestLine() { return "400 BAD REQUEST\r\n"; }

std::string listReply(std::span<const ListedLogger> loggers)
{
    std::string reply = "200 " + std::to_string(loggers.size()) + "\r\n";
    for (const auto& logger : loggers) {
        reply += "202 " + std::to_string(logger.id) + "\r\n";
        reply.append("207 ").append(logger.name).append(kCrLf);
    }
    return reply;
}

}  // namespace corax::sim::relay
