// LiveSpool under faults, through netbridge's exports, the project's relay on
// loopback and a logger whose answers are scripted: a hang-up in the middle
// of a reply, garbage, a reply of the wrong length, 20,000 bytes, no answer,
// and proxies that refuse. Each case ends with netbridge's failure value (or
// exactly the bytes that came), leaves no thread behind, and the next
// exchange works once the peer is back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <random>

#include "netbridge.h"
#include "common/quiet_read_clock.hpp"
#include "netbridge/library_session.hpp"
#include "read_clock_seam.hpp"
#include "relay_server.hpp"
#include "scripted_logger.hpp"

namespace {

using namespace std::chrono_literals;
using faults::Answer;
using faults::Bytes;

constexpr std::uint8_t kCommand = 0x74;
constexpr char kName[] = "FAULTY-1";

Bytes request(std::uint8_t value) { return {0x04, kCommand, value, static_cast<std::uint8_t>(kCommand + value)}; }

Bytes reply(std::uint8_t value)
{
    return {0x06, kCommand, 0x00, value, 0x5A, static_cast<std::uint8_t>(kCommand + value + 0x5A)};
}

Answer goodAnswer(const Bytes& message) { return {reply(message.size() > 2 ? message[2] : 0), false}; }

void discovered(DiscoveryRecord) {}

class LiveSpoolFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The product's read wait: a silent or short answer ends its wait as
        // soon as nothing more can come, and a loaded machine gets the whole
        // wait for the bytes that are on their way.
        auto timings = corax::net::bridge().timings();
        timings.readWait = corax::net::Timings{}.readWait;
        corax::net::bridge().setTimings(timings);
        corax::net::setReadClockForTesting(readClock_);
        logger_.setScript(goodAnswer);
        ASSERT_TRUE(logger_.waitRegistered());
        ASSERT_EQ(connect(), 1);
    }
    void TearDown() override { corax::net::setReadClockForTesting(nullptr); }

    uint8_t connect() { return TCPConnect(kName, relay_.port(), "127.0.0.1", "", 0); }

    struct Read {
        int32_t count = -1;
        Bytes bytes;
    };
    static Read exchange(std::uint8_t value)
    {
        const Bytes message = request(value);
        EXPECT_EQ(TCPWrite(0, 0, message.data(), 0), static_cast<int32_t>(message.size() + 4));
        std::array<std::uint8_t, 512> out{};
        out.fill(0xEE);
        Read read;
        read.count = TCPRead(0, 0, 512, out.data(), 0);
        read.bytes.assign(out.begin(), out.begin() + std::max<int32_t>(read.count, 0));
        return read;
    }

    // Threads come and go with connections on the relay's side: wait (bounded)
    // for the count to settle back.
    static bool threadsBackTo(int count)
    {
        for (int i = 0; i < 500 && faults::threadCount() != count; ++i)
            std::this_thread::sleep_for(10ms);
        return faults::threadCount() == count;
    }

    corax::sim::RelayServer relay_{corax::sim::RelayServer::Options{}};
    faults::ScriptedLogger logger_{relay_.port(), kName};
    corax::net::testing::LibrarySession session_{&discovered};
    std::shared_ptr<corax::testing::QuietReadClock> readClock_ =
        std::make_shared<corax::testing::QuietReadClock>([this] {
            return std::optional(corax::testing::QuietReadClock::PeerTraffic{logger_.taken(), logger_.sent()});
        });
};

TEST_F(LiveSpoolFaults, BadAnswersEndWithTheFailureValueAndTheNextExchangeWorks)
{
    std::mt19937 random(7);
    Bytes garbage(40);
    for (auto& byte : garbage)
        byte = static_cast<std::uint8_t>(random());
    garbage[0] = 0xFF;  // announces 127 bytes, 40 come
    struct Case {
        const char* name;
        Answer answer;
        int32_t count;  // what TCPRead reports
        Bytes bytes;    // what it places
    };
    const Case cases[] = {
        {"garbage", {garbage, false}, 40, garbage},
        {"shorter than announced",
         {Bytes{0x0A, kCommand, 0x00, 0x01, 0x02, 0x03}, false},
         6,
         Bytes{0x0A, kCommand, 0x00, 0x01, 0x02, 0x03}},
        {"longer than announced",
         {Bytes{0x04, kCommand, 0x00, 0x74, 0x99, 0x98, 0x97}, false},
         7,
         Bytes{0x04, kCommand, 0x00, 0x74, 0x99, 0x98, 0x97}},
        {"20,000 bytes", {Bytes(20000, 0x55), false}, 4, Bytes{0xEE, 0xEE, 0xEE, 0xEE}},
        {"no answer", {Bytes{}, false}, -1, Bytes{}},
    };
    exchange(0x01);  // the library's own threads are up from here on
    const int threads = faults::threadCount();
    std::uint8_t value = 0x10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger_.setScript([&](const Bytes&) { return c.answer; });
        const Read bad = exchange(value++);
        EXPECT_EQ(bad.count, c.count);
        EXPECT_EQ(bad.bytes, c.bytes);  // 4 for a block of 512 or more: nothing copied
        if (c.count == 4) {
            // The rest of a long answer may still be on its way through the
            // relay (a loaded machine); the next write's short drain would
            // not wait for it. Take it until nothing more can come.
            std::array<std::uint8_t, 4096> rest{};
            while (TCPRead(1, 0, 4096, rest.data(), 0) > 0) {
            }
        }
        logger_.setScript(goodAnswer);
        const Read good = exchange(value);
        EXPECT_EQ(good.count, 6);
        EXPECT_EQ(good.bytes, reply(value++));
        EXPECT_EQ(TCPSetInterface(), 1);
        EXPECT_TRUE(threadsBackTo(threads));
    }
}

TEST_F(LiveSpoolFaults, HangUpInTheMiddleOfAReplyClosesTheLinkUntilJoinedAgain)
{
    exchange(0x01);
    const int threads = faults::threadCount();
    logger_.setScript([](const Bytes& message) {
        const Bytes whole = reply(message[2]);
        return Answer{Bytes(whole.begin(), whole.begin() + 3), true};
    });
    const Read cut = exchange(0x21);
    // What came before the hang-up is all there is.
    EXPECT_EQ(cut.count, 3);
    EXPECT_EQ(cut.bytes, (Bytes{0x06, kCommand, 0x00}));
    // The relay closed the PC's side with the logger's.
    EXPECT_EQ(TCPSetInterface(), 0);
    const Bytes message = request(0x22);
    EXPECT_EQ(TCPWrite(0, 0, message.data(), 0), -1);

    logger_.setScript(goodAnswer);
    ASSERT_TRUE(logger_.waitRegistered(2));
    ASSERT_EQ(connect(), 1);
    const Read good = exchange(0x23);
    EXPECT_EQ(good.bytes, reply(0x23));
    EXPECT_TRUE(threadsBackTo(threads));
}

// A proxy that answers once and hangs up, on a thread of its own.
class RefusingProxy {
public:
    explicit RefusingProxy(std::string answer) : answer_(std::move(answer))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("proxy cannot listen");
        port_ = ntohs(address.sin_port);
        served_ = std::async(std::launch::async, [this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return std::string();
            char buffer[512];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(client);
            return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
        });
    }
    ~RefusingProxy()
    {
        ::shutdown(fd_, SHUT_RDWR);  // wakes the accept if nobody came
        if (served_.valid())
            served_.wait();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::string request() { return served_.get(); }

private:
    std::string answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::future<std::string> served_;
};

// A loopback port nobody listens on.
std::uint16_t unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(LiveSpoolFaults, ProxyThatRefusesFailsTheJoinAndADirectJoinStillWorks)
{
    const int threads = faults::threadCount();
    {
        RefusingProxy proxy("HTTP/1.0 403 Forbidden\r\n\r\n");
        EXPECT_EQ(TCPConnect(kName, relay_.port(), "127.0.0.1", "127.0.0.1", proxy.port()), 0);
        EXPECT_EQ(proxy.request(), "CONNECT 127.0.0.1:" + std::to_string(relay_.port()) + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(TCPSetInterface(), 0);
    }
    // Nobody listens where the proxy should be.
    EXPECT_EQ(TCPConnect(kName, relay_.port(), "127.0.0.1", "127.0.0.1", unusedPort()), 0);
    EXPECT_EQ(TCPSetInterface(), 0);
    // Leaving the joined link (first attempt) ended the logger's side too: it registers again.
    ASSERT_TRUE(logger_.waitRegistered(2));
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(exchange(0x31).bytes, reply(0x31));
    EXPECT_TRUE(threadsBackTo(threads));
}

}  // namespace
