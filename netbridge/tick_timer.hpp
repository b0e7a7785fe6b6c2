// One-shot timers that re-arm themselves, run on a thread this object owns.
// A timer fires once per arm(): firing disarms it, and the tick handler arms
// it again when periodic work should go on (so a long tick never overlaps
// the next one). All timers share the one thread, so ticks never overlap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corax::net {

class TickTimer {
public:
    using Handler = std::function<void(std::size_t timer)>;

    // `timers` timers numbered 0..timers-1; `onTick` runs on the timer thread,
    // with no lock of this object held.
    TickTimer(std::size_t timers, Handler onTick);
    ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // Fires `timer` once after `delay` (re-arming an armed timer moves its
    // time). Starts the thread on first use; does nothing after shutdown().
    void arm(std::size_t timer, std::chrono::milliseconds delay);
    // Disarms `timer`. True when it was armed or its tick is running.
    bool disarm(std::size_t timer);
    // Stops the thread and waits for a running tick to end. Idempotent.
    void shutdown();

private:
    struct Slot {
        bool armed = false;
        bool running = false;
        std::chrono::steady_clock::time_point due{};
    };
    void run();

    Handler onTick_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corax::net
