// The time a transport's read waits on while it waits for a peer's bytes.
// The product's is the steady clock, and a wait blocks for all its time at
// once. A test puts in one that knows when nothing more can arrive (its
// simulated logger has answered all it was sent, and the reader took all of
// that): it then moves its time on to the wait's end, which stands for the
// whole wait going by without a byte. Silent-logger cases cost no real
// seconds that way, and a slow machine only makes them slower, never different.
#pragma once

#include <chrono>
#include <cstdint>

namespace corax::timing {

// What a reader has exchanged on its connection since it was opened.
struct Traffic {
    std::uint64_t sent = 0;      // bytes handed to the socket
    std::uint64_t received = 0;  // bytes taken out of it
};

class ReadClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ReadClock() = default;
    virtual TimePoint now() const { return std::chrono::steady_clock::now(); }
    // The longest one blocking wait may last before the reader looks at the
    // clock again.
    virtual std::chrono::milliseconds slice() const { return std::chrono::hours(24); }
    // Told by a reader whose last slice brought nothing, whose wait ends at
    // `deadline`, with what it has exchanged so far.
    virtual void idle(TimePoint /*deadline*/, Traffic /*connection*/) {}
};

// The product's clock.
inline ReadClock& steadyReadClock()
{
    static ReadClock clock;
    return clock;
}

}  // namespace corax::timing
