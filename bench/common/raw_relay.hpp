// The baseline of the relay benchmarks: a plain socket joined to a logger
// through the relay, exchanging network frames with no library in between.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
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

// A card request body: B0, `sub`, the values most significant byte first,
// with the count byte 05 in front of them and a 00 behind them when
// `countByte` (the sector and cluster requests).
inline std::vector<std::uint8_t> cardRequestBody(std::uint8_t sub, std::initializer_list<std::uint32_t> values,
                                                 bool countByte)
{
    std::vector<std::uint8_t> body{0xB0, sub};
    if (countByte)
        body.push_back(0x05);
    for (const auto v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            body.push_back(static_cast<std::uint8_t>(v >> shift));
    if (countByte)
        body.push_back(0x00);
    return body;
}

// `body` as a request (length byte and sum added) in its network frame;
// reads exactly reply.size() bytes back.
inline void rawCardRequest(int fd, std::vector<std::uint8_t> body, std::span<std::uint8_t> reply)
{
    const auto sum = std::accumulate(body.begin(), body.end(), 0u);
    body.push_back(static_cast<std::uint8_t>(sum));
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size() + 1));
    std::vector<std::uint8_t> frame{0xA5, 0x03, 0xA8};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<std::uint8_t>(std::accumulate(frame.begin(), frame.end(), 0u)));
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        throw std::runtime_error("raw send failed");
    std::size_t got = 0;
    while (got < reply.size()) {
        const ssize_t n = ::recv(fd, reply.data() + got, reply.size() - got, 0);
        if (n <= 0)
            throw std::runtime_error("raw receive failed");
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace bench
