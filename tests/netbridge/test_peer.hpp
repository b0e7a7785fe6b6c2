// A scripted TCP peer on loopback for byte-exact checks of what the relay
// client puts on the wire: it plays the relay server, a proxy or a logger.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corax::net::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Waits are generous: they only bound a test that has already gone wrong.
inline constexpr std::chrono::milliseconds kPeerWait{10000};

class PeerConnection {
public:
    PeerConnection() = default;
    explicit PeerConnection(int fd) : fd_(fd) {}
    PeerConnection(PeerConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PeerConnection& operator=(PeerConnection&& other) noexcept
    {
        close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~PeerConnection() { close(); }

    bool valid() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

    void send(const Bytes& bytes) const
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("peer send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    void send(std::string_view text) const { send(bytesOf(text)); }

    // Exactly `count` bytes, or fewer when the client closes or the wait ends.
    Bytes read(std::size_t count, std::chrono::milliseconds wait = kPeerWait) const
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (got.size() < count) {
            if (!readable(deadline))
                break;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // One line up to CR LF (not included).
    std::string readLine(std::chrono::milliseconds wait = kPeerWait) const
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!line.ends_with("\r\n")) {
            if (!readable(deadline))
                return line;
            char c = 0;
            if (::recv(fd_, &c, 1, 0) != 1)
                return line;
            line.push_back(c);
        }
        line.resize(line.size() - 2);
        return line;
    }

    // True when the client closed its side (the next read gives end of file).
    bool closedByClient(std::chrono::milliseconds wait = kPeerWait) const
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (!readable(deadline))
                return false;
            std::uint8_t byte = 0;
            const ssize_t n = ::recv(fd_, &byte, 1, 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }

    // The client's end of this connection when the client runs in this
    // process (the library's socket), found by its addresses; -1 if none.
    // Tests only look at it, to wait until what they sent has arrived.
    int clientEnd() const
    {
        sockaddr_in ours{}, theirs{};
        socklen_t length = sizeof ours;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ours), &length) != 0)
            return -1;
        length = sizeof theirs;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
            return -1;
        const auto same = [](const sockaddr_in& a, const sockaddr_in& b) {
            return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
        };
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in local{}, remote{};
            socklen_t localLength = sizeof local, remoteLength = sizeof remote;
            if (fd != fd_ && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0 && same(local, theirs) &&
                same(remote, ours))
                return fd;
        }
        return -1;
    }

private:
    bool readable(std::chrono::steady_clock::time_point deadline) const
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{fd_, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count()))) > 0;
    }

    int fd_ = -1;
};

// Waits until the client's end `fd` (see clientEnd) holds `count` unread bytes.
inline bool waitUnread(int fd, std::size_t count, std::chrono::milliseconds wait = kPeerWait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) != 0)
            return false;
        if (static_cast<std::size_t>(unread) >= count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits until the client's end `fd` has seen the peer close its side.
inline bool waitHangUpArrived(int fd, std::chrono::milliseconds wait = kPeerWait)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

class PeerListener {
public:
    // receiveBuffer > 0: accepted connections get that small a receive
    // buffer (so a client's sends back up soon).
    explicit PeerListener(int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~PeerListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    std::uint16_t port() const { return port_; }

    PeerConnection accept(std::chrono::milliseconds wait = kPeerWait) const
    {
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
            return {};
        return PeerConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace corax::net::testing
