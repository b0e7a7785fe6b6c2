/*
 * Implements the relay's text protocol with no I/O. A connection's bytes go into FirstLine, which
 * rescans its growing buffer with scanLine until a whole line appears. It then classifies that
 * line once with parseRequest, which checks and strips the shared secret first. Registry::decide
 * turns the Request into a reply and, for REGISTER, updates three maps in step: byName_, nameOf_
 * (connection key to name) and perAddress_ (loggers per address); remove() unwinds all three
 * together.
 */
#include "relay_protocol.hpp"

#include <algorithm>

namespace corax::sim::relay {

namespace {
constexpr std::string_view kCrLf = "\r\n";

// Builds "<head><name>\r\n" with one allocation; head "200 REGISTERED " and name "A1" give "200
// REGISTERED A1\r\n".
std::string lineWithName(std::string_view head, std::string_view name)
{
    std::string line;
    line.reserve(head.size() + name.size() + kCrLf.size());
    line.append(head).append(name).append(kCrLf);
    return line;
}
}  // namespace

// "LIST\r\nxy" gives the line "LIST" with consumed 6, leaving "xy"; 511 bytes followed by a lone
// CR are still NeedMore, while 512 bytes with no LF are TooLong.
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
    // Accepts only bytes 0x21 to 0x7E; bytes from 0x80 up fail one of the two comparisons whether
    // char is signed or not.
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

bool validSecret(std::string_view secret)
{
    return !secret.empty() && secret.size() <= 127 &&
           std::all_of(secret.begin(), secret.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

namespace {
// Takes as long for a wrong guess as for a right one, whatever its length.
bool sameSecret(std::string_view given, std::string_view secret)
{
    // A length mismatch starts the difference at 1. The loop runs secret.size() times whatever the
    // given length, and a missing character is compared with secret[i] ^ 1, which always differs,
    // so a short guess never matches.
    unsigned difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(secret[i]) ^
                      static_cast<unsigned char>(i < given.size() ? given[i] : secret[i] ^ 1);
    return difference == 0;
}
}  // namespace

Request parseRequest(std::string_view line, std::string_view secret)
{
    Request request;
    if (!secret.empty()) {
        // The secret is the text after the last space: "CONNECT A1 s3" leaves "CONNECT A1" for the
        // checks below. A line with no space, or one ending in a space (an empty secret), is
        // Forbidden before its command is looked at.
        const auto space = line.rfind(' ');
        if (space == std::string_view::npos || !sameSecret(line.substr(space + 1), secret)) {
            request.kind = Request::Kind::Forbidden;
            return request;
        }
        line = line.substr(0, space);
    }
    if (line == "LIST") {
        request.kind = Request::Kind::List;
        return request;
    }
    for (const auto& [word, kind] : {std::pair{std::string_view("REGISTER "), Request::Kind::Register},
                                     std::pair{std::string_view("CONNECT "), Request::Kind::Connect}}) {
        // The prefix includes exactly one space, so "REGISTER  A1" leaves the name " A1", which
        // validName rejects; a known word with an invalid name returns Bad at once.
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
std::string tooManyLoggersLine() { return "503 TOO MANY LOGGERS\r\n"; }
std::string tooManyConnectionsLine() { return "503 TOO MANY CONNECTIONS\r\n"; }
std::string forbiddenLine() { return "403 FORBIDDEN\r\n"; }

// Loggers with ids 1 and 3 named A and B give "200 2", "202 1", "207 A", "202 3", "207 B", each
// ended by CR LF; ids can have gaps because they are never reused.
std::string listReply(std::span<const ListedLogger> loggers)
{
    std::string reply = "200 " + std::to_string(loggers.size()) + "\r\n";
    for (const auto& logger : loggers) {
        reply += "202 " + std::to_string(logger.id) + "\r\n";
        reply.append("207 ").append(logger.name).append(kCrLf);
    }
    return reply;
}

FirstLine::State FirstLine::add(std::string_view bytes)
{
    if (state_ != State::Waiting)
        return state_;
    received_.append(bytes);
    const auto scan = scanLine(received_);
    switch (scan.kind) {
    case LineScan::Kind::NeedMore: break;
    case LineScan::Kind::TooLong: state_ = State::Bad; break;
    case LineScan::Kind::Line:
        request_ = parseRequest(scan.line, secret_);
        consumed_ = scan.consumed;
        // A Forbidden request counts as Ready, not Bad, so decide answers it with 403 rather than
        // 400.
        state_ = request_.kind == Request::Kind::Bad ? State::Bad : State::Ready;
        break;
    }
    // Ready keeps received_ because rest() views it; Bad frees it because nothing reads it again.
    if (state_ == State::Bad)
        received_.clear();
    return state_;
}

std::string_view FirstLine::rest() const
{
    return state_ == State::Ready ? std::string_view(received_).substr(consumed_) : std::string_view{};
}

Registry::Decision Registry::decide(const Request& request, Key key, std::uint32_t address)
{
    Decision decision;
    switch (request.kind) {
    case Request::Kind::Bad: decision.reply = badRequestLine(); return decision;
    case Request::Kind::Forbidden: decision.reply = forbiddenLine(); return decision;
    case Request::Kind::List: {
        // Kept in a local because each ListedLogger's name views an Entry's string, so these must
        // outlive listReply.
        const auto all = entries();  // the listed names point into these
        std::vector<ListedLogger> listed;
        for (const auto& entry : all)
            listed.push_back({entry.id, entry.name});
        decision.kind = Decision::Kind::Listed;
        decision.reply = listReply(listed);
        return decision;
    }
    case Request::Kind::Register: {
        const auto held = perAddress_.find(address);
        const std::size_t fromAddress = held == perAddress_.end() ? 0 : held->second;
        // A taken name is reported as in use even when the limits are also reached; the global and
        // per-address limits share one reply.
        if (byName_.contains(request.name)) {
            decision.reply = nameInUseLine(request.name);
        } else if (byName_.size() >= maxLoggers_ || fromAddress >= maxPerAddress_) {
            decision.reply = tooManyLoggersLine();
        } else {
            // nextId_ advances only on success, and nameOf_ lets remove() find the entry from the
            // connection key alone.
            byName_.emplace(request.name, Entry{key, nextId_++, request.name, false, address});
            nameOf_[key] = request.name;
            ++perAddress_[address];
            decision.kind = Decision::Kind::Registered;
            decision.reply = registeredLine(request.name);
        }
        return decision;
    }
    case Request::Kind::Connect: {
        const auto found = byName_.find(request.name);
        if (found == byName_.end()) {
            decision.reply = unknownLoggerLine(request.name);
        } else if (found->second.joined) {
            decision.reply = loggerBusyLine(request.name);
        } else {
            found->second.joined = true;
            decision.kind = Decision::Kind::Joined;
            decision.reply = connectedLine(request.name);
            decision.logger = found->second.key;
        }
        return decision;
    }
    }
    return decision;
}

void Registry::remove(Key logger)
{
    const auto found = nameOf_.find(logger);
    if (found == nameOf_.end())
        return;
    const auto entry = byName_.find(found->second);
    if (entry != byName_.end()) {
        // The count is decremented and erased at zero, so perAddress_ holds only addresses that
        // still have a logger.
        const auto count = perAddress_.find(entry->second.address);
        if (count != perAddress_.end() && --count->second == 0)
            perAddress_.erase(count);
        byName_.erase(entry);
    }
    nameOf_.erase(found);
}

std::vector<Registry::Entry> Registry::entries() const
{
    std::vector<Entry> all;
    all.reserve(byName_.size());
    for (const auto& [name, entry] : byName_)
        all.push_back(entry);
    // byName_ iterates in name order, so sorting by id restores registration order.
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return all;
}

}  // namespace corax::sim::relay
