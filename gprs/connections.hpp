// The sockets of loggers that called in, each with its own lock: a host call,
// a live-data tick or the liveness probe holds it for a whole message, so
// nothing interleaves within one. Only sockets listed here are used; any
// other number a host passes is an invalid socket, so a stale number can
// never reach an unrelated descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "read_assembly.hpp"
#include "unique_fd.hpp"

namespace corax::gprs {

class Connection {
public:
    explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}

    int read(ReadMode mode, int waitMs, std::span<std::uint8_t, kReadBufferSize> buffer);
    // Sends the message in the network frame: L + 4, or -1.
    int write(std::span<const std::uint8_t> message);
    // 1 alive with nothing pending; else closes the socket and returns 0.
    int probe();
    // Live-data tick: sends the framed live-data request and gathers the
    // answer into `answer`, waiting up to `waitMs` for each piece, until
    // `enough` bytes are held or a wait brings nothing. Returns the count.
    std::size_t liveExchange(std::span<std::uint8_t> answer, std::size_t enough, int waitMs);
    void close();

private:
    std::mutex mutex_;
    UniqueFd fd_;
};

class ConnectionTable {
public:
    // Takes over an accepted socket and returns the number it is known by.
    int add(UniqueFd fd);
    std::shared_ptr<Connection> find(int socket) const;
    // Forgets `socket` if it still is `connection` (its number may have been
    // given to a newer logger meanwhile) and closes it.
    void remove(int socket, const Connection& connection);
    void closeAll();

private:
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<Connection>> connections_;
};

}  // namespace corax::gprs
