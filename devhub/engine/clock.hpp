// Time for the engine: time stamps, reply time-outs and its fixed pauses.
// Tests replace it so that the pauses (500 ms, 200 ms, 1 s) cost nothing
// while behaviour stays the same.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace corax::devhub {

class Clock {
public:
    using Ms = std::chrono::milliseconds;
    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual Ms now() const = 0;
    virtual void sleep(Ms duration) = 0;
};

class SteadyClock final : public Clock {
public:
    Ms now() const override
    {
        return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep(Ms duration) override { std::this_thread::sleep_for(duration); }
};

// Real time plus every pause skipped so far: pauses return at once but still
// count as elapsed, so time-outs measured across them behave as specified.
class SkippingClock final : public Clock {
public:
    Ms now() const override { return steady_.now() + Ms(skipped_.load()); }
    void sleep(Ms duration) override
    {
        skipped_ += duration.count();
        sleeps_ += 1;
        std::this_thread::yield();
    }
    long long skippedMs() const { return skipped_.load(); }
    int sleeps() const { return sleeps_.load(); }

private:
    SteadyClock steady_;
    std::atomic<long long> skipped_{0};
    std::atomic<int> sleeps_{0};
};

}  // namespace corax::devhub
