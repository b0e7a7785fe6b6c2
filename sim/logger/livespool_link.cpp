/*
 * Keeps a simulated logger registered at a relay from a background thread. Impl's constructor
 * checks the name and address, then starts run(), which loops: connect, send a REGISTER line, wait
 * for a reply line starting with "200", then hand the socket and any bytes read past that line to
 * FrameSession::serve. The registered flag and the count of successful registrations are shared
 * with callers under the mutex and signalled through the condition variable the wait methods block
 * on. stop() raises the stopping flag and notifies the wake pipe the session was built with, then
 * joins the thread; call_once lets both the destructor and an explicit stop call it.
 */
#include "livespool_link.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "frame_session.hpp"
#include "relay_protocol.hpp"
#include "socket_util.hpp"

namespace corax::sim {

struct LiveSpoolLink::Impl {
    LoggerCore& core;
    std::string address;
    std::uint16_t port;
    Options options;
    net::WakePipe wake;
    std::atomic<bool> stopping{false};
    // Declared after options, wake and stopping because its constructor receives them; placed
    // above them it would get members not yet constructed.
    FrameSession session;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;
    std::size_t registrations = 0;
    std::string lastNotice;  // link thread only

    std::thread thread;
    // Makes stop() run its body once, whether it is reached from stop() or from the destructor.
    std::once_flag stopped;

    Impl(LoggerCore& c, std::string a, std::uint16_t p, Options o)
        : core(c),
          address(std::move(a)),
          port(p),
          options(std::move(o)),
          session(core, wake, stopping, options.splitPause)
    {
        if (!relay::validName(core.name()))
            throw std::invalid_argument("logger name \"" + core.name() + "\" cannot be registered at a relay");
        if (!net::isIPv4Address(address))
            throw std::invalid_argument("relay address \"" + address + "\" is not an IPv4 address");
        // Started last, after both checks, so a constructor that throws never leaves a thread
        // running on a half-built Impl.
        thread = std::thread([this] { run(); });
    }

    // Tells the owner, once per run of the same notice (a relay that stays
    // away would otherwise be reported at every retry).
    void notice(const std::string& text)
    {
        // While a relay stays down, every retry yields the same text and only the first is told;
        // run() clears lastNotice after a successful registration, so the next loss is told again.
        if (options.onNotice && text != lastNotice)
            options.onNotice(text);
        lastNotice = text;
    }

    void setRegistered(bool value)
    {
        {
            std::lock_guard lock(mutex);
            registered = value;
            // Counts successes only; going back to false leaves the count as it is, which
            // waitRegistrations relies on.
            if (value)
                ++registrations;
        }
        // Notified after the lock is released, so woken waiters can take the mutex at once.
        changed.notify_all();
    }

    // Connects and registers; the bytes after the relay's reply line stay in `stream`.
    net::Fd registerAtRelay(std::vector<std::uint8_t>& stream)
    {
        // Before the relay can pair us with a PC.
        session.resetTraffic();
        std::string error;
        net::Fd fd = net::connectTcp(address, port, &error);
        if (!fd) {
            notice("cannot reach relay " + address + ":" + std::to_string(port) + ": " + error);
            return {};
        }
        net::setNonBlocking(fd.get());
        net::setNoDelay(fd.get());
        const std::string line =
            "REGISTER " + core.name() + (options.secret.empty() ? "" : " " + options.secret) + "\r\n";
        if (!session.sendAll(fd.get(), {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}))
            return {};
        // Bytes left from an earlier connection must not be read as this relay's reply.
        stream.clear();
        for (;;) {
            const std::string_view received(reinterpret_cast<const char*>(stream.data()), stream.size());
            const auto scan = relay::scanLine(received);
            if (scan.kind == relay::LineScan::Kind::Line) {
                if (!scan.line.starts_with("200")) {
                    notice("relay refused registration: " + std::string(scan.line));
                    return {};
                }
                // Only the reply line is removed; what follows it already belongs to the PC's
                // frames, and serve() receives it through `stream`.
                stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
                return fd;
            }
            // A reply line that grows too long is handled like a closed connection: the caller
            // pauses and registers again.
            if (scan.kind == relay::LineScan::Kind::TooLong || !session.receive(fd.get(), stream)) {
                if (!stopping)
                    notice("relay closed the connection during registration");
                return {};
            }
        }
    }

    void run()
    {
        std::vector<std::uint8_t> stream;
        while (!stopping) {
            net::Fd fd = registerAtRelay(stream);
            if (!fd) {
                // The pause goes through the session, which holds the wake pipe, so stop() does
                // not have to wait out retryPause.
                session.pause(options.retryPause);
                continue;
            }
            setRegistered(true);
            // After a success, a later failure with the same text as before is told again.
            lastNotice.clear();
            session.serve(fd.get(), stream);
            setRegistered(false);
            if (!stopping)
                notice("connection to the relay ended; registering again");
        }
    }

    void stop()
    {
        std::call_once(stopped, [this] {
            stopping = true;
            wake.notify();
            if (thread.joinable())
                thread.join();
            // Runs after the join, so waiters see false and the thread can no longer set it back.
            setRegistered(false);
        });
    }
};

LiveSpoolLink::LiveSpoolLink(LoggerCore& core, std::string relayAddress, std::uint16_t relayPort)
    : LiveSpoolLink(core, std::move(relayAddress), relayPort, Options{})
{
}

LiveSpoolLink::LiveSpoolLink(LoggerCore& core, std::string relayAddress, std::uint16_t relayPort, Options options)
    : impl_(std::make_unique<Impl>(core, std::move(relayAddress), relayPort, std::move(options)))
{
}

LiveSpoolLink::~LiveSpoolLink() { stop(); }

bool LiveSpoolLink::waitRegistered(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->registered; });
}

bool LiveSpoolLink::waitRegistrations(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->registrations >= count; });
}

std::size_t LiveSpoolLink::registrations() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->registrations;
}

std::size_t LiveSpoolLink::badFrames() const { return impl_->session.badFrames(); }

FrameSession::Traffic LiveSpoolLink::traffic() const { return impl_->session.traffic(); }

void LiveSpoolLink::stop() { impl_->stop(); }

}  // namespace corax::sim
