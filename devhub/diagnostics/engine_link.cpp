/*
 * Builds the DiagLink and DashSession views of the engine's fields, with a process-wide test clock
 * guarded by a mutex that replaces the engine's clock while it is set.
 */
#include "diagnostics/engine_link.hpp"

#include <mutex>

namespace corax::devhub::diag {

namespace {

std::mutex testClockMutex;
std::shared_ptr<Clock> testClock;

}  // namespace

DiagLink linkFor(TFormSerialCommunication& engine)
{
    Clock* clock = &engine.clock();
    {
        std::lock_guard lock(testClockMutex);
        // When a test clock is set, links made now use it.
        if (testClock) {
            clock = testClock.get();
        }
    }
    // The engine itself serves as the exchange port.
    return DiagLink{engine, *clock, engine.ReplyTimeout, engine.LogEnabled, engine.ReplyBuffer};
}

DashSession dashSessionFor(TFormSerialCommunication& engine)
{
    return DashSession{engine.DashHandshakeLimit, engine.DashSavedLogSetting};
}

void setClockForTesting(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(testClockMutex);
    // Passing null goes back to the engine's own clock.
    testClock = std::move(clock);
}

}  // namespace corax::devhub::diag
