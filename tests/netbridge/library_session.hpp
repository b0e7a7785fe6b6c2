// What every in-process netbridge test does around itself: shorter waits
// (so that time-outs do not make a test slow), and afterwards no connection,
// no live data and the product's waits again.
#pragma once

#include <chrono>

#include "bridge.hpp"
#include "netbridge.h"

namespace corax::net::testing {

class LibrarySession {
public:
    explicit LibrarySession(DiscoveryCallback discovered)
    {
        using namespace std::chrono_literals;
        Timings timings;
        timings.readWait = 1000ms;
        timings.replyWait = 3000ms;
        timings.connectWait = 3000ms;
        timings.liveWait = 500ms;
        timings.streamWait = 200ms;
        bridge().setTimings(timings);
        TCPSendCallBackInfo(discovered);
    }
    ~LibrarySession()
    {
        TCP_Stop_Live_Data();
        TCPDisconnect();
        bridge().setTimings(Timings{});
    }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
};

}  // namespace corax::net::testing
