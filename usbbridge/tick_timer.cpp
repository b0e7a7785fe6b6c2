/*
 * Runs one background thread that serves a single timer slot. start() stores a job, its tick and a
 * due time, then wakes the thread. run() sleeps until the due time, calls the tick outside the
 * lock, and then either re-arms by the returned delay or clears the slot. The generation counter,
 * bumped by every start and stop, lets run() discard the result of a tick whose slot was replaced
 * or stopped meanwhile. Watchdog waits on its own thread for cancel() up to a timeout and
 * otherwise calls its action once.
 */
#include "tick_timer.hpp"

namespace corax::usb {

TickTimer::~TickTimer()
{
    {
        // quit_ is set under the lock so run() cannot miss it between its check and its wait; the
        // join then waits out a tick in progress.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::uint32_t TickTimer::start(Job job, std::chrono::milliseconds first, Tick tick)
{
    std::lock_guard lock(mutex_);
    job_ = job;
    tick_ = std::move(tick);
    // A tick already running for the previous job sees the changed generation on return and leaves
    // this new due time alone.
    ++generation_;
    due_ = std::chrono::steady_clock::now() + first;
    // Ids wrap from 0xFFFFFFFF to 1, so 0 is never returned.
    if (++nextId_ == 0)
        nextId_ = 1;
    // The thread is created on the first start and lives until destruction.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    wake_.notify_all();
    return nextId_;
}

bool TickTimer::stop(Job job)
{
    std::lock_guard lock(mutex_);
    // Stopping None, or a job the slot does not hold, changes nothing: stop(Live) while Stream
    // runs returns false.
    if (job_ != job || job == Job::None)
        return false;
    job_ = Job::None;
    tick_ = nullptr;
    due_.reset();
    ++generation_;
    wake_.notify_all();
    return true;
}

TickTimer::Job TickTimer::current() const
{
    std::lock_guard lock(mutex_);
    return job_;
}

void TickTimer::run()
{
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!due_) {
            wake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < *due_) {
            // The wait can end early on a new start or a spurious wake; the loop rechecks due_
            // each time.
            wake_.wait_until(lock, *due_);
            continue;
        }
        // The tick runs without the lock so it can start or stop jobs itself.
        due_.reset();
        const auto generation = generation_;
        // The copy keeps the tick alive even if start() replaces tick_ while it runs.
        Tick tick = tick_;
        lock.unlock();
        std::optional<std::chrono::milliseconds> next;
        if (tick)
            next = tick();
        lock.lock();
        if (generation != generation_)
            continue;  // started again or stopped during the tick
        if (next) {
            // The delay counts from the tick's end: a 30 ms tick returning 100 ms is next due 130
            // ms after it began.
            due_ = std::chrono::steady_clock::now() + *next;
        } else {
            job_ = Job::None;
            tick_ = nullptr;
        }
    }
}

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::function<void()> action)
{
    thread_ = std::thread([this, timeout, action = std::move(action)] {
        std::unique_lock lock(mutex_);
        // The predicate also catches a cancel made before the wait began; true means cancelled
        // within the timeout.
        if (wake_.wait_for(lock, timeout, [this] { return cancelled_; }))
            return;
        fired_ = true;
        lock.unlock();
        action();
    });
}

Watchdog::~Watchdog() { cancel(); }

void Watchdog::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
    // The join is skipped when cancel() runs on the watchdog thread itself, e.g. inside action,
    // where joining would wait on itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool Watchdog::fired() const
{
    std::lock_guard lock(mutex_);
    return fired_;
}

}  // namespace corax::usb
