// GPRS under faults, through gprs's exports: a logger that calls in and says
// nothing, one that hangs up in the middle of a message, and a modem that
// stops answering in the middle of a call. Each ends with the library's
// failure value or status, no thread is left behind, and the next logger or
// call works.
#include <gtest/gtest.h>

#include "../gprs/gprs_fixture.hpp"
#include "modem_simulator.hpp"
#include "scripted_logger.hpp"

namespace {

using namespace gprs_test;

constexpr std::uint8_t kCommand = 0x74;
const Bytes kRequest{0x04, kCommand, 0x01, static_cast<std::uint8_t>(kCommand + 1)};
const Bytes kReply{0x06, kCommand, 0x00, 0x01, 0x5A, static_cast<std::uint8_t>(kCommand + 1 + 0x5A)};

class GprsFaults : public GprsFixture {
protected:
    // A logger that calls in with its first message; its socket as reported.
    std::int32_t callIn(RawPeer& peer, std::size_t n)
    {
        peer.send(std::string("CORAX-LOGGER"));
        const auto report = log().waitForSocket(n);
        return report ? report->status : -1;
    }

    // One exchange on `socket` answered by `peer` with `answer`; GPRSRead's result.
    static std::int32_t exchange(std::int32_t socket, RawPeer& peer, const Bytes& answer, bool hangUp, Bytes& got)
    {
        EXPECT_EQ(GPRSWrite(socket, 0, 0, kRequest.data(), 0), static_cast<std::int32_t>(kRequest.size() + 4));
        EXPECT_EQ(peer.receive(kRequest.size() + 4).size(), kRequest.size() + 4);
        peer.send(answer);
        if (hangUp)
            peer.close();
        std::array<std::uint8_t, 524> out{};
        const std::int32_t count = GPRSRead(socket, 0, 500, 0, out.data(), 0);
        got.assign(out.begin(), out.begin() + std::max(count, 0));
        return count;
    }
};

// Peers wait for their first message side by side: a silent one does not
// hold a logger that calls in after it, even for a long first-message wait.
TEST_F(GprsFaults, SilentPeerDoesNotHoldTheLoggerAfterIt)
{
    setTimings([](auto& t) { t.firstMessage = 600s; });
    const std::uint16_t port = startServer();
    RawPeer silent(port);
    ASSERT_TRUE(silent.ok());
    RawPeer speaking(port);
    ASSERT_TRUE(speaking.ok());
    const std::int32_t socket = callIn(speaking, 1);
    ASSERT_GE(socket, GPRS_FIRST_SOCKET);
    Bytes got;
    EXPECT_EQ(exchange(socket, speaking, kReply, false, got), 6);
    EXPECT_EQ(got, kReply);
    EXPECT_EQ(log().entries().size(), 1u) << "the silent peer is never reported";
    GPRSDisconnect(0);
    EXPECT_TRUE(closedByServerWithin(silent.fd())) << "stopping the server closes a peer still waiting";
}

TEST_F(GprsFaults, SilentPeerIsDroppedAfterTheFirstMessageWait)
{
    setTimings([](auto& t) { t.firstMessage = 300ms; });
    RawPeer silent(startServer());
    ASSERT_TRUE(silent.ok());
    EXPECT_TRUE(closedByServerWithin(silent.fd())) << "the silent peer was closed";
    EXPECT_TRUE(log().entries().empty());

    // A server started anew takes the next logger; its window is long, so a
    // loaded machine cannot make the logger miss it.
    setTimings([](auto& t) { t.firstMessage = 60s; });
    RawPeer speaking(startServer());
    EXPECT_GE(callIn(speaking, 1), GPRS_FIRST_SOCKET);
    EXPECT_EQ(log().entries().size(), 1u);
}

TEST_F(GprsFaults, HangUpInTheMiddleOfAMessageEndsTheReadAndTheNextLoggerWorks)
{
    const int threads = faults::threadCount();
    const std::uint16_t port = startServer();
    std::int32_t first = 0;
    {
        RawPeer peer(port);
        first = callIn(peer, 1);
        ASSERT_GE(first, GPRS_FIRST_SOCKET);
        Bytes got;
        const std::int32_t count = exchange(first, peer, Bytes(kReply.begin(), kReply.begin() + 3), true, got);
        // What came before the hang-up, and no more.
        EXPECT_EQ(count, 3);
        EXPECT_EQ(got, Bytes(kReply.begin(), kReply.begin() + 3));
    }
    EXPECT_EQ(GPRSSetInterface(first), 0);
    std::array<std::uint8_t, 524> out{};
    EXPECT_EQ(GPRSRead(first, 0, 100, 0, out.data(), 0), -1);

    RawPeer again(port);
    const std::int32_t second = callIn(again, 2);
    ASSERT_GE(second, GPRS_FIRST_SOCKET);
    Bytes got;
    EXPECT_EQ(exchange(second, again, kReply, false, got), 6);
    EXPECT_EQ(got, kReply);
    again.close();
    GPRSSetInterface(second);
    corax::gprs::Library::instance().reset();
    for (int i = 0; i < 500 && faults::threadCount() != threads; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(faults::threadCount(), threads);
}

TEST_F(GprsFaults, ModemThatStopsAnsweringInTheMiddleOfACallKeepsDiallingUntilBroken)
{
    constexpr std::uint8_t kPort = 9;
    {
        corax::sim::ModemSimulator::Options options;
        options.callNeverEnds = true;
        corax::sim::ModemSimulator modem(options);
        mapPort(kPort, modem.devicePath());
        EXPECT_EQ(GPRSDialUP("5550100", kPort), 0);
        ASSERT_TRUE(modem.waitForCommand("AT+CPAS", kPatience));
        // No more answers from here on: each poll waits out a short limit.
        setTimings([](auto& t) { t.activityRead = 300ms; });
        modem.stop();
        // The monitor goes on reporting "dialling" without an answer.
        const std::size_t reports = log().entries().size();
        ASSERT_TRUE(log().waitFor([](const StatusLog::Entry& e) { return e.status == 0; }, reports + 3));
        GPRSBreakDial();
    }
    for (const auto status : log().statuses())
        EXPECT_TRUE(status == 0 || status == 4) << status;

    // A modem that answers: the next call goes through to "call ended".
    log().clear();
    setTimings([](auto& t) { t.activityRead = fastTimings().activityRead; });
    ShowConnectedCoraxes(&StatusLog::callback);
    corax::sim::ModemSimulator modem({});
    mapPort(kPort, modem.devicePath());
    EXPECT_EQ(GPRSDialUP("5550101", kPort), 0);
    EXPECT_TRUE(log().waitForStatus(1));
    GPRSBreakDial();
    EXPECT_EQ(modem.dialledNumber(), "5550101");
}

}  // namespace
