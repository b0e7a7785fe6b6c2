// The simulated logger's connection to a LiveSpool relay: registers under the
// core's name, takes the PC's network frames (A5 03 A8 … sum) apart, hands
// each message to LoggerCore::handle() and writes the bare replies back the
// way the Response asks (delay, split, drop). When the connection ends it
// connects and registers again, so the next exchange works once the peer is back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame_session.hpp"
#include "logger_core.hpp"

namespace corax::sim {

class LiveSpoolLink {
public:
    struct Options {
        // Pause before connecting again after a failed connect or a refused registration.
        std::chrono::milliseconds retryPause{200};
        // Pause between the segments of a split reply, so they leave as separate segments.
        std::chrono::milliseconds splitPause{20};
        // Told about refused registrations and lost connections (on the link's
        // thread); a notice repeated at every retry is told once.
        std::function<void(const std::string&)> onNotice;
        // The relay's shared secret, sent as the last word of the
        // registration line; empty: the plain protocol.
        std::string secret;
    };

    // Throws std::invalid_argument when the core's name cannot be registered
    // (1..63 printable characters without spaces) or the address is not IPv4.
    LiveSpoolLink(LoggerCore& core, std::string relayAddress, std::uint16_t relayPort);
    LiveSpoolLink(LoggerCore& core, std::string relayAddress, std::uint16_t relayPort, Options options);
    ~LiveSpoolLink();  // disconnects and joins its thread
    LiveSpoolLink(const LiveSpoolLink&) = delete;
    LiveSpoolLink& operator=(const LiveSpoolLink&) = delete;

    // True once the link is registered (now), false on time-out.
    bool waitRegistered(std::chrono::milliseconds timeout);
    // True once `count` registrations have succeeded since the start.
    bool waitRegistrations(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t registrations() const;
    // Network frames whose sum did not match; they are dropped unanswered.
    std::size_t badFrames() const;
    // What the current connection has taken and sent (see FrameSession).
    FrameSession::Traffic traffic() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corax::sim
