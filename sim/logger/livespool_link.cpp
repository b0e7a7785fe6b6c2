#include "livespool_link.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "protocol/netframe.hpp"
#include "relay_protocol.hpp"
#include "socket_util.hpp"

namespace corax::sim {

namespace {
constexpr std::size_t kReadChunk = 4096;
// More than this many unframed bytes can only be noise: start over.
constexpr std::size_t kMaxPending = 64 * 1024;
}  // namespace

struct LiveSpoolLink::Impl {
    LoggerCore& core;
    std::string address;
    std::uint16_t port;
    Options options;
    net::WakePipe wake;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> badFrames{0};

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;
    std::size_t registrations = 0;

    std::thread thread;
    std::once_flag stopped;

    Impl(LoggerCore& c, std::string a, std::uint16_t p, Options o)
        : core(c), address(std::move(a)), port(p), options(std::move(o))
    {
        if (!relay::validName(core.name()))
            throw std::invalid_argument("logger name \"" + core.name() + "\" cannot be registered at a relay");
        thread = std::thread([this] { run(); });
    }

    void notice(const std::string& text)
    {
        if (options.onNotice)
            options.onNotice(text);
    }

    void setRegistered(bool value)
    {
        {
            std::lock_guard lock(mutex);
            registered = value;
            if (value)
                ++registrations;
        }
        changed.notify_all();
    }

    // Sleeps unless stop() comes first; false when stopping.
    bool pause(std::chrono::milliseconds duration)
    {
        if (duration.count() > 0) {
            pollfd fd{wake.fd(), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(duration.count(), 600'000)));
        }
        return !stopping;
    }

    // Waits for the socket (or a stop); false when stopping or on socket error/hang-up
    // without data.
    bool waitFor(int fd, short events)
    {
        pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {fd, events, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || stopping)
                return false;
            if (fds[1].revents)
                return true;
        }
    }

    bool sendAll(int fd, std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(fd, POLLOUT))
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    // Receives into `into`; false when the peer closed, failed, or we stop.
    bool receive(int fd, std::vector<std::uint8_t>& into)
    {
        if (!waitFor(fd, POLLIN))
            return false;
        std::uint8_t buffer[kReadChunk];
        for (;;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                into.insert(into.end(), buffer, buffer + n);
                return true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Connects and registers; the bytes after the relay's reply line stay in `stream`.
    net::Fd registerAtRelay(std::vector<std::uint8_t>& stream)
    {
        std::string error;
        net::Fd fd = net::connectTcp(address, port, &error);
        if (!fd) {
            notice("cannot reach relay " + address + ":" + std::to_string(port) + ": " + error);
            return {};
        }
        net::setNonBlocking(fd.get());
        net::setNoDelay(fd.get());
        const std::string line = "REGISTER " + core.name() + "\r\n";
        if (!sendAll(fd.get(), {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}))
            return {};
        stream.clear();
        for (;;) {
            const std::string_view received(reinterpret_cast<const char*>(stream.data()), stream.size());
            const auto scan = relay::scanLine(received);
            if (scan.kind == relay::LineScan::Kind::Line) {
                if (!scan.line.starts_with("200")) {
                    notice("relay refused registration: " + std::string(scan.line));
                    return {};
                }
                stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
                return fd;
            }
            if (scan.kind == relay::LineScan::Kind::TooLong || !receive(fd.get(), stream)) {
                if (!stopping)
                    notice("relay closed the connection during registration");
                return {};
            }
        }
    }

    // Carries out one Response; false when the connection is to end.
    bool answer(int fd, const Response& response)
    {
        if (!response.blocks.empty() && !pause(response.delay))
            return false;
        const std::size_t parts = std::max<std::size_t>(1, response.splitInto);
        for (const auto& block : response.blocks) {
            const std::size_t size = (block.size() + parts - 1) / parts;
            for (std::size_t at = 0; at < block.size(); at += size) {
                if (at > 0 && !pause(options.splitPause))
                    return false;
                const auto segment = std::span<const std::uint8_t>(block).subspan(at, std::min(size, block.size() - at));
                if (!sendAll(fd, segment))
                    return false;
            }
        }
        return !response.dropConnection;
    }

    // Serves the PC that the relay joins to us until the connection ends.
    void serve(int fd, std::vector<std::uint8_t>& stream)
    {
        for (;;) {
            std::size_t used = 0;
            for (;;) {
                const auto scan = protocol::scanNetworkFrame(std::span<const std::uint8_t>(stream).subspan(used));
                if (scan.kind == protocol::NetFrameScan::Kind::NeedMore)
                    break;
                used += scan.consumed;
                if (scan.kind != protocol::NetFrameScan::Kind::Frame)
                    continue;
                if (!scan.sumOk) {
                    ++badFrames;
                    continue;
                }
                const Bytes message(scan.message.begin(), scan.message.end());
                if (!answer(fd, core.handle(message)))
                    return;
            }
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(used));
            if (stream.size() > kMaxPending)
                stream.clear();
            if (!receive(fd, stream))
                return;
        }
    }

    void run()
    {
        std::vector<std::uint8_t> stream;
        while (!stopping) {
            net::Fd fd = registerAtRelay(stream);
            if (!fd) {
                pause(options.retryPause);
                continue;
            }
            setRegistered(true);
            serve(fd.get(), stream);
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

std::size_t LiveSpoolLink::badFrames() const { return impl_->badFrames; }

void LiveSpoolLink::stop() { impl_->stop(); }

}  // namespace corax::sim
