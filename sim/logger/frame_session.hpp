// One network connection of the simulated logger as its links serve it: the
// PC's network frames (A5 03 A8 … sum) are taken apart, each message goes to
// LoggerCore::handle(), and the bare replies are written the way the Response
// asks (delay, split into segments, drop). Every wait can be cut short by the
// link's stop: a wake pipe and a stop flag that the owning link sets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "logger_core.hpp"
#include "socket_util.hpp"

namespace corax::sim {

class FrameSession {
public:
    FrameSession(LoggerCore& core, const net::WakePipe& wake, const std::atomic<bool>& stopping,
                 std::chrono::milliseconds splitPause);

    // Sleeps unless the stop comes first; false when stopping.
    bool pause(std::chrono::milliseconds duration) const;
    // Writes all bytes to a non-blocking socket; false on error or stop.
    bool sendAll(int fd, std::span<const std::uint8_t> bytes) const;
    // Waits for data and appends what is there; false when the peer closed, on error or stop.
    bool receive(int fd, std::vector<std::uint8_t>& into) const;
    // Carries out one Response; false when the connection is to end.
    bool answer(int fd, const Response& response) const;
    // Answers the frames in `stream` and then what arrives, until the
    // connection ends, a reply drops it, or stop.
    void serve(int fd, std::vector<std::uint8_t>& stream);

    // Network frames whose sum did not match; they are dropped unanswered.
    std::size_t badFrames() const { return badFrames_; }

    // What this connection has done since resetTraffic(): the PC's bytes it
    // has dealt with (answered, dropped or discarded) and the reply bytes it
    // has sent or is sending. Replies are counted before they leave and
    // requests only once answered, so a PC that sent `taken` bytes and
    // received `sent` has nothing more to wait for.
    struct Traffic {
        std::uint64_t taken = 0;
        std::uint64_t sent = 0;
    };
    Traffic traffic() const { return {taken_.load(), sent_.load()}; }
    // At the start of each connection, before the peer can send.
    void resetTraffic()
    {
        taken_ = 0;
        sent_ = 0;
    }

private:
    bool waitFor(int fd, short events) const;

    LoggerCore& core_;
    const net::WakePipe& wake_;
    const std::atomic<bool>& stopping_;
    std::chrono::milliseconds splitPause_;
    std::atomic<std::size_t> badFrames_{0};
    std::atomic<std::uint64_t> taken_{0};
    mutable std::atomic<std::uint64_t> sent_{0};
};

}  // namespace corax::sim
