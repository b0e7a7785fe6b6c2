// The LiveSpool relay server: loggers register by name, a PC connects to one
// by name, and from then on the relay copies bytes both ways until one side
// goes. One thread with poll() serves every connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/address_list.hpp"

namespace corax::sim {

class RelayServer {
public:
    struct Options {
        std::string bind = "127.0.0.1";
        std::uint16_t port = 0;  // 0: an ephemeral port, see port()
        // A client that sends no complete first line within this time is refused.
        std::chrono::milliseconds firstLineTimeout{10000};
        // Bytes held for one direction of a pair; reading the other side pauses
        // while they are all taken.
        std::size_t bufferSize = 64 * 1024;
        // Connections served at once, of every kind. At the limit a new client
        // takes the place of the oldest one that has not sent its first line;
        // without such a one it gets "503 TOO MANY CONNECTIONS" and is closed.
        std::size_t maxConnections = 512;
        // Loggers registered at once; one more gets "503 TOO MANY LOGGERS".
        std::size_t maxLoggers = 256;
        // What one client address may hold, so that one address cannot take
        // every place: connections of every kind (a newcomer over the cap
        // takes the place of that address's oldest one that has not sent its
        // first line, else gets "503 TOO MANY CONNECTIONS") and registered
        // loggers ("503 TOO MANY LOGGERS"). A quarter of the totals each:
        // loggers behind one address translation still get many places.
        std::size_t maxConnectionsPerAddress = 128;
        std::size_t maxLoggersPerAddress = 64;
        // Only clients from these addresses are served; others get
        // "403 FORBIDDEN" and are closed at once. Empty: everyone.
        corax::net::AddressList allowed;
        // When set, every first line ends with a space and this secret
        // ("REGISTER <name> <secret>", "CONNECT <name> <secret>",
        // "LIST <secret>"); a line without it gets "403 FORBIDDEN".
        // Empty: the plain protocol.
        std::string secret;
        // A peer that vanished without closing is dropped after keepAliveIdle
        // of silence and keepAliveProbes unanswered probes keepAliveInterval
        // apart (TCP keep-alive; whole seconds).
        std::chrono::seconds keepAliveIdle{60};
        std::chrono::seconds keepAliveInterval{10};
        int keepAliveProbes = 3;
        // Every byte relayed between a PC and its logger is held this long
        // before it is passed on, each way: a test aid that gives loopback
        // the round trip of a distant relay. The join itself is not delayed.
        std::chrono::milliseconds delay{0};
        // Event lines kept for events(); older ones are let go.
        std::size_t eventsKept = 1000;
        // Called on the relay thread for every event line (also kept for events()).
        std::function<void(const std::string&)> onEvent;
    };

    explicit RelayServer(Options options);  // listens at once; throws std::runtime_error
    ~RelayServer();                         // stops and joins everything
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    std::uint16_t port() const;
    void stop();
    // "join <pc address:port> <name>" and "leave <pc address:port> <name>"
    // lines, in order: the most recent Options::eventsKept of them.
    std::vector<std::string> events() const;
    // Connections open now, of every kind.
    std::size_t connectionCount() const;

    // Test helpers: wait until at least `count` events were recorded (all
    // told, including those no longer kept), or
    // until `name` is registered and free (no PC joined); false on time-out.
    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForLogger(std::string_view name, std::chrono::milliseconds timeout) const;
    // Names of the registered loggers, in registration order.
    std::vector<std::string> loggers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corax::sim
