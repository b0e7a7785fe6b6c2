// The engine's step workers over many exchanges: every step runs on one
// parked thread, and the process keeps the same number of threads.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "engine_fixture.hpp"

namespace corax::devhub::testing {
namespace {

std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST_F(EngineFixture, ThousandExchangesKeepTheThreadCountFlat)
{
    std::mutex mutex;
    std::set<long> stepThreads;
    std::set<std::size_t> countsDuringSteps;
    // The fixture's answer, 06 74 00 11 22 sum; the handler runs in the step
    // that writes the request, on the worker's thread.
    const sim::Bytes reply{0x06, kCommand, 0x00, 0x11, 0x22, 0xA7};
    core.registerHandler(kCommand, [&](std::span<const std::uint8_t>) {
        std::lock_guard lock(mutex);
        stepThreads.insert(::syscall(SYS_gettid));
        countsDuringSteps.insert(threadCount());
        return reply;
    });
    // Every request is answered after one ping: both kinds of step run.
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 1;
    core.setBehaviour(behaviour);
    make(kInterfaceLiveSpool);
    engine->LogEnabled = false;

    ASSERT_TRUE(exchange());
    const std::size_t before = threadCount();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(exchange()) << "exchange " << i;
    }
    EXPECT_EQ(threadCount(), before);
    std::lock_guard lock(mutex);
    EXPECT_EQ(stepThreads.size(), 1u);
    EXPECT_EQ(countsDuringSteps, std::set<std::size_t>{before});
    EXPECT_GE(pingsSeen(), 1001);  // every exchange pinged
}

TEST_F(EngineFixture, EngineEndsItsWorkerThread)
{
    // A sanitizer runtime starts a helper thread of its own with the
    // process's first thread; let that happen before counting.
    std::thread([] {}).join();
    const std::size_t before = threadCount();
    make(kInterfaceUsb);
    ASSERT_TRUE(exchange());
    engine.reset();
    EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace corax::devhub::testing
