// Soak: 10,000 exchanges through the whole LiveSpool path (devhub's engine ->
// netbridge -> the relay on loopback -> the simulated logger), each with a
// random sequence of status replies, pings and turned-away requests before
// the answer. Every reply byte is checked, and the heap in use must not grow
// from the first thousand exchanges to the last (LeakSanitizer covers the
// sanitizer builds). The engine's fixed pauses go through its injectable
// clock, so the soak sleeps nowhere.
#include <gtest/gtest.h>

#include <malloc.h>

#include <random>

#include "../devhub/device_fixture.hpp"
#include "livespool_link.hpp"
#include "relay_server.hpp"

namespace corax::devhub::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kCommand = 0x74;
constexpr int kExchanges = 10000;
constexpr int kWarmUp = 1000;

sim::LoggerOptions quietLogger()
{
    sim::LoggerOptions options;
    options.receivedLimit = 64;  // the soak must not measure the simulator's own record
    return options;
}

class Soak : public DeviceFixture {
protected:
    std::shared_ptr<sim::LoggerCore> logger = std::make_shared<sim::LoggerCore>("CORAX-SOAK", quietLogger());
    std::unique_ptr<sim::RelayServer> relay;
    std::unique_ptr<sim::LiveSpoolLink> link;

    void useTransports(std::shared_ptr<Transports>) override { setTransportsForTesting(nullptr); }

    void SetUp() override
    {
        DeviceFixture::SetUp();
        logger->registerHandler(kCommand, [](std::span<const std::uint8_t> request) {
            const std::uint8_t a = request[2];
            const std::uint8_t b = request[3];
            return sim::Bytes{0x07,
                              kCommand,
                              0x00,
                              a,
                              b,
                              static_cast<std::uint8_t>(a ^ b),
                              static_cast<std::uint8_t>(kCommand + a + b + (a ^ b))};
        });
        relay = std::make_unique<sim::RelayServer>(sim::RelayServer::Options{});
        link = std::make_unique<sim::LiveSpoolLink>(*logger, "127.0.0.1", relay->port());
        ASSERT_TRUE(link->waitRegistered(5s));
        writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-SOAK\n[GPRS]\n"
                      "TCP/IP server=127.0.0.1\nTCP/IP port=" +
                      std::to_string(relay->port()) + "\n");
        ASSERT_TRUE(open());
        ASSERT_TRUE(ChangeInterface());
        engine().LogEnabled = false;  // the event list is bounded by design; not what is measured here
        // The test's recorder keeps every progress text; the host here shows them nowhere.
        SetVantorMessageBoxProcedure(nullptr);
        SetVantorEditMessageBoxProcedure(nullptr);
    }

    void TearDown() override
    {
        DeviceFixture::TearDown();
        link.reset();
        relay.reset();
    }
};

TEST_F(Soak, TenThousandExchangesWithRandomStatusAndPingSequences)
{
    std::mt19937 random(20261212);
    const std::uint8_t busyStates[] = {0x50, 0x51, 0x54, 0x55, 0x60, 0x70, 0x90};
    std::size_t heapAfterWarmUp = 0;
    int pingsBefore = 0;
    for (int i = 0; i < kExchanges; ++i) {
        sim::Behaviour behaviour;
        const unsigned roll = random() % 10;
        behaviour.pingsBeforeAnswer = roll < 5 ? 0 : static_cast<int>(roll % 4);
        behaviour.busyState = busyStates[random() % std::size(busyStates)];
        behaviour.emptyStatusCount = roll == 9 ? 1 : 0;  // turned away once: written again
        pingsBefore += behaviour.pingsBeforeAnswer;
        logger->setBehaviour(behaviour);

        const auto a = static_cast<std::uint8_t>(random());
        const auto b = static_cast<std::uint8_t>(random());
        ASSERT_TRUE(engine().sendAndWait(std::vector<std::uint8_t>{kCommand, a, b}, 2000, true)) << "exchange " << i;
        ASSERT_EQ(engine().ReplyLength, 7) << "exchange " << i;
        const std::uint8_t expected[] = {kCommand,
                                         0x00,
                                         a,
                                         b,
                                         static_cast<std::uint8_t>(a ^ b),
                                         static_cast<std::uint8_t>(kCommand + a + b + (a ^ b))};
        for (std::size_t k = 0; k < std::size(expected); ++k)
            ASSERT_EQ(engine().ReplyBuffer[k + 1], expected[k]) << "exchange " << i << " byte " << k + 1;
        if (i + 1 == kWarmUp)
            heapAfterWarmUp = mallinfo2().uordblks;
    }
    const std::size_t heapAtEnd = mallinfo2().uordblks;
    EXPECT_LE(heapAtEnd, heapAfterWarmUp + 64 * 1024)
        << "heap in use grew from " << heapAfterWarmUp << " to " << heapAtEnd << " bytes";
    EXPECT_GT(pingsBefore, kExchanges / 2);  // the sequences did exercise the pings
    EXPECT_GT(logger->messageCount(), static_cast<std::size_t>(kExchanges + pingsBefore));
}

}  // namespace
}  // namespace corax::devhub::testing
