// The library's timer thread: one slot shared by live data and the data
// stream (starting one replaces the other). A tick returns the delay until
// the next tick, or nothing to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corax::usb {

class TickTimer {
public:
    using Tick = std::function<std::optional<std::chrono::milliseconds>()>;
    enum class Job { None, Live, Stream };

    TickTimer() = default;
    ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // Arms `tick` after `first`, replacing whatever job the slot held.
    // Returns a nonzero id for this start.
    std::uint32_t start(Job job, std::chrono::milliseconds first, Tick tick);
    // Ends `job` if the slot holds it (armed, or in the middle of a tick: that
    // tick then does not re-arm). True when it did.
    bool stop(Job job);
    Job current() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool quit_ = false;
    Job job_ = Job::None;
    Tick tick_;
    std::uint64_t generation_ = 0;  // changes with every start and stop
    std::uint32_t nextId_ = 0;
    std::optional<std::chrono::steady_clock::time_point> due_;
};

// Runs `action` on its own thread unless cancel() (or the destructor) comes
// first within `timeout`.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds timeout, std::function<void()> action);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    void cancel();
    bool fired() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_;
};

}  // namespace corax::usb
