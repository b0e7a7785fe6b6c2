/*
 * Implements the socket pieces declared alongside: an owning descriptor, IPv4 listen and connect,
 * peer and local address queries, socket options, "ADDR:PORT" parsing and a self-pipe for waking
 * poll(). Failures are reported in three ways: listenTcp and WakePipe throw std::runtime_error
 * carrying the strerror text, connectTcp returns an invalid Fd and fills the optional error
 * string, and localPort and peerName fall back to 0 and "?". Descriptors made here are
 * close-on-exec, and they are closed by Fd when an exception unwinds.
 */
#include "socket_util.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace corax::sim::net {

namespace {
// Only dotted IPv4 text is accepted; "localhost" or an IPv6 address makes inet_pton fail and
// throws std::invalid_argument.
sockaddr_in ipv4Address(const std::string& address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: \"" + address + "\"");
    return sa;
}

// Reads errno when it is called, so it must run straight after the failing system call, before
// anything else can overwrite errno.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

// Takes over the other descriptor and leaves the other one at -1, closing whatever this one held
// first.
Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.fd_, -1));
    return *this;
}

void Fd::reset(int fd)
{
    // Only a non-negative descriptor is closed, so an empty Fd, or one holding the -1 of a failed
    // socket(), can be reset or destroyed without effect.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Fd listenTcp(const std::string& address, std::uint16_t port, int backlog)
{
    const auto sa = ipv4Address(address, port);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throw systemError("socket");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        throw systemError("cannot bind " + address + ":" + std::to_string(port));
    if (::listen(fd.get(), backlog) != 0)
        throw systemError("listen");
    return fd;
}

// Gives 0 on failure; after listenTcp with port 0 this is how the port the kernel picked is read
// back.
std::uint16_t localPort(int fd)
{
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

std::string peerName(int fd)
{
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
        return "?";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

Fd connectTcp(const std::string& address, std::uint16_t port, std::string* error)
{
    sockaddr_in sa{};
    try {
        sa = ipv4Address(address, port);
    } catch (const std::invalid_argument& e) {
        if (error)
            *error = e.what();
        return {};
    }
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // errno here comes from socket() or from connect(), whichever failed; the half-made socket is
    // closed when fd goes out of scope.
    if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    if (error)
        *error = std::strerror(errno);
    return {};
}

bool isIPv4Address(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    // When F_GETFL fails, the descriptor is left as it was and nothing is reported.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::pair<std::string, std::uint16_t> splitHostPort(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("expected ADDR:PORT, got \"" + text + "\"");
    unsigned value = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value == 0 || value > 65535)
        throw std::invalid_argument("bad port in \"" + text + "\"");
    return {text.substr(0, colon), static_cast<std::uint16_t>(value)};
}

WakePipe::WakePipe()
{
    int fds[2];
    // Both ends are non-blocking, so notify() never blocks the caller and drain() stops once the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw systemError("pipe");
    read_.reset(fds[0]);
    write_.reset(fds[1]);
}

void WakePipe::notify()
{
    const char byte = 1;
    // A full pipe already wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(write_.get(), &byte, 1);
}

void WakePipe::drain()
{
    char buffer[64];
    // Reads until read() returns 0 or fails (EAGAIN when empty), so many notify() calls fold into
    // one wake-up; call it after poll() reports the read end readable.
    while (::read(read_.get(), buffer, sizeof buffer) > 0) {
    }
}

}  // namespace corax::sim::net
