// The relay's handling of its connections without sockets: eight connections
// send their bytes in pieces of any size, or hang up, in an order the input
// decides; first lines go through FirstLine and the Registry as the server
// passes them. The registry stays within its limit, holds each valid name
// once, and every reply is whole CR LF lines that the list reply agrees with.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "relay_protocol.hpp"

using namespace corax::sim::relay;

namespace {

constexpr std::size_t kMaxLoggers = 3;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Whole lines: CR LF at the end and nowhere else.
std::size_t lineCount(std::string_view reply)
{
    check(reply.ends_with("\r\n"));
    std::size_t lines = 0;
    for (std::size_t at = 0; at < reply.size(); ++at) {
        if (reply[at] == '\n' || reply[at] == '\r') {
            check(reply[at] == '\r' && at + 1 < reply.size() && reply[at + 1] == '\n');
            ++at;
            ++lines;
        }
    }
    return lines;
}

struct Connection {
    enum class Role { Pending, Logger, Pc, Ended } role = Role::Pending;
    Registry::Key key = 0;
    FirstLine firstLine;
    std::size_t partner = 0;  // Pc: the index of its logger's connection
};

class Relay {
public:
    explicit Relay() : registry_(kMaxLoggers)
    {
        for (auto& c : connections_)
            c.key = nextKey_++;
    }

    void receive(std::size_t index, std::string_view bytes)
    {
        Connection& c = connections_[index];
        if (c.role != Connection::Role::Pending)
            return;  // past the first line the relay only copies bytes
        const auto state = c.firstLine.add(bytes);
        check(state == c.firstLine.state());
        if (state == FirstLine::State::Waiting)
            return;
        check(state == FirstLine::State::Ready || c.firstLine.rest().empty());
        const Request request = state == FirstLine::State::Ready ? c.firstLine.request() : Request{};
        check(request.kind == Request::Kind::Bad || request.kind == Request::Kind::List || validName(request.name));
        decide(index, request);
    }

    // The connection hangs up; a pair ends on both sides.
    void hangUp(std::size_t index)
    {
        Connection& c = connections_[index];
        if (c.role == Connection::Role::Pc) {
            registry_.remove(connections_[c.partner].key);
            renew(c.partner);
        } else if (c.role == Connection::Role::Logger) {
            for (std::size_t i = 0; i < connections_.size(); ++i)
                if (connections_[i].role == Connection::Role::Pc && connections_[i].partner == index)
                    renew(i);
            registry_.remove(c.key);
        }
        renew(index);
    }

    void checkRegistry()
    {
        const auto entries = registry_.entries();
        check(entries.size() == registry_.size() && entries.size() <= kMaxLoggers);
        std::set<std::string> names;
        std::uint32_t lastId = 0;
        for (const auto& entry : entries) {
            check(validName(entry.name) && names.insert(entry.name).second && entry.id > lastId);
            lastId = entry.id;
        }
        // A LIST now shows exactly these loggers.
        const auto list = registry_.decide(Request{Request::Kind::List, {}}, 0);
        check(list.kind == Registry::Decision::Kind::Listed);
        check(list.reply.starts_with("200 " + std::to_string(entries.size()) + "\r\n"));
        check(lineCount(list.reply) == 1 + 2 * entries.size());
    }

private:
    void decide(std::size_t index, const Request& request)
    {
        Connection& c = connections_[index];
        const std::size_t before = registry_.size();
        const auto decision = registry_.decide(request, c.key);
        check(lineCount(decision.reply) >= 1);
        switch (decision.kind) {
        case Registry::Decision::Kind::Registered:
            check(request.kind == Request::Kind::Register && registry_.size() == before + 1);
            c.role = Connection::Role::Logger;
            return;
        case Registry::Decision::Kind::Joined: {
            check(request.kind == Request::Kind::Connect);
            std::size_t logger = connections_.size();
            for (std::size_t i = 0; i < connections_.size(); ++i)
                if (connections_[i].key == decision.logger)
                    logger = i;
            // The logger is a live, registered connection that no PC holds.
            check(logger < connections_.size() && connections_[logger].role == Connection::Role::Logger);
            for (const auto& other : connections_)
                check(other.role != Connection::Role::Pc || other.partner != logger);
            c.role = Connection::Role::Pc;
            c.partner = logger;
            return;
        }
        case Registry::Decision::Kind::Listed:
        case Registry::Decision::Kind::Refused:
            check(registry_.size() == before);
            renew(index);  // refused and listed connections are closed
            return;
        }
    }

    // The connection is gone; a new client takes its place.
    void renew(std::size_t index)
    {
        connections_[index] = Connection{};
        connections_[index].key = nextKey_++;
    }

    Registry registry_;
    std::array<Connection, 8> connections_;
    Registry::Key nextKey_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Relay relay;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Each step: one byte (connection in the low 3 bits, hang-up when bit 3
    // is set, else the piece's length in the upper 4 bits, 0 meaning 32),
    // then the piece.
    while (!input.empty()) {
        const auto step = static_cast<std::uint8_t>(input.front());
        input.remove_prefix(1);
        const std::size_t index = step & 7u;
        if (step & 8u) {
            relay.hangUp(index);
        } else {
            const std::size_t length = std::min<std::size_t>(input.size(), (step >> 4) ? (step >> 4) : 32);
            relay.receive(index, input.substr(0, length));
            input.remove_prefix(length);
        }
        relay.checkRegistry();
    }
    return 0;
}
