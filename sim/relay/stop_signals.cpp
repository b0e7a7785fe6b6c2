/*
 * Blocks SIGINT and SIGTERM in the constructing thread, so threads started later inherit the
 * block, and ignores SIGPIPE; the wait methods then take these signals synchronously.
 */
#include "stop_signals.hpp"

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace corax::sim {

StopSignals::StopSignals()
{
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopSignals::waitFor(std::chrono::milliseconds timeout) const
{
    // A negative timeout becomes 0, so the wait only polls; 1500 ms becomes {1 s, 500000000 ns}.
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    const timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    return sigtimedwait(&set_, nullptr, &limit) > 0;
}

void StopSignals::wait() const
{
    int signal = 0;
    sigwait(&set_, &signal);
}

}  // namespace corax::sim
