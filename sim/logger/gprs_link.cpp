#include "gprs_link.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/netframe.hpp"
#include "socket_util.hpp"

namespace corax::sim {

namespace {
// Unframed bytes beyond this are noise; the link starts over.
constexpr std::size_t kMaxUnframed = 64 * 1024;
}  // namespace

struct GprsLink::Impl {
    LoggerCore& core;
    std::string address;
    std::uint16_t port;
    Options options;
    net::WakePipe wake;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> badFrames{0};

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool isConnected = false;
    bool ended = false;

    std::thread thread;
    std::once_flag stopped;

    Impl(LoggerCore& c, std::string a, std::uint16_t p, Options o)
        : core(c), address(std::move(a)), port(p), options(std::move(o))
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

    // poll() on the socket and the wake pipe; false when stopping or failed.
    bool ready(int fd, short events)
    {
        std::array<pollfd, 2> fds{pollfd{wake.fd(), POLLIN, 0}, pollfd{fd, events, 0}};
        for (;;) {
            const int r = ::poll(fds.data(), fds.size(), -1);
            if (r < 0 && errno == EINTR)
                continue;
            return r > 0 && !stopping && fds[0].revents == 0 && fds[1].revents != 0;
        }
    }

    // Sleeps unless stop() comes first; false when stopping.
    bool pause(std::chrono::milliseconds duration)
    {
        if (duration.count() > 0) {
            pollfd p{wake.fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(duration.count()));
        }
        return !stopping;
    }

    bool sendBytes(int fd, std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLOUT))
                continue;
            else
                return false;
        }
        return true;
    }

    // Writes one Response's blocks; false when the connection is to end.
    bool reply(int fd, const Response& response)
    {
        if (response.blocks.empty())
            return !response.dropConnection;
        if (!pause(response.delay))
            return false;
        const std::size_t parts = std::max<std::size_t>(response.splitInto, 1);
        for (const Bytes& block : response.blocks) {
            const std::size_t piece = std::max<std::size_t>((block.size() + parts - 1) / parts, 1);
            for (std::size_t at = 0; at < block.size(); at += piece) {
                if (at > 0 && !pause(options.splitPause))
                    return false;
                const std::span<const std::uint8_t> part(block.data() + at, std::min(piece, block.size() - at));
                if (!sendBytes(fd, part))
                    return false;
            }
        }
        return !response.dropConnection;
    }

    void notice(const std::string& text)
    {
        if (options.onNotice && !stopping)
            options.onNotice(text);
    }

    void run()
    {
        std::string error;
        net::Fd fd = net::connectTcp(address, port, &error);
        if (!fd) {
            notice("cannot call in to " + address + ":" + std::to_string(port) + ": " + error);
            setState(false, true);
            return;
        }
        net::setNonBlocking(fd.get());
        net::setNoDelay(fd.get());
        const std::string& name = core.name();
        if (!sendBytes(fd.get(), {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})) {
            setState(false, true);
            return;
        }
        setState(true, false);

        std::vector<std::uint8_t> stream;
        std::array<std::uint8_t, 4096> chunk{};
        bool open = true;
        while (open && ready(fd.get(), POLLIN)) {
            const ssize_t n = ::recv(fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                break;  // the PC has closed the connection
            stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
            std::size_t used = 0;
            while (open) {
                const auto scan = protocol::scanNetworkFrame(std::span<const std::uint8_t>(stream).subspan(used));
                if (scan.kind == protocol::NetFrameScan::Kind::NeedMore)
                    break;
                used += scan.consumed;
                if (scan.kind == protocol::NetFrameScan::Kind::Frame && !scan.sumOk)
                    ++badFrames;
                else if (scan.kind == protocol::NetFrameScan::Kind::Frame)
                    open = reply(fd.get(), core.handle(Bytes(scan.message.begin(), scan.message.end())));
            }
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(used));
            if (stream.size() > kMaxUnframed)
                stream.clear();
        }
        notice("GPRS connection ended");
        setState(false, true);
    }

    void stop()
    {
        std::call_once(stopped, [this] {
            stopping = true;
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

GprsLink::~GprsLink() { stop(); }

bool GprsLink::waitConnected(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(impl_->mutex);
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

std::size_t GprsLink::badFrames() const { return impl_->badFrames; }

void GprsLink::stop() { impl_->stop(); }

}  // namespace corax::sim
