/*
 * Implements the socket layer on Linux system calls. Every wait polls the socket together with the
 * CancelEvent's eventfd, so signalling that event makes a running or later wait report failure.
 * waitFor either makes one timed ppoll, repeated only when a signal interrupts it, or hands off to
 * shortWait. It takes that path for waits up to kShortWaitLimit when it has a working
 * ShortWaitTimer; shortWait sleeps on an absolute timerfd, then polls without waiting until the
 * deadline. connectTo connects without blocking through waitFor, then makes the socket blocking
 * again. Receive and send each retry when a signal interrupts them.
 */
#include "socket.hpp"

#include <algorithm>
#include <optional>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace corax::net {

namespace {
constexpr int kSendBufferBytes = 16384;
// The end of a short wait is watched awake: longer than a sleeping thread
// takes to run again on a busy machine.
constexpr std::chrono::microseconds kAwakeTail{50};

// Splits a span into whole seconds and the rest in nanoseconds: 1.5 s gives {1, 500000000}.
timespec toTimespec(std::chrono::nanoseconds span)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

// What a wait saw; nullopt while it has to go on.
std::optional<Readiness> outcome(const pollfd* fds, int n, bool read, bool write, bool useCancel)
{
    // fds[0] is the socket and fds[1] the cancel event. An interrupted poll, or one that saw
    // nothing asked for, yields nullopt so that the caller polls again.
    Readiness result;
    if (n < 0 && errno == EINTR)
        return std::nullopt;
    // The event is never read here, so once signalled it stays readable and every later wait fails
    // as well.
    if (n < 0 || (fds[0].revents & POLLNVAL) || (useCancel && (fds[1].revents & POLLIN))) {
        result.failed = true;
        return result;
    }
    // A closed or broken connection reads as readable: the receive then tells.
    result.readable = read && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    result.writable = write && (fds[0].revents & POLLOUT);
    if (result.readable || result.writable)
        return result;
    return std::nullopt;
}

bool setBlocking(int fd, bool blocking)
{
    // The flags are read first and then written back, so the other status flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    // The self check keeps a self-move from closing the descriptor it would then take.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Socket::close()
{
    // exchange sets fd_ to -1 before closing, so a second close() or the destructor does nothing.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

// When eventfd fails, fd_ stays -1: waits then poll only the socket, and signal() does nothing.
CancelEvent::CancelEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelEvent::~CancelEvent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void CancelEvent::signal()
{
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        // Adds one to the event's counter, so repeated signals only raise it; the result of the
        // write is ignored.
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }
}

// A failed timerfd leaves fd_ at -1, and waitFor then takes the plain timed wait.
ShortWaitTimer::ShortWaitTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

ShortWaitTimer::~ShortWaitTimer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {
// A short wait: asleep on the slack-free timer until kAwakeTail before the
// end, then awake, asking the socket without waiting, until the end.
Readiness shortWait(pollfd (&fds)[3], bool read, bool write, std::chrono::microseconds timeout,
                    const ShortWaitTimer& timer)
{
    using SteadyClock = std::chrono::steady_clock;
    const bool useCancel = fds[1].fd >= 0;
    const auto deadline = SteadyClock::now() + timeout;
    const timespec now{0, 0};
    // When writing is asked for, one poll without waiting comes first, so a ready socket returns
    // before any timer is set.
    if (write) {
        // A connection is nearly always writable: no timer for that.
        const int n = ::ppoll(fds, useCancel ? 2 : 1, &now, nullptr);
        if (const auto result = outcome(fds, n, read, write, useCancel))
            return *result;
    }
    // For a 100 us wait, the timer sleeps until 50 us and the last 50 us are polled awake. A wait
    // of 50 us or less skips the timer and polls throughout.
    const auto wakeAt = deadline - kAwakeTail;
    if (wakeAt > SteadyClock::now()) {
        // steady_clock is CLOCK_MONOTONIC; the timer's old expiries are
        // cleared by setting it.
        const itimerspec at{{0, 0}, toTimespec(wakeAt.time_since_epoch())};
        // If the timer cannot be set, the code falls through to polling awake for the whole wait.
        if (::timerfd_settime(timer.fd(), TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
            fds[2].fd = timer.fd();
            fds[2].events = POLLIN;
            for (;;) {
                const int n = ::ppoll(fds, 3, nullptr, nullptr);
                // Socket and cancel results are checked before the timer's own readiness, so data
                // that arrives together with the expiry is still returned.
                if (const auto result = outcome(fds, n, read, write, useCancel))
                    return *result;
                if (n > 0 && (fds[2].revents & POLLIN))
                    break;
            }
        }
    }
    for (;;) {
        // last is taken before the poll, so one more poll always runs at or after the deadline and
        // sees data that arrives just then. An all-false Readiness means the time ran out.
        const bool last = SteadyClock::now() >= deadline;
        const int n = ::ppoll(fds, useCancel ? 2 : 1, &now, nullptr);
        if (const auto result = outcome(fds, n, read, write, useCancel))
            return *result;
        if (last)
            return {};
    }
}
}  // namespace

Readiness waitFor(int fd, bool read, bool write, std::chrono::microseconds timeout, const CancelEvent& cancel,
                  const ShortWaitTimer* timer)
{
    Readiness result;
    if (fd < 0) {
        result.failed = true;
        return result;
    }
    pollfd fds[3]{};
    fds[0].fd = fd;
    fds[0].events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    fds[1].fd = cancel.fd();
    fds[1].events = POLLIN;
    fds[2].fd = -1;
    // Only waits of at most 1000 us with a usable timer take the short path; connectTo passes no
    // timer.
    if (timer && timer->fd() >= 0 && timeout <= kShortWaitLimit)
        return shortWait(fds, read, write, timeout, *timer);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop repeats only after EINTR, recomputing the time left. Any other return, a timeout
    // included, ends the wait with whatever the one poll saw.
    for (;;) {
        // Clamped at zero so that an interruption past the deadline still polls once without
        // waiting.
        const auto left = std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec span{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
        // Without a cancel descriptor, only the socket is polled.
        const int n = ::ppoll(fds, cancel.fd() >= 0 ? 2 : 1, &span, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[0].revents & POLLNVAL) || (fds[1].revents & POLLIN)) {
            result.failed = true;
            return result;
        }
        // A closed or broken connection reads as readable: the receive then tells.
        result.readable = read && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
        result.writable = write && (fds[0].revents & POLLOUT);
        return result;
    }
}

ssize_t receivePending(int fd, std::span<std::uint8_t> into)
{
    // An empty buffer fails because recv would return 0, which reads as the peer closing.
    if (into.empty())
        return -1;
    for (;;) {
        // MSG_DONTWAIT keeps the call from blocking even though connectTo leaves the socket
        // blocking; nothing pending gives -1 with EAGAIN or EWOULDBLOCK.
        const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

ssize_t sendBytes(int fd, std::span<const std::uint8_t> bytes)
{
    for (;;) {
        // MSG_NOSIGNAL turns a broken connection into -1 with EPIPE instead of SIGPIPE; a short
        // count is returned as it is.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

Socket connectTo(std::string_view address, std::int32_t port, std::chrono::milliseconds timeout,
                 const CancelEvent& cancel)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    const std::string text(address);
    // The address is copied into a std::string because inet_pton needs a NUL-terminated string.
    // Host names such as "localhost" fail here, as do ports 0 and 65536.
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, text.c_str(), &peer.sin_addr) != 1)
        return {};
    peer.sin_port = htons(static_cast<std::uint16_t>(port));

    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isOpen())
        return {};
    const int sendBuffer = kSendBufferBytes;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Connect without blocking so an unanswered address gives up after
    // `timeout` instead of the system's much longer retry time.
    if (!setBlocking(socket.fd(), false))
        return {};
    // On a non-blocking socket, connect normally returns EINPROGRESS. Writability then marks the
    // end of the attempt, and SO_ERROR tells whether it succeeded, e.g. ECONNREFUSED when it did
    // not.
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS)
            return {};
        // Each early return drops the local Socket, whose destructor closes the descriptor.
        const Readiness ready = waitFor(socket.fd(), false, true, timeout, cancel);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready.failed || !ready.writable || ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0)
            return {};
    }
    // Back to blocking, so later sends wait for buffer room; receives stay non-blocking through
    // MSG_DONTWAIT.
    if (!setBlocking(socket.fd(), true))
        return {};
    return socket;
}

}  // namespace corax::net
