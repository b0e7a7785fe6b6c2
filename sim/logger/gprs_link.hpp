// The simulated logger calling in over GPRS: it connects to the PC's server,
// sends its name as its first message, then takes the PC's network frames
// (A5 03 A8 … sum) apart, hands each message to LoggerCore::handle() and
// writes the bare replies the way the Response asks (delay, split, drop).
// A GPRS logger calls in when it is rung, so the link does not reconnect:
// once the connection ends, the next call-in is a new GprsLink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame_session.hpp"
#include "logger_core.hpp"

namespace corax::sim {

class GprsLink {
public:
    struct Options {
        // Pause between the segments of a split reply, so they leave as separate segments.
        std::chrono::milliseconds splitPause{20};
        // Told when the connection fails or ends (on the link's thread).
        std::function<void(const std::string&)> onNotice;
    };

    // Starts calling in at once, on the link's own thread.
    GprsLink(LoggerCore& core, std::string address, std::uint16_t port);
    GprsLink(LoggerCore& core, std::string address, std::uint16_t port, Options options);
    ~GprsLink();  // closes the connection and joins its thread
    GprsLink(const GprsLink&) = delete;
    GprsLink& operator=(const GprsLink&) = delete;

    // True once the link is connected and has sent its name (now).
    bool waitConnected(std::chrono::milliseconds timeout);
    // True once the connection has ended (or could not be made).
    bool waitEnded(std::chrono::milliseconds timeout);
    bool connected() const;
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
