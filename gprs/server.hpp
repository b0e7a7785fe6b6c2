// The listening server: accepts loggers on its own thread and hands each one
// over with its first message. It can be stopped at any time, also while the
// thread waits for a connection or a first message: the thread watches a
// wake-up pipe beside the sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "net/address_list.hpp"
#include "unique_fd.hpp"

namespace corax::gprs {

// Accepted sockets are moved to this descriptor number or above: the host
// tells a socket from a status code by its value (11 or more is a socket).
inline constexpr int kLowestSocket = 11;
// One receive of a logger's first message.
inline constexpr std::size_t kFirstMessageSize = 519;
// Peers waiting for their first message at once: in all, and from one IPv4
// address (loggers behind one carrier's address translation share theirs).
inline constexpr std::size_t kMaxPending = 64;
inline constexpr std::size_t kMaxPendingPerAddress = 8;

class Server {
public:
    struct Options {
        std::uint16_t port = 2001;
        std::string bindAddress;  // IPv4 dotted; empty: all local addresses
        std::chrono::milliseconds firstMessageTimeout{30000};
        // When set, only peers from these addresses are accepted; others are
        // closed at once, unreported. Unset: anyone may call in.
        std::optional<net::AddressList> callers;
    };
    // Called on the accepting thread for each logger, with its socket and
    // the bytes of its first receive (1..519).
    using Arrival = std::function<void(UniqueFd socket, std::span<const std::uint8_t> firstMessage)>;

    // Binds and listens (address reuse on); starts the thread when that
    // worked. A failure leaves the server silent: listening() is false.
    Server(Options options, Arrival arrival);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool listening() const { return listenFd_.valid(); }
    std::uint16_t port() const { return boundPort_; }

    // Asks the thread to end and returns at once. From the accepting thread
    // itself (a callback) it also closes the listening socket; the thread
    // ends once the callback returns.
    void requestStop();
    // Closes the listening socket and ends the thread (joins it, unless
    // called on the thread itself).
    void stop();
    bool onAcceptingThread() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    void run();
    bool waitReadable(int fd, int timeoutMs);  // false: time-out, error or woken up

    Options options_;
    Arrival arrival_;
    UniqueFd listenFd_;
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::uint16_t boundPort_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace corax::gprs
