// Shared pieces of the gprs tests: the library reset to fast timings and a
// loopback server, a recorder for the status callback, and a raw TCP peer
// that plays a logger byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gprs.h"
#include "library.hpp"
#include "port_resolver.hpp"
#include "unique_fd.hpp"

namespace gprs_test {

using namespace std::chrono_literals;
using corax::gprs::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

// Generous upper bound for anything that should happen at once.
inline constexpr auto kPatience = 10s;
// For a read that bytes or a hang-up on their way end.
inline constexpr auto kPatienceMs = static_cast<std::int32_t>(std::chrono::milliseconds(kPatience).count());

// Everything the status callback reported, in order.
class StatusLog {
public:
    struct Entry {
        std::int32_t status;
        std::string text;
    };
    static StatusLog& instance()
    {
        static StatusLog log;
        return log;
    }
    static void callback(ConnectionStatusRecord* record)
    {
        instance().add(record);
        if (instance().onReport)
            instance().onReport(record->status);
    }
    void add(ConnectionStatusRecord* record)
    {
        {
            std::lock_guard lock(mutex_);
            last_ = record;
            entries_.push_back({record->status, record->text});
        }
        changed_.notify_all();
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    ConnectionStatusRecord* lastRecord() const
    {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::vector<std::int32_t> statuses() const
    {
        std::vector<std::int32_t> out;
        for (const auto& e : entries())
            out.push_back(e.status);
        return out;
    }
    // Waits until the `n`-th report (from 1) that satisfies `match` has come; returns it.
    std::optional<Entry> waitFor(const std::function<bool(const Entry&)>& match, std::size_t n = 1,
                                 std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        std::optional<Entry> found;
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& e : entries_)
                if (match(e) && ++seen == n) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::optional<Entry> waitForStatus(std::int32_t status)
    {
        return waitFor([=](const Entry& e) { return e.status == status; });
    }
    std::optional<Entry> waitForSocket(std::size_t n = 1)
    {
        return waitFor([](const Entry& e) { return e.status >= GPRS_FIRST_SOCKET; }, n);
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
        onReport = nullptr;
    }
    std::function<void(std::int32_t)> onReport;  // set before reports start

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    ConnectionStatusRecord* last_ = nullptr;
};

// Waits that only pass when nothing answers are short; a read that the
// simulated modem answers ends with its answer, so its limit is generous: a
// busy machine may keep the modem's thread from answering for seconds. A test
// whose modem is silent on purpose shortens the read it expects to run out.
inline corax::gprs::Timings fastTimings()
{
    corax::gprs::Timings t;
    t.probeRead = kPatience;
    t.echoOffRead = kPatience;
    t.identifyPause = 1ms;
    t.identifyRead = kPatience;
    t.monitorPeriod = 20ms;
    t.activityWrite = 200ms;
    t.activityRead = kPatience;
    t.answerWait = 60s;
    t.livePeriod = 10ms;
    t.liveWait = 200ms;
    // A test's logger says its name right after it connects, but a busy
    // machine may hold its thread up in between; tests of the window set
    // their own.
    t.firstMessage = 60s;
    return t;
}

// True once the server has closed the connection of the logger end `fd`
// (false when that does not happen within kPatience).
inline bool closedByServerWithin(int fd)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPatienceMs) <= 0)
            return false;
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

// A connection to the server on loopback from `source` (another loopback
// address, so tests can play callers from several addresses); empty when
// it cannot be made. Without `blocking` the connect is only started, so a
// server that does not accept cannot hang the test.
inline UniqueFd connectFrom(const char* source, std::uint16_t port, bool blocking)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && (blocking || errno != EINPROGRESS)))
        fd.reset();
    return fd;
}

// A free loopback port for the server (the default 2001 is never used here).
inline std::uint16_t freePort()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// True when something accepts connections on 127.0.0.1:port.
inline bool accepting(std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A logger played by the test over a plain socket.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port)
    {
        fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fd_.reset();
    }
    bool ok() const { return fd_.valid(); }
    void send(const Bytes& bytes)
    {
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send(const std::string& text) { send(Bytes(text.begin(), text.end())); }
    // Receives exactly n bytes (or fewer if the server closes or goes quiet).
    Bytes receive(std::size_t n, std::chrono::milliseconds timeout = kPatience)
    {
        Bytes out;
        while (out.size() < n) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
                break;
            std::uint8_t buffer[1024];
            const ssize_t got = ::recv(fd_.get(), buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

class GprsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto& lib = corax::gprs::Library::instance();
        lib.reset();
        lib.setTimings(fastTimings());
        lib.setBindAddress("127.0.0.1");
        StatusLog::instance().clear();
        corax::gprs::setPortMapFileForTesting(portMap_);
        ShowConnectedCoraxes(&StatusLog::callback);
    }
    void TearDown() override
    {
        corax::gprs::Library::instance().reset();
        corax::gprs::setPortMapFileForTesting(std::nullopt);
        std::filesystem::remove(portMap_);
        StatusLog::instance().clear();
    }
    void mapPort(int port, const std::string& device)
    {
        std::ofstream(portMap_, std::ios::trunc) << "[ports]\n" << port << "=" << device << "\n";
    }
    void setTimings(const std::function<void(corax::gprs::Timings&)>& change)
    {
        auto t = corax::gprs::Library::instance().timings();
        change(t);
        corax::gprs::Library::instance().setTimings(t);
    }
    // Starts the server on a free loopback port and returns it.
    std::uint16_t startServer()
    {
        const std::uint16_t port = freePort();
        EXPECT_NE(GPRSConnect(port), 0);
        EXPECT_EQ(corax::gprs::Library::instance().serverPort(), port);
        return port;
    }
    StatusLog& log() { return StatusLog::instance(); }

private:
    std::filesystem::path portMap_ =
        std::filesystem::temp_directory_path() / ("gprs-test-ports-" + std::to_string(::getpid()) + ".ini");
};

}  // namespace gprs_test
