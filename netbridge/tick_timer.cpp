/*
 * Runs every timer's handler on one thread that starts on first use. arm, disarm and shutdown
 * change the slots under mutex_ and notify changed_. run picks the armed slot that is due soonest
 * and sleeps until then. It then clears armed, sets running and calls the handler with the lock
 * released, so the handler may arm or disarm.
 */
#include "tick_timer.hpp"

#include <utility>

namespace corax::net {

TickTimer::TickTimer(std::size_t timers, Handler onTick) : onTick_(std::move(onTick)), slots_(timers) {}

TickTimer::~TickTimer() { shutdown(); }

void TickTimer::arm(std::size_t timer, std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    if (stopping_ || timer >= slots_.size())
        return;
    slots_[timer].armed = true;
    slots_[timer].due = std::chrono::steady_clock::now() + delay;
    // The thread starts on the first arm; the stopping_ check above keeps it from starting again
    // after shutdown.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    changed_.notify_all();
}

bool TickTimer::disarm(std::size_t timer)
{
    std::lock_guard lock(mutex_);
    if (timer >= slots_.size())
        return false;
    // running reports a tick in progress; disarm does not wait for that tick to end.
    const bool active = slots_[timer].armed || slots_[timer].running;
    slots_[timer].armed = false;
    changed_.notify_all();
    return active;
}

void TickTimer::shutdown()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& slot : slots_)
            slot.armed = false;
        thread = std::move(thread_);
        changed_.notify_all();
    }
    if (!thread.joinable())
        return;
    // A tick handler that ends the process runs this on the timer thread itself.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void TickTimer::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        Slot* next = nullptr;
        for (auto& slot : slots_)
            if (slot.armed && (!next || slot.due < next->due))
                next = &slot;
        if (!next) {
            changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < next->due) {
            // Any notify or early wake-up leads back to a rescan, since an arm may have moved the
            // due time.
            changed_.wait_until(lock, next->due);
            continue;
        }
        next->armed = false;
        next->running = true;
        const auto index = static_cast<std::size_t>(next - slots_.data());
        lock.unlock();
        onTick_(index);
        lock.lock();
        slots_[index].running = false;
    }
}

}  // namespace corax::net
