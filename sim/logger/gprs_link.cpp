/*
 * Runs the logger's GPRS call-in. Impl's constructor starts a thread that connects out, sends the
 * logger's name bare, and then serves network frames through a FrameSession until the connection
 * ends. State changes go through setState under a mutex and a condition variable, which
 * waitConnected and waitEnded wait on. stop() sets the stop flag, wakes the pipe and joins the
 * thread once, and the destructor calls it.
 */
#include "gprs_link.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_session.hpp"
#include "socket_util.hpp"

namespace corax::sim {

// wake and stopping are declared before session, which keeps references to them. The thread starts
// in the constructor body, after every member exists.
struct GprsLink::Impl {
    LoggerCore& core;
    std::string address;
    std::uint16_t port;
    Options options;
    net::WakePipe wake;
    std::atomic<bool> stopping{false};
    FrameSession session;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool isConnected = false;
    // Set once the call attempt is over, whatever the outcome; isConnected and ended are touched
    // only under the mutex.
    bool ended = false;

    std::thread thread;
    std::once_flag stopped;

    Impl(LoggerCore& c, std::string a, std::uint16_t p, Options o)
        : core(c),
          address(std::move(a)),
          port(p),
          options(std::move(o)),
          session(core, wake, stopping, options.splitPause)
    {
        thread = std::thread([this] { run(); });
    }

    void setState(bool connectedNow, bool endedNow)
    {
        {
            std::lock_guard lock(mutex);
            isConnected = connectedNow;
            ended = endedNow;
        }
        changed.notify_all();
    }

    void notice(const std::string& text)
    {
        // No notices are given once stopping, so a stop is not reported as the connection ending.
        if (options.onNotice && !stopping)
            options.onNotice(text);
    }

    void run()
    {
        std::string error;
        net::Fd fd = net::connectTcp(address, port, &error);
        if (!fd) {
            notice("cannot call in to " + address + ":" + std::to_string(port) + ": " + error);
            // A failed connect ends the link at once with isConnected false, so waitConnected
            // returns false instead of timing out.
            setState(false, true);
            return;
        }
        net::setNonBlocking(fd.get());
        net::setNoDelay(fd.get());
        // The first message is the logger's name, bare.
        const std::string& name = core.name();
        // If the name cannot be sent, the link ends with no notice.
        if (!session.sendAll(fd.get(), {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})) {
            setState(false, true);
            return;
        }
        // The link counts as connected only after its name has gone out.
        setState(true, false);
        std::vector<std::uint8_t> stream;
        session.serve(fd.get(), stream);
        notice("GPRS connection ended");
        setState(false, true);
    }

    void stop()
    {
        std::call_once(stopped, [this] {
            stopping = true;
            // The wake cuts short any poll in the session, so the join does not wait for the peer.
            wake.notify();
            if (thread.joinable())
                thread.join();
        });
    }
};

GprsLink::GprsLink(LoggerCore& core, std::string address, std::uint16_t port)
    : GprsLink(core, std::move(address), port, Options{})
{
}

GprsLink::GprsLink(LoggerCore& core, std::string address, std::uint16_t port, Options options)
    : impl_(std::make_unique<Impl>(core, std::move(address), port, std::move(options)))
{
}

// Stopping first joins the thread while the Impl members it uses still exist.
GprsLink::~GprsLink() { stop(); }

bool GprsLink::waitConnected(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(impl_->mutex);
    // Wakes early when the link ends, and then isConnected is false, so the result is true only
    // for a connection made within the timeout.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->isConnected || impl_->ended; }) &&
           impl_->isConnected;
}

bool GprsLink::waitEnded(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->ended; });
}

bool GprsLink::connected() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->isConnected;
}

std::size_t GprsLink::badFrames() const { return impl_->session.badFrames(); }

FrameSession::Traffic GprsLink::traffic() const { return impl_->session.traffic(); }

void GprsLink::stop() { impl_->stop(); }

}  // namespace corax::sim
