// The baseline of the relay benchmarks: a plain socket joined to a logger
// through the relay, exchanging network frames with no library in between.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger_core.hpp"
#include "socket_util.hpp"

namespace bench {

// The round trip every relay benchmark measures: a 4-byte request and the
// simulated logger's 20-byte reply.
inline constexpr std::uint8_t kCommand = 0xE0;
inline constexpr std::array<std::uint8_t, 4> kRequest{0x04, kCommand, 0x01, 0xE1};
inline constexpr std::size_t kReplyLength = 20;

inline corax::sim::Bytes benchReply(std::span<const std::uint8_t>)
{
    corax::sim::Bytes reply(kReplyLength);
    reply[0] = kReplyLength;
    reply[1] = kCommand;
    std::iota(reply.begin() + 2, reply.end(), std::uint8_t{1});
    return reply;
}

// Joins `name` through the relay on loopback; throws when the relay refuses.
inline corax::sim::net::Fd rawJoin(std::uint16_t port, const std::string& name)
{
    auto fd = corax::sim::net::connectTcp("127.0.0.1", port);
    if (!fd)
        throw std::runtime_error("raw connect failed");
    corax::sim::net::setNoDelay(fd.get());
    const std::string line = "CONNECT " + name + "\r\n";
    ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    char c = 0;
    while (!reply.ends_with("\r\n") && ::recv(fd.get(), &c, 1, 0) == 1)
        reply.push_back(c);
    if (!reply.starts_with("200"))
        throw std::runtime_error("raw join refused");
    return fd;
}

// One round trip of `request` (a bare logger message, at most 64 bytes) in
// its network frame, reading exactly `replyLength` bytes (at most 512) back.
inline void rawRoundTrip(int fd, std::span<const std::uint8_t> request, std::size_t replyLength)
{
    std::array<std::uint8_t, 68> frame{0xA5, 0x03, 0xA8};
    std::array<std::uint8_t, 512> reply{};
    if (request.size() > 64 || replyLength > reply.size())
        throw std::runtime_error("raw round trip too long");
    std::copy(request.begin(), request.end(), frame.begin() + 3);
    const std::size_t length = request.size() + 4;
    frame[length - 1] = static_cast<std::uint8_t>(std::accumulate(frame.begin(), frame.begin() + length - 1, 0u));
    if (::send(fd, frame.data(), length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        throw std::runtime_error("raw send failed");
    std::size_t got = 0;
    while (got < replyLength) {
        const ssize_t n = ::recv(fd, reply.data() + got, replyLength - got, 0);
        if (n <= 0)
            throw std::runtime_error("raw receive failed");
        got += static_cast<std::size_t>(n);
    }
}

// Round trips per second of rawRoundTrip over `seconds`.
inline double rawRoundTripRate(int fd, std::span<const std::uint8_t> request, std::size_t replyLength, double seconds)
{
    std::size_t trips = 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        rawRoundTrip(fd, request, replyLength);
        ++trips;
    }
    return static_cast<double>(trips) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
