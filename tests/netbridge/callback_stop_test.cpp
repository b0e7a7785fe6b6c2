// Stopping live data or the data stream: once the stop call has returned, the
// host's callback is not running and never runs again, so a host may free
// what the callback uses. The callbacks sleep to hold a call open while the
// stop comes; they report a call that outlives the stop, no time is measured.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge.hpp"
#include "library_session.hpp"
#include "netbridge.h"
#include "test_peer.hpp"

using namespace corax::net;
using namespace corax::net::testing;
using namespace std::chrono_literals;

namespace {

// What the callbacks of one test saw (they are plain C functions).
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> callAfterStop{false};
    std::atomic<std::int32_t> stopFromInside{-1};
    std::atomic<std::int32_t> largestCount{0};

    void reset()
    {
        calls = 0;
        stopReturned = false;
        callAfterStop = false;
        stopFromInside = -1;
        largestCount = 0;
    }
    // The body of every slow callback: a call in progress when the stop
    // returns, or one that starts after it, is reported.
    void slowCall(std::int32_t count)
    {
        if (stopReturned)
            callAfterStop = true;
        largestCount = std::max(largestCount.load(), count);
        ++calls;
        std::this_thread::sleep_for(150ms);
        if (stopReturned)
            callAfterStop = true;
    }
};
Seen seen;

void slowLive(std::int32_t count, const std::uint8_t*) { seen.slowCall(count); }
std::uint8_t slowStream(std::int32_t count, const std::uint8_t*)
{
    seen.slowCall(count);
    return 1;
}
void countLive(std::int32_t count, const std::uint8_t*)
{
    seen.largestCount = std::max(seen.largestCount.load(), count);
    ++seen.calls;
}
void liveStoppingItself(std::int32_t, const std::uint8_t*)
{
    ++seen.calls;
    seen.stopFromInside = TCP_Stop_Live_Data();
}

bool eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + kPeerWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class NetbridgeCallbackStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.reset();
        server_ = std::async(std::launch::async, [this] {
            auto connection = listener_.accept();
            connection.readLine();
            connection.send("200 CONNECTED CORAX-1\r\n");
            return connection;
        });
        ASSERT_EQ(TCPConnect("CORAX-1", listener_.port(), "127.0.0.1", "", 0), 1);
        peer_ = server_.get();
    }
    void TearDown() override
    {
        answering_ = false;
        if (answerer_.valid())
            answerer_.get();
    }

    // The logger's side: answers every live-data request with `answer`.
    void answerLiveRequests(Bytes answer)
    {
        answering_ = true;
        answerer_ = std::async(std::launch::async, [this, answer] {
            while (answering_)
                if (peer_.read(8, 50ms).size() == 8)
                    peer_.send(answer);
        });
    }

    LibrarySession session_{nullptr};
    PeerListener listener_;
    std::future<PeerConnection> server_;
    PeerConnection peer_;
    std::atomic<bool> answering_{false};
    std::future<void> answerer_;
};

// Waits for a slow callback to be running, stops it with `stop` and checks
// that no call outlives the stop.
void expectNoCallAfter(const std::function<void()>& stop)
{
    ASSERT_TRUE(eventually([] { return seen.calls > 0; }));
    stop();
    seen.stopReturned = true;
    const int calls = seen.calls;
    // Long enough for a running call to end and for further ticks to come.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(seen.callAfterStop);
    EXPECT_EQ(seen.calls, calls);
}

TEST_F(NetbridgeCallbackStop, LiveStopWaitsForTheRunningCallback)
{
    answerLiveRequests(Bytes(10, 0x11));
    TCP_Start_Live_Data(slowLive);
    expectNoCallAfter([] { EXPECT_NE(TCP_Stop_Live_Data(), 0); });
}

TEST_F(NetbridgeCallbackStop, StreamEndedWithNullWaitsForTheRunningCallback)
{
    TCPGetCallBack(0, 0, 100, slowStream);
    expectNoCallAfter([] { EXPECT_EQ(TCPGetCallBack(0, 0, 0, nullptr), 0); });
}

TEST_F(NetbridgeCallbackStop, LiveStopFromInsideTheCallbackEndsLiveData)
{
    answerLiveRequests(Bytes(10, 0x22));
    TCP_Start_Live_Data(liveStoppingItself);
    ASSERT_TRUE(eventually([] { return seen.stopFromInside != -1; }));
    EXPECT_NE(seen.stopFromInside, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(TCP_Stop_Live_Data(), 0);
}

TEST_F(NetbridgeCallbackStop, LiveCallbackGetsAtMostTheAnswerSize)
{
    answerLiveRequests(Bytes(600, 0x33));
    TCP_Start_Live_Data(countLive);
    ASSERT_TRUE(eventually([] { return seen.calls >= 3; }));
    TCP_Stop_Live_Data();
    EXPECT_EQ(seen.largestCount, static_cast<std::int32_t>(kLiveAnswerTarget));
}

}  // namespace
