// A read clock a test scripts (netbridge's and gprs' reads): every slice of
// a wait that brought nothing runs the test's script with what the reader has
// exchanged so far. The script sends a peer's next bytes once the read is
// really waiting for them, or moves the clock past the wait's end when
// nothing more will come, which the reader takes for its time-out. So a test
// depends on the order of events only, never on how fast a thread wakes, and
// the real waits can be generous.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "timing/read_clock.hpp"

namespace corax::testing {

class ScriptedReadClock final : public timing::ReadClock {
public:
    // One idle slice as the reader reported it.
    struct Idle {
        int number = 0;  // from 1, counted over the clock's life
        TimePoint deadline;
        timing::Traffic traffic;
    };
    // Runs on the reading thread, outside the clock's own lock; it may keep
    // state (one script serves all slices until it is replaced).
    using Script = std::function<void(ScriptedReadClock&, const Idle&)>;

    explicit ScriptedReadClock(Script script = {}, std::chrono::milliseconds slice = std::chrono::milliseconds(1))
        : slice_(slice)
    {
        setScript(std::move(script));
    }

    // For the reads that follow; empty: idle slices only count.
    void setScript(Script script)
    {
        const std::lock_guard lock(mutex_);
        script_ = script ? std::make_shared<Script>(std::move(script)) : nullptr;
    }

    TimePoint now() const override { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped_); }
    std::chrono::milliseconds slice() const override { return slice_; }
    void idle(TimePoint deadline, timing::Traffic traffic) override
    {
        std::shared_ptr<Script> script;
        Idle call{0, deadline, traffic};
        {
            const std::lock_guard lock(mutex_);
            call.number = static_cast<int>(seen_.size()) + 1;
            seen_.push_back(call);
            script = script_;
        }
        if (script)
            (*script)(*this, call);
    }

    // Moves the time past `deadline`: the wait that ends there is over.
    void passDeadline(TimePoint deadline)
    {
        const auto left = deadline - now();
        if (left.count() >= 0)
            skipped_ += (left + std::chrono::milliseconds(1)).count();
    }

    // Every idle slice so far, in order.
    std::vector<Idle> seen() const
    {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    int idleCount() const
    {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(seen_.size());
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Script> script_;
    std::vector<Idle> seen_;
    std::chrono::milliseconds slice_;
    std::atomic<std::chrono::nanoseconds::rep> skipped_{0};
};

// A script that ends a wait as its time-out once the reader has received
// `total` bytes, all that its peer has sent and will send: nothing more
// can come.
inline ScriptedReadClock::Script endWhenAllCame(std::uint64_t total)
{
    return [total](ScriptedReadClock& clock, const ScriptedReadClock::Idle& idle) {
        if (idle.traffic.received == total)
            clock.passDeadline(idle.deadline);
    };
}

// Ends the wait at hand as its time-out (a step's action, see below).
inline void endTheWait(ScriptedReadClock& clock, const ScriptedReadClock::Idle& idle)
{
    clock.passDeadline(idle.deadline);
}

// Ends every wait as its time-out at its `slices`th idle slice.
inline ScriptedReadClock::Script endEachWaitAfter(int slices)
{
    return [slices, count = 0](ScriptedReadClock& clock, const ScriptedReadClock::Idle& idle) mutable {
        if (++count < slices)
            return;
        count = 0;
        clock.passDeadline(idle.deadline);
    };
}

// One step of a peer that answers in pieces: it runs once, in the first idle
// slice after the reader has received `after` bytes in all.
struct PeerStep {
    std::uint64_t after = 0;
    ScriptedReadClock::Script run;
};

// Runs the steps in order, each once: a piece is sent only while the read
// really waits for it.
inline ScriptedReadClock::Script inSteps(std::vector<PeerStep> steps)
{
    return [steps = std::move(steps), next = std::size_t{0}](ScriptedReadClock& clock,
                                                             const ScriptedReadClock::Idle& idle) mutable {
        if (next < steps.size() && idle.traffic.received >= steps[next].after)
            steps[next++].run(clock, idle);
    };
}

}  // namespace corax::testing
