// Small POSIX socket pieces shared by the relay server and the simulated
// logger's network links: an owning descriptor, IPv4 listen/connect and a
// wake-up pipe for poll() loops.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace corax::sim::net {

// Owns one file descriptor; closes it on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Listening IPv4 socket on address:port (port 0: an ephemeral one).
// Throws std::runtime_error with the reason.
Fd listenTcp(const std::string& address, std::uint16_t port, int backlog = 64);
std::uint16_t localPort(int fd);
// "a.b.c.d:port" of the peer, "?" when unknown.
std::string peerName(int fd);

// Blocking connect to an IPv4 address; an invalid Fd (and errno kept in
// `error`) when it fails.
Fd connectTcp(const std::string& address, std::uint16_t port, std::string* error = nullptr);

bool isIPv4Address(const std::string& address);

void setNonBlocking(int fd);
void setNoDelay(int fd);

// Splits "ADDR:PORT"; throws std::invalid_argument for anything else.
std::pair<std::string, std::uint16_t> splitHostPort(const std::string& text);

// A pipe whose read end becomes readable when notify() is called, so a
// thread blocked in poll() can be woken.
class WakePipe {
public:
    WakePipe();
    void notify();
    void drain();
    int fd() const { return read_.get(); }

private:
    Fd read_;
    Fd write_;
};

}  // namespace corax::sim::net
