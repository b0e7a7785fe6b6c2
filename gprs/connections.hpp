// The socket of the logger that called in, with its own lock: a host call,
// a live-data tick or the liveness probe holds it for a whole message, so
// nothing interleaves within one. Only the socket held here is used; any
// other number a host passes is an invalid socket, so a stale number can
// never reach an unrelated descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "read_assembly.hpp"
#include "timing/read_clock.hpp"
#include "unique_fd.hpp"

namespace corax::gprs {

class Connection {
public:
    explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}

    // Waits on `clock` for each piece.
    int read(ReadMode mode, int waitMs, std::span<std::uint8_t, kReadBufferSize> buffer, timing::ReadClock& clock);
    // Sends the message in the network frame: L + 4, or -1.
    int write(std::span<const std::uint8_t> message);
    // 1 alive with nothing pending; else closes the socket and returns 0.
    int probe();
    // Live-data tick: sends the framed live-data request and gathers the
    // answer into `answer`, waiting up to `waitMs` for each piece, until
    // `enough` bytes are held or a wait brings nothing. Returns the count.
    std::size_t liveExchange(std::span<std::uint8_t> answer, std::size_t enough, int waitMs, timing::ReadClock& clock);
    // True when the peer has closed (or the connection failed) and nothing
    // it sent is left to read.
    bool hungUp();
    void close();

private:
    void closeLocked();  // mutex_ held

    std::mutex mutex_;         // held for a whole message
    timing::Traffic traffic_;  // what went over fd_; mutex_ held
    // Held briefly: the descriptor is closed (under both locks) only while
    // nobody shuts it down to wake a waiting call.
    std::mutex lifetimeMutex_;
    UniqueFd fd_;
};

// The library holds one logger at a time: a logger that calls in replaces
// the previous one, whose socket is closed. Any peer may call in, so nothing
// an earlier one left behind can pile up.
class ConnectionTable {
public:
    // Takes over an accepted socket, closes the one it replaces and returns
    // the number the new one is known by.
    int replace(UniqueFd fd);
    std::shared_ptr<Connection> find(int socket) const;
    // Forgets `socket` if it still is `connection` (its number may have been
    // given to a newer logger meanwhile) and closes it.
    void remove(int socket, const Connection& connection);
    void closeAll();

private:
    mutable std::mutex mutex_;
    int socket_ = -1;
    std::shared_ptr<Connection> connection_;
};

}  // namespace corax::gprs
