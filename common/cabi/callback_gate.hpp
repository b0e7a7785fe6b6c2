// A host callback that a library calls from a thread of its own (live data,
// a data stream). The promise to the host: once the call that stops the
// callback has returned, the callback is not running and will not start,
// so the host may free whatever the callback uses.
//
// A stop made from inside the callback (the same thread) does not wait for
// that call, which is still on the caller's own stack; every later call is
// still refused. Do not close the gate while holding a lock that the
// callback may take.
#pragma once

#include <mutex>
#include <utility>

namespace corax {

template <typename Callback>
class CallbackGate {
public:
    // Opens the gate for `callback`; a null callback opens it with nothing to call.
    void open(Callback callback)
    {
        const std::lock_guard lock(mutex_);
        callback_ = callback;
        open_ = true;
    }

    // Closes the gate, waiting for a call in progress on another thread.
    // True when the gate was open.
    bool close()
    {
        const std::lock_guard lock(mutex_);
        callback_ = nullptr;
        return std::exchange(open_, false);
    }

    bool isOpen()
    {
        const std::lock_guard lock(mutex_);
        return open_;
    }

    // Runs body(callback) when the gate is open with a callback; close()
    // waits until it returns. True when it ran.
    template <typename Body>
    bool withCallback(Body&& body)
    {
        const std::lock_guard lock(mutex_);
        if (!open_ || !callback_)
            return false;
        std::forward<Body>(body)(callback_);
        return true;
    }

    // Runs body() when the gate is open (with or without a callback), so
    // that what it does cannot race with a close. True when it ran.
    template <typename Body>
    bool whileOpen(Body&& body)
    {
        const std::lock_guard lock(mutex_);
        if (!open_)
            return false;
        std::forward<Body>(body)();
        return true;
    }

private:
    // Recursive: the callback may stop or restart itself from inside.
    std::recursive_mutex mutex_;
    Callback callback_ = nullptr;
    bool open_ = false;
};

}  // namespace corax
