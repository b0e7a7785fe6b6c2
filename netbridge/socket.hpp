// The few POSIX socket operations the relay client needs: an owning IPv4
// stream socket, waits with microsecond time-outs that a shutdown can cut
// short, and receive/send that never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace corax::net {

// Owns one socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

// An event that, once signalled, makes every wait return at once (used when
// the library is unloaded while a tick or a read is waiting).
class CancelEvent {
public:
    CancelEvent();
    ~CancelEvent();
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;
    void signal();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Ends short waits when their time is up. A plain timed wait ends up to the
// calling thread's timer slack (50 us by default) plus a wake-up late, which
// would make every 100 us drain poll last half as long again: this one
// sleeps on a slack-free timer until shortly before the end and watches the
// socket for the rest.
class ShortWaitTimer {
public:
    ShortWaitTimer();
    ~ShortWaitTimer();
    ShortWaitTimer(const ShortWaitTimer&) = delete;
    ShortWaitTimer& operator=(const ShortWaitTimer&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Waits up to this long go through a ShortWaitTimer when one is given.
inline constexpr std::chrono::microseconds kShortWaitLimit{1000};

struct Readiness {
    bool failed = false;    // the wait itself failed, or it was cancelled
    bool readable = false;  // data pending, or the peer closed / an error is pending
    bool writable = false;
};

// Waits until `fd` becomes readable (and/or writable, as asked) or the time
// runs out. With a negative fd it fails at once. A wait of at most
// kShortWaitLimit with `timer` lasts its time and no more.
Readiness waitFor(int fd, bool read, bool write, std::chrono::microseconds timeout, const CancelEvent& cancel,
                  const ShortWaitTimer* timer = nullptr);

// Receives what is pending, at most into.size() bytes, without blocking.
// > 0 bytes, 0 peer closed, -1 error or nothing pending (errno tells which).
ssize_t receivePending(int fd, std::span<std::uint8_t> into);
// One send; the count sent or -1.
ssize_t sendBytes(int fd, std::span<const std::uint8_t> bytes);

// A new IPv4 stream socket with a 16,384-byte send buffer, connected to
// address:port (dotted decimal, no name lookup). Closed when the address is
// not dotted decimal, the port is not 1..65535 or the connect fails within
// `timeout`.
Socket connectTo(std::string_view address, std::int32_t port, std::chrono::milliseconds timeout,
                 const CancelEvent& cancel);

}  // namespace corax::net
