/*
 * Wraps the socket of the logger that called in. Each Connection serialises its reads, writes,
 * probes, live exchanges and hang-up checks on mutex_. close first shuts the socket down under
 * lifetimeMutex_ alone, which wakes a blocked poll, then takes mutex_ and resets the descriptor
 * under both locks. Reads go through SocketSource, which feeds the socket and a ReadClock to
 * readAssembled. ConnectionTable holds at most one shared Connection with its number, and closes
 * any connection it drops only after releasing its own lock, so a Connection returned by find
 * stays alive until its call ends.
 */
#include "connections.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "protocol/netframe.hpp"

namespace corax::gprs {

namespace {

// Built on the stack for one call and holds references only, so it must not outlive the lock taken
// by that call.
class SocketSource final : public ReadSource {
public:
    SocketSource(int fd, timing::ReadClock& clock, timing::Traffic& traffic) : fd_(fd), clock_(clock), traffic_(traffic)
    {
    }

    Wait waitReadable(int waitMs) override
    {
        // A negative wait counts as zero. The deadline is fixed once, so a poll interrupted by a
        // signal does not extend the wait.
        const auto deadline = clock_.now() + std::chrono::milliseconds(std::max(waitMs, 0));
        for (;;) {
            // Rounding up turns 0.4 ms left into 1 ms rather than a zero-timeout poll; once past
            // the deadline it clamps to 0.
            const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now()),
                                       std::chrono::milliseconds(0));
            pollfd p{fd_, POLLIN, 0};
            // Each poll lasts at most one clock slice: with 1000 ms left and a 50 ms slice, each
            // poll waits 50 ms before control returns to the clock.
            const int r = ::poll(&p, 1, static_cast<int>(std::min(left, clock_.slice()).count()));
            // Hang-up and error count as readable, so the following receive reports the end or the
            // error; any other event gives Failed.
            if (r > 0)
                return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? Wait::Readable : Wait::Failed;
            if (r < 0 && errno != EINTR)
                return Wait::Failed;
            if (r == 0) {
                if (clock_.now() >= deadline)
                    return Wait::TimedOut;
                clock_.idle(deadline, traffic_);
            }
        }
    }

    std::optional<std::size_t> pending() override
    {
        int count = 0;
        // If ioctl fails or the count is negative, the pending size is unknown.
        if (::ioctl(fd_, FIONREAD, &count) != 0 || count < 0)
            return std::nullopt;
        return static_cast<std::size_t>(count);
    }

    std::optional<std::size_t> receive(std::span<std::uint8_t> into) override
    {
        for (;;) {
            // MSG_DONTWAIT keeps receive from blocking on a blocking descriptor. A result of 0
            // means the peer closed and is returned as a count; EAGAIN gives nullopt.
            const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
            if (n >= 0) {
                traffic_.received += static_cast<std::uint64_t>(n);
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR)
                return std::nullopt;
        }
    }

private:
    int fd_;
    timing::ReadClock& clock_;
    timing::Traffic& traffic_;
};

// Sends all of `bytes` at once; the send's own result (bytes or -1).
int sendNow(int fd, std::span<const std::uint8_t> bytes, timing::Traffic& traffic)
{
    // Only EINTR is retried. A partial send is not resumed, and its count is returned.
    // MSG_NOSIGNAL turns a closed peer into -1 instead of SIGPIPE.
    ssize_t n;
    do
        n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        traffic.sent += static_cast<std::uint64_t>(n);
    return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace

int Connection::read(ReadMode mode, int waitMs, std::span<std::uint8_t, kReadBufferSize> buffer,
                     timing::ReadClock& clock)
{
    const std::lock_guard lock(mutex_);
    if (!fd_)
        return -1;
    SocketSource source(fd_.get(), clock, traffic_);
    return readAssembled(source, mode, waitMs, buffer);
}

int Connection::write(std::span<const std::uint8_t> message)
{
    // Built before the lock, so framing never holds up other users of the socket.
    std::array<std::uint8_t, protocol::kMaxNetFrame> frame{};
    const auto size = protocol::wrapNetworkFrame(message, frame);
    if (!size)
        return -1;
    const std::lock_guard lock(mutex_);
    if (!fd_)
        return -1;
    return sendNow(fd_.get(), std::span<const std::uint8_t>(frame).first(*size), traffic_);
}

int Connection::probe()
{
    const std::lock_guard lock(mutex_);
    if (!fd_)
        return 0;
    // Makes the peek non-blocking; the flag stays set on the socket afterwards.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    std::uint8_t byte = 0;
    // MSG_PEEK leaves any byte in place. Only EAGAIN (alive, nothing pending) returns 1. Data, end
    // of stream or any other error closes the socket.
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 1;
    closeLocked();
    return 0;
}

std::size_t Connection::liveExchange(std::span<std::uint8_t> answer, std::size_t enough, int waitMs,
                                     timing::ReadClock& clock)
{
    std::array<std::uint8_t, protocol::kMaxNetFrame> frame{};
    const auto size = protocol::wrapNetworkFrame(protocol::kLiveDataRequest, frame);
    const std::lock_guard lock(mutex_);
    if (!fd_ || !size)
        return 0;
    // The send result is ignored; a failed send shows up as a wait that brings nothing.
    sendNow(fd_.get(), std::span<const std::uint8_t>(frame).first(*size), traffic_);
    SocketSource source(fd_.get(), clock, traffic_);
    // Never more than `enough`: what follows stays for the next tick.
    const auto room = answer.first(std::min(enough, answer.size()));
    std::size_t held = 0;
    while (held < room.size()) {
        if (source.waitReadable(waitMs) != ReadSource::Wait::Readable)
            break;
        const auto got = source.receive(room.subspan(held));
        // An error, would-block (nullopt) or a closed peer (0) ends the gathering with what is
        // held.
        if (!got || *got == 0)
            break;
        held += *got;
    }
    return held;
}

bool Connection::hungUp()
{
    const std::lock_guard lock(mutex_);
    if (!fd_)
        return true;
    // Zero timeout: only reports the current state. POLLRDHUP flags a peer that shut down its
    // sending side.
    pollfd p{fd_.get(), POLLRDHUP, 0};
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0)
        return false;
    int count = 0;
    // Unread bytes keep the connection counted as alive, so a later read can still take them. A
    // failed FIONREAD counts as hung up.
    return ::ioctl(fd_.get(), FIONREAD, &count) != 0 || count <= 0;
}

void Connection::close()
{
    {
        // Wakes a host call or live tick waiting on the socket, so closing
        // does not wait out its time-out.
        const std::lock_guard lifetime(lifetimeMutex_);
        // Shut down rather than closed, so the number cannot be reused while another thread still
        // polls it.
        if (fd_)
            ::shutdown(fd_.get(), SHUT_RDWR);
    }
    const std::lock_guard lock(mutex_);
    closeLocked();
}

void Connection::closeLocked()
{
    // Taken so close's shutdown never touches a descriptor that is being reset.
    const std::lock_guard lifetime(lifetimeMutex_);
    fd_.reset();
}

int ConnectionTable::replace(UniqueFd fd)
{
    // Read before fd is moved into the Connection.
    const int socket = fd.get();
    auto connection = std::make_shared<Connection>(std::move(fd));
    std::shared_ptr<Connection> replaced;
    {
        const std::lock_guard lock(mutex_);
        replaced = std::exchange(connection_, std::move(connection));
        socket_ = socket;
    }
    // Closed outside the table lock, so find and remove are not held up while close waits for a
    // call in progress.
    if (replaced)
        replaced->close();  // waits for a host call still using it
    return socket;
}

std::shared_ptr<Connection> ConnectionTable::find(int socket) const
{
    const std::lock_guard lock(mutex_);
    // A stale number gets nullptr. The returned copy keeps the Connection alive for the caller's
    // call.
    return socket == socket_ ? connection_ : nullptr;
}

void ConnectionTable::remove(int socket, const Connection& connection)
{
    std::shared_ptr<Connection> removed;
    {
        const std::lock_guard lock(mutex_);
        // Both are compared because the kernel may give the same descriptor number to a newer
        // logger's socket.
        if (socket != socket_ || connection_.get() != &connection)
            return;
        removed = std::exchange(connection_, nullptr);
        socket_ = -1;
    }
    removed->close();
}

void ConnectionTable::closeAll()
{
    std::shared_ptr<Connection> all;
    {
        const std::lock_guard lock(mutex_);
        all = std::exchange(connection_, nullptr);
        socket_ = -1;
    }
    if (all)
        all->close();
}

}  // namespace corax::gprs
