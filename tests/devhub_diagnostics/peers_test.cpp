// Long control-unit answers through the whole library and the real
// transports: LiveSpool (netbridge, a relay on loopback, the simulated
// logger's link) and USB (usbbridge, the simulated FX2 controller).
#include <gtest/gtest.h>

#include <chrono>

#include "devhub/device_fixture.hpp"
#include "ecu/ecu.hpp"
#include "ecu/ecu_handlers.hpp"
#include "livespool_link.hpp"
#include "relay_server.hpp"
#include "sim_fx2.hpp"
#include "usb_backend.hpp"

namespace corax::devhub::testing {
namespace {

using namespace std::chrono_literals;

enum class Peer { LiveSpool, Usb };

class DiagPeers : public DeviceFixture, public ::testing::WithParamInterface<Peer> {
protected:
    std::shared_ptr<sim::LoggerCore> logger = std::make_shared<sim::LoggerCore>("CORAX-DIAG");
    sim::Ecu ecu;
    std::unique_ptr<sim::RelayServer> relay;
    std::unique_ptr<sim::LiveSpoolLink> link;
    std::shared_ptr<sim::SimFx2> fx2;

    void useTransports(std::shared_ptr<Transports>) override { setTransportsForTesting(nullptr); }

    void SetUp() override
    {
        DeviceFixture::SetUp();
        if (GetParam() == Peer::LiveSpool) {
            sim::registerEcuHandlers(*logger, ecu, sim::LinkKind::Network);
            relay = std::make_unique<sim::RelayServer>(sim::RelayServer::Options{});
            link = std::make_unique<sim::LiveSpoolLink>(*logger, "127.0.0.1", relay->port());
            ASSERT_TRUE(link->waitRegistered(5s));
            writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-DIAG\n[GPRS]\n"
                          "TCP/IP server=127.0.0.1\nTCP/IP port=" + std::to_string(relay->port()) + "\n");
            ASSERT_TRUE(open());
            ASSERT_TRUE(ChangeInterface());
        } else {
            sim::registerEcuHandlers(*logger, ecu, sim::LinkKind::Usb);
            fx2 = std::make_shared<sim::SimFx2>(logger);
            usb::setBackendForTesting(std::make_shared<sim::SimUsbBackend>(std::vector{fx2}));
            writeSettings("[Settings]\nCommunication=USB\n");
            ASSERT_TRUE(open());
        }
    }

    void TearDown() override
    {
        DeviceFixture::TearDown();
        link.reset();
        relay.reset();
        if (fx2) {
            usb::setBackendForTesting(nullptr);
        }
    }
};

TEST_P(DiagPeers, SegmentedAndSingleFrameAnswersArriveWhole)
{
    auto rec = std::make_unique<DiagReplyRecord>();
    for (const std::size_t length : {5u, 35u, 300u}) {
        SCOPED_TRACE(length);
        sim::Bytes m(length);
        m[0] = 0x58;
        for (std::size_t i = 1; i < length; ++i) {
            m[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        }
        ecu.setAnswer(sim::EcuService::ReadDtcByStatus, sim::EcuAnswer{0, m});
        ASSERT_TRUE(SendReadDTCByStatus(0x02, 0xFF00, rec.get()));
        EXPECT_EQ(rec->replyCode, 0);
        ASSERT_EQ(rec->length, static_cast<int32_t>(length));
        for (std::size_t i = 1; i < length; ++i) {
            ASSERT_EQ(rec->payload[i - 1], m[i]) << i;
        }
        EXPECT_EQ(ecu.unreadFrames(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, DiagPeers, ::testing::Values(Peer::LiveSpool, Peer::Usb),
                         [](const auto& info) { return info.param == Peer::Usb ? std::string("Usb") : std::string("LiveSpool"); });

}  // namespace
}  // namespace corax::devhub::testing
