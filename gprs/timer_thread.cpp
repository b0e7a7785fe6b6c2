/*
 * Runs every timer on one worker thread, started by the first start() call. All timers live in one
 * map keyed by id and guarded by one mutex. The loop picks the earliest due timer, sleeps on the
 * condition variable until it is due or woken, then runs its procedure with the lock released. A
 * generation number tells a restarted timer apart from the run that just ended.
 */
#include "timer_thread.hpp"

#include <utility>

namespace corax::gprs {

TimerThread::~TimerThread() { shutdown(); }

void TimerThread::start(int id, std::chrono::milliseconds period, Procedure procedure, Repeat repeat)
{
    const std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    // Restarting an existing id replaces its entry with a new generation, so a run of the old
    // timer that is still going will not re-arm it.
    timers_[id] =
        Timer{std::move(procedure), std::chrono::steady_clock::now() + period, period, repeat, nextGeneration_++};
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
        threadId_ = thread_.get_id();
    }
    // Wakes the loop so it picks the earliest timer again, for example a new 100 ms timer ahead of
    // one due in 5 s.
    wake_.notify_all();
}

bool TimerThread::stop(int id)
{
    const std::lock_guard lock(mutex_);
    return timers_.erase(id) > 0;
}

void TimerThread::shutdown()
{
    std::thread thread;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        timers_.clear();
        // Moved out under the lock, so the join below waits without holding the mutex that a
        // running procedure may need.
        thread = std::move(thread_);
        wake_.notify_all();
    }
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // shut down from a timer procedure: the loop ends on its own
    else
        thread.join();
}

bool TimerThread::onTimerThread() const
{
    const std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == threadId_;
}

void TimerThread::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (next == timers_.end() || it->second.due < next->second.due)
                next = it;
        if (next == timers_.end()) {
            wake_.wait(lock);
            continue;
        }
        // A copy: the timer may be stopped (erased) while we wait.
        const auto due = next->second.due;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        const int id = next->first;
        const std::uint64_t generation = next->second.generation;
        Procedure procedure = next->second.procedure;
        const bool periodic = next->second.repeat == Repeat::Periodic;
        if (!periodic)
            timers_.erase(next);
        else
            next->second.due = std::chrono::steady_clock::time_point::max();  // armed, not due while running

        // Released so the procedure may call start, stop or shutdown without deadlocking on the
        // mutex.
        lock.unlock();
        procedure();
        lock.lock();

        // Re-arm a periodic timer unless it was stopped or restarted meanwhile.
        const auto it = timers_.find(id);
        // The next due time is counted from the end of the run: a 1000 ms timer whose procedure
        // took 200 ms next runs 1200 ms after the previous one started.
        if (periodic && it != timers_.end() && it->second.generation == generation)
            it->second.due = std::chrono::steady_clock::now() + it->second.period;
    }
}

}  // namespace corax::gprs
