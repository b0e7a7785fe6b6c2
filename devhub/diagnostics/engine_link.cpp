#include "diagnostics/engine_link.hpp"

#include <mutex>

namespace corax::devhub::diag {

namespace {

std::mutex testClockMutex;
std::shared_ptr<Clock> testClock;

struct OwnedDashSession {
    const TFormSerialCommunication* engine = nullptr;
    DashSession session;
};
OwnedDashSession dashSession;

}  // namespace

DiagLink linkFor(TFormSerialCommunication& engine)
{
    Clock* clock = &engine.clock();
    {
        std::lock_guard lock(testClockMutex);
        if (testClock) {
            clock = testClock.get();
        }
    }
    return DiagLink{engine, *clock, engine.ReplyTimeout, engine.LogEnabled, engine.ReplyBuffer};
}

DashSession& dashSessionFor(const TFormSerialCommunication& engine)
{
    // One engine exists at a time; another one (by address) starts fresh.
    // An engine created at the address of the previous one keeps its
    // fields, which only matters for a dash opened before HXUCloseDevice.
    if (dashSession.engine != &engine) {
        dashSession = OwnedDashSession{&engine, DashSession{}};
    }
    return dashSession.session;
}

void setClockForTesting(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(testClockMutex);
    testClock = std::move(clock);
}

}  // namespace corax::devhub::diag
