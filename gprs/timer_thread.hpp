// The library's own timers. Periodic work of the transport (dial monitor,
// answer wait, live data) runs on one thread that the library owns, started
// on first use. A timer procedure may start and stop timers, including its
// own, and may call any export; stopping never waits for a procedure that is
// running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace corax::gprs {

class TimerThread {
public:
    using Procedure = std::function<void()>;
    enum class Repeat { Once, Periodic };

    TimerThread() = default;
    ~TimerThread();  // stops every timer and joins the thread
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // (Re)starts timer `id`: `procedure` runs `period` from now and, when
    // periodic, every `period` after the end of the previous run.
    void start(int id, std::chrono::milliseconds period, Procedure procedure, Repeat repeat);
    // Stops timer `id`. True when it was armed.
    bool stop(int id);
    // Stops everything and joins the thread (nothing runs afterwards).
    void shutdown();

    bool onTimerThread() const;

private:
    struct Timer {
        Procedure procedure;
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds period{};
        Repeat repeat = Repeat::Once;
        std::uint64_t generation = 0;
    };
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int, Timer> timers_;
    std::uint64_t nextGeneration_ = 1;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace corax::gprs
