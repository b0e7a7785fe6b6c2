// SIGINT/SIGTERM handling for the simulator programs: the signals are blocked
// before any worker thread starts (threads inherit the mask), and the main
// thread picks them up with sigtimedwait(). SIGPIPE is ignored, so a peer
// that went away shows as a failed send.
#pragma once

#include <signal.h>

#include <chrono>

namespace corax::sim {

class StopSignals {
public:
    StopSignals();
    // True when a stop signal came within `timeout`.
    bool waitFor(std::chrono::milliseconds timeout) const;
    void wait() const;

private:
    sigset_t set_{};
};

}  // namespace corax::sim
