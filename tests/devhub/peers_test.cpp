// The exchange through the whole library against the simulated logger:
// over LiveSpool (netbridge -> relay on loopback -> the logger's link) and
// over USB (usbbridge -> the simulated FX2 controller).
#include <gtest/gtest.h>

#include <chrono>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "common/devhub_peer.hpp"
#include "gprs_link.hpp"
#include "library.hpp"

namespace corax::devhub::testing {
namespace {

using namespace std::chrono_literals;

// The command byte that the handlers registered below answer.
constexpr std::uint8_t kCommand = 0x74;

class PeerExchange : public PeerFixture {
protected:
    void addHandlers() override
    {
        logger->registerHandler(kCommand, [](std::span<const std::uint8_t> request) {
            // Length 6, command echo, 0x00, the request's value byte (request[2], after the length
            // and command bytes), 0x5A, then the sum modulo 256; for value 0x33 the sum is 0x74 +
            // 0x33 + 0x5A = 0x101, giving 0x01.
            return sim::Bytes{0x06,       kCommand, 0x00,
                              request[2], 0x5A,     static_cast<std::uint8_t>(kCommand + request[2] + 0x5A)};
        });
    }

    bool exchange(std::uint8_t value = 0x01)
    {
        return engine().sendAndWait(std::vector<std::uint8_t>{kCommand, value}, 2000, true);
    }

    // Pings are counted as the messages the logger received minus those that requests() reports.
    int pings() const { return static_cast<int>(logger->received().size() - requests().size()); }
};

// Each test runs twice, once over LiveSpool and once over USB; peerName names the two instances.
INSTANTIATE_TEST_SUITE_P(Peers, PeerExchange, ::testing::Values(Peer::LiveSpool, Peer::Usb), peerName);

TEST_P(PeerExchange, ImmediateAnswer)
{
    ASSERT_TRUE(exchange(0x33));
    // ReplyLength counts the whole reply including its length byte, and ReplyBuffer[0] is that
    // byte, so the echoed value sits at index 3.
    EXPECT_EQ(engine().ReplyLength, 6);
    EXPECT_EQ(engine().ReplyBuffer[1], kCommand);
    EXPECT_EQ(engine().ReplyBuffer[3], 0x33);
    EXPECT_EQ(engine().ReplyBuffer[4], 0x5A);
    const auto lines = engine().events().lines();
    // The prefixes must match the log lines as they are spelled, including the different spacing
    // before the colon.
    EXPECT_EQ(countPrefix(lines, "Tx : "), 1);
    EXPECT_EQ(countPrefix(lines, "Rx: "), 1);
    EXPECT_EQ(pings(), 0);
    // Twice in a row: on USB the trailing status of the first answer is taken
    // off the pipe by the second read.
    ASSERT_TRUE(exchange(0x34));
    EXPECT_EQ(engine().ReplyBuffer[3], 0x34);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(pings(), 0);
}

TEST_P(PeerExchange, BusyThreeTimesThenData)
{
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 3;
    logger->setBehaviour(behaviour);
    ASSERT_TRUE(exchange(0x21));
    EXPECT_EQ(engine().ReplyBuffer[3], 0x21);
    EXPECT_EQ(requests().size(), 1u);
    // With three busy answers before the data, the test expects four pings in all.
    EXPECT_EQ(pings(), 4);
    EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{"Operation in progress"});
    // The box is shown once on the first busy answer; each later busy answer adds one dot through
    // the edit procedure, so two updates follow the first of three busy answers.
    EXPECT_EQ(HostCapture::updatedTexts(),
              (std::vector<std::string>{"Operation in progress.", "Operation in progress.."}));
    // The next exchange starts clean.
    logger->setBehaviour({});
    ASSERT_TRUE(exchange(0x22));
    EXPECT_EQ(engine().ReplyBuffer[3], 0x22);
}

TEST_P(PeerExchange, HoldingNothingMeansTheRequestIsWrittenAgain)
{
    sim::Behaviour behaviour;
    behaviour.emptyStatusCount = 1;
    logger->setBehaviour(behaviour);
    ASSERT_TRUE(exchange());
    // One status answer that holds nothing makes the same request go out a second time.
    EXPECT_EQ(requests().size(), 2u);
}

TEST_P(PeerExchange, ReEntryIsRefusedWithoutTouchingTheLink)
{
    bool nested = true;
    HostCapture::onKeepAlive = [&](std::uint8_t*) {
        if (HostCapture::keepAliveCalls == 1) {
            // Tries a second exchange from inside the first one's keep-alive, only on the first
            // call so it is not repeated.
            nested = exchange(0x02);
        }
    };
    ASSERT_TRUE(exchange(0x01));
    EXPECT_FALSE(nested);
    // The refused nested exchange wrote nothing: the logger saw only the outer request.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_TRUE(contains(engine().events().lines(), "Command in progress"));
}

TEST_P(PeerExchange, DebugTraceRefusesNormalRequests)
{
    engine().DebugMode = true;
    EXPECT_FALSE(exchange());
    // In debug-trace mode the exchange is refused before anything reaches the logger.
    EXPECT_TRUE(logger->received().empty());
}

TEST_P(PeerExchange, AbortThroughTheKeepAlive)
{
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 1000000;
    logger->setBehaviour(behaviour);
    // The logger never answers, so only the abort byte, set from the 31st keep-alive call on, ends
    // the exchange.
    HostCapture::onKeepAlive = [](std::uint8_t* abort) { *abort = HostCapture::keepAliveCalls > 30 ? 1 : 0; };
    EXPECT_FALSE(exchange());
    // After the abort the engine is free again for a later exchange.
    EXPECT_FALSE(engine().ExchangeBusy());
    EXPECT_GE(pings(), 1);
}

TEST_P(PeerExchange, CloseRequest)
{
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 1000000;
    logger->setBehaviour(behaviour);
    HostCapture::onKeepAlive = [](std::uint8_t*) {
        if (HostCapture::keepAliveCalls == 10) {
            // Requests a close from inside the tenth keep-alive call, while the exchange is still
            // waiting.
            VantorCloseRequest();
        }
    };
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(engine().CloseAcknowledged);
    logger->clearReceived();
    // Once the close is acknowledged, later exchanges are refused too.
    EXPECT_FALSE(exchange());
    // Only the stop frame may go out; the request is never written.
    for (const auto& message : requests()) {
        // The stop frame is length 3, body 0x10, and its sum 0x10.
        EXPECT_EQ(message, (sim::Bytes{0x03, 0x10, 0x10}));
    }
}

TEST_P(PeerExchange, LoggerThatVanishesMidExchange)
{
    if (GetParam() == Peer::LiveSpool) {
        sim::Behaviour behaviour;
        // The logger drops its connection when the next message arrives.
        behaviour.dropOnNextMessage = true;
        logger->setBehaviour(behaviour);
        EXPECT_FALSE(exchange());
        EXPECT_TRUE(contains(engine().events().lines(), "No connection"));
        // The logger registers again: the link check reconnects, then
        // exchanges work.
        ASSERT_TRUE(link->waitRegistrations(2, 5s));
        std::uint8_t code = 0;
        // The test expects the first check to fail on the lost link and the second to succeed
        // after reconnecting.
        EXPECT_FALSE(SendCheckConnections(&code));
        EXPECT_TRUE(SendCheckConnections(&code));
        EXPECT_TRUE(exchange(0x44));
        EXPECT_EQ(engine().ReplyBuffer[3], 0x44);
    } else {
        // The simulated controller is unplugged during the next read, so the exchange fails
        // partway.
        fx2->pullOutDuringNextRead();
        EXPECT_FALSE(exchange());
        EXPECT_FALSE(engine().ExchangeBusy());
        fx2->plugIn();
        std::uint8_t code = 0;
        EXPECT_TRUE(SendCheckConnections(&code));
        EXPECT_TRUE(exchange(0x45));
        EXPECT_EQ(engine().ReplyBuffer[3], 0x45);
    }
}

TEST_P(PeerExchange, NoConnectionAcknowledge)
{
    sim::Behaviour behaviour;
    behaviour.noConnection = true;
    logger->setBehaviour(behaviour);
    EXPECT_FALSE(exchange());
    const auto lines = engine().events().lines();
    EXPECT_TRUE(contains(lines, "Ping timeout"));
    // The "No connection" line is expected only over LiveSpool; USB logs just the ping timeout.
    EXPECT_EQ(contains(lines, "No connection"), GetParam() == Peer::LiveSpool);
}


TEST_P(PeerExchange, DebugTraceGoesStraightToTheUsbPipe)
{
    if (GetParam() == Peer::LiveSpool) {
        EXPECT_FALSE(CoraxDebug_USBStop());  // USB only: nothing written
        EXPECT_TRUE(logger->received().empty());
        return;
    }
    ASSERT_TRUE(CoraxDebug_USBStop());
    EXPECT_TRUE(engine().DebugMode);
    // The reply to the stop command echoes command 0x49.
    EXPECT_EQ(engine().ReplyBuffer[1], 0x49);
    const auto written = fx2->messagesOut().size();
    EXPECT_FALSE(exchange());  // refused while the trace is on
    // The refused exchange wrote nothing to the pipe.
    EXPECT_EQ(fx2->messagesOut().size(), written);
    std::int32_t count = -1;
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_TRUE(CoraxDebug_Hint(0x02, &count, buffer.data(), static_cast<std::int32_t>(buffer.size())));
    // The frame's sum is 0x49 + 0x04 + 0x00 + 0x02 = 0x4F.
    EXPECT_EQ(fx2->messagesOut().back(), (sim::Bytes{0x06, 0x49, 0x04, 0x00, 0x02, 0x4F}));
    // The simulated logger echoes the request: 07 49 00 04 00 02 sum.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0x02);
    // Starting the USB trace again turns debug mode off, so normal exchanges work again.
    EXPECT_TRUE(CoraxDebug_USBStart());
    EXPECT_FALSE(engine().DebugMode);
    EXPECT_TRUE(exchange(0x09));
    EXPECT_EQ(engine().ReplyBuffer[3], 0x09);
}

// A port the kernel just handed out on loopback, free again for the server.
std::uint16_t freeLoopbackPort()
{
    // Binding with port 0 lets the kernel pick a free port, which getsockname then reads; closing
    // the socket frees the port for the server.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class GprsPeer : public DeviceFixture {
protected:
    // The logger whose connection the reads are on: their waits end once
    // nothing more can come from it.
    std::atomic<const sim::GprsLink*> peerLink{nullptr};

    // Ignores the given transports and sets none, so GPRS goes through gprs::Library.
    void useTransports(std::shared_ptr<Transports>) override { setTransportsForTesting(nullptr); }
    void TearDown() override
    {
        DeviceFixture::TearDown();
        // Resets the library singleton that startOnGprs configures, after the base fixture has
        // torn down.
        gprs::Library::instance().reset();
    }
    // The server on a free loopback port and devhub open on GPRS; the port.
    std::uint16_t startOnGprs()
    {
        gprs::Library::instance().setReadClock(
            quietReadClock(clock, [this]() -> std::optional<sim::FrameSession::Traffic> {
                const auto* link = peerLink.load();
                return link ? std::optional(link->traffic()) : std::nullopt;
            }));
        gprs::Library::instance().setBindAddress("127.0.0.1");
        const std::uint16_t port = freeLoopbackPort();
        GPRSConnect(port);
        writeSettings("[Settings]\nCommunication=GPRS\n");
        EXPECT_TRUE(open());
        EXPECT_TRUE(ChangeInterface());
        return port;
    }
    // True once devhub has taken the logger `name` that called in.
    static bool waitForLogger(const std::string& name)
    {
        // Polls up to 500 times at 10 ms, about 5 s, for devhub to take the named logger.
        for (int i = 0; i < 500 && engine().gprsLoggerName() != name; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return engine().gprsLoggerName() == name;
    }
};

TEST_F(GprsPeer, ExchangeWithALoggerThatCalledIn)
{
    sim::LoggerCore logger("CORAX-GPRS1");
    logger.registerHandler(kCommand, [](std::span<const std::uint8_t> request) {
        return sim::Bytes{0x05, kCommand, 0x00, request[2], static_cast<std::uint8_t>(kCommand + request[2])};
    });
    const std::uint16_t port = startOnGprs();
    // Before any logger calls in, the exchange fails.
    EXPECT_FALSE(engine().sendAndWait(std::vector<std::uint8_t>{kCommand, 0x01}, 2000, true));  // nobody yet

    sim::GprsLink link(logger, "127.0.0.1", port);
    ASSERT_TRUE(link.waitConnected(5s));
    ASSERT_TRUE(waitForLogger("CORAX-GPRS1"));
    EXPECT_GE(engine().gprsSocket(), 11);
    std::uint8_t code = 0;
    EXPECT_TRUE(SendCheckConnections(&code));
    // The connection check reports the GPRS interface.
    EXPECT_EQ(code, kInterfaceGprs);

    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 2;
    logger.setBehaviour(behaviour);
    ASSERT_TRUE(engine().sendAndWait(std::vector<std::uint8_t>{kCommand, 0x66}, 2000, true));
    EXPECT_EQ(engine().ReplyBuffer[1], kCommand);
    EXPECT_EQ(engine().ReplyBuffer[3], 0x66);
    EXPECT_TRUE(HXUCloseDevice());
}

TEST_F(GprsPeer, SilentLoggerEndsTheExchangeAndTheNextCallInReplacesIt)
{
    sim::LoggerCore silentLogger("CORAX-QUIET");
    sim::Behaviour silent;
    silent.silent = true;
    silentLogger.setBehaviour(silent);
    const std::uint16_t port = startOnGprs();
    sim::GprsLink quiet(silentLogger, "127.0.0.1", port);
    ASSERT_TRUE(waitForLogger("CORAX-QUIET"));
    // From here the read clock follows the silent logger's traffic.
    peerLink = &quiet;

    // Safety net: the host gives up on an exchange that keeps pinging.
    HostCapture::onKeepAlive = [&](std::uint8_t* abort) {
        // Aborts once the silent logger has received more than three messages.
        if (silentLogger.received().size() > 3) {
            *abort = 1;
        }
    };
    // A short 200 ms timeout; the exchange should end on its own before the keep-alive abort
    // fires.
    EXPECT_FALSE(engine().sendAndWait(std::vector<std::uint8_t>{kCommand, 0x01}, 200, true));
    EXPECT_EQ(silentLogger.received().size(), 2u) << "the request and one ping";
    EXPECT_TRUE(contains(engine().events().lines(), "No connection"));
    HostCapture::onKeepAlive = nullptr;

    // A logger calling in takes the place of the silent one, whose
    // connection is closed.
    sim::LoggerCore logger("CORAX-GPRS2");
    logger.registerHandler(kCommand, [](std::span<const std::uint8_t>) {
        return sim::Bytes{0x05, kCommand, 0x00, 0x01, static_cast<std::uint8_t>(kCommand + 1)};
    });
    // Cleared before the new link is made so the read clock does not follow the old one, then set
    // once the new logger is taken.
    peerLink = nullptr;
    sim::GprsLink next(logger, "127.0.0.1", port);
    ASSERT_TRUE(waitForLogger("CORAX-GPRS2"));
    peerLink = &next;
    // The silent logger's connection is closed once the new logger replaces it.
    EXPECT_TRUE(quiet.waitEnded(5s));
    EXPECT_TRUE(engine().sendAndWait(std::vector<std::uint8_t>{kCommand, 0x01}, 2000, true));
}

}  // namespace
}  // namespace corax::devhub::testing
