// The short waits of the writing side (drain polls, the writability wait):
// what they report, whether they sleep on the timer or watch the socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "socket.hpp"

namespace corax::net {
namespace {

using namespace std::chrono_literals;

struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0); }
    ~Pair()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void send(std::uint8_t byte) { ASSERT_EQ(::write(fds[1], &byte, 1), 1); }
    std::array<int, 2> fds{-1, -1};
};

struct WaitCase {
    const char* name;
    std::chrono::microseconds timeout;
};

class ShortWait : public ::testing::TestWithParam<WaitCase> {};

// 20 us is watched awake only, 100 and 1000 us sleep on the timer first.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortWait,
                         ::testing::Values(WaitCase{"Awake", 20us}, WaitCase{"DrainPoll", 100us},
                                           WaitCase{"Longest", kShortWaitLimit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ShortWait, ReportsWhatTheSocketHolds)
{
    Pair pair;
    const CancelEvent cancel;
    const ShortWaitTimer timer;
    ASSERT_GE(timer.fd(), 0);
    const auto timeout = GetParam().timeout;

    // Nothing pending: the time runs out, which is neither a failure nor data.
    Readiness idle = waitFor(pair.fds[0], true, false, timeout, cancel, &timer);
    EXPECT_FALSE(idle.failed || idle.readable || idle.writable);
    // A socket with room is writable at once; pending data are seen.
    EXPECT_TRUE(waitFor(pair.fds[0], true, true, timeout, cancel, &timer).writable);
    pair.send(0x42);
    EXPECT_TRUE(waitFor(pair.fds[0], true, false, timeout, cancel, &timer).readable);
    // The wait above ended before its timer: once drained, the socket is
    // idle again for the next wait.
    std::uint8_t byte = 0;
    ASSERT_EQ(::read(pair.fds[0], &byte, 1), 1);
    std::this_thread::sleep_for(2ms);
    idle = waitFor(pair.fds[0], true, false, timeout, cancel, &timer);
    EXPECT_FALSE(idle.failed || idle.readable);
    // A closed peer reads as readable (the receive then tells); a cancelled
    // wait fails.
    ::close(std::exchange(pair.fds[1], -1));
    EXPECT_TRUE(waitFor(pair.fds[0], true, false, timeout, cancel, &timer).readable);
    CancelEvent cancelled;
    cancelled.signal();
    Pair other;
    EXPECT_TRUE(waitFor(other.fds[0], true, false, timeout, cancelled, &timer).failed);
}

TEST(ShortWait, DataArrivingWhileItSleepsEndsIt)
{
    Pair pair;
    const CancelEvent cancel;
    const ShortWaitTimer timer;
    // A wait at the limit sleeps for most of its time; a byte sent meanwhile
    // wakes it (sent a few times, in case the first lands before the wait).
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(200us);
            pair.send(0x01);
        }
    });
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i)
        seen = waitFor(pair.fds[0], true, false, kShortWaitLimit, cancel, &timer).readable;
    sender.get();
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace corax::net
