// Long control-unit answers through the whole library and the real
// transports: LiveSpool (netbridge, a relay on loopback, the simulated
// logger's link) and USB (usbbridge, the simulated FX2 controller).
#include "devhub_peer.hpp"
#include "ecu/ecu.hpp"
#include "ecu/ecu_handlers.hpp"

namespace corax::devhub::testing {
namespace {

class DiagPeers : public PeerFixture {
protected:
    sim::Ecu ecu;

    void addHandlers() override
    {
        sim::registerEcuHandlers(*logger, ecu, GetParam() == Peer::Usb ? sim::LinkKind::Usb : sim::LinkKind::Network);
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

INSTANTIATE_TEST_SUITE_P(Links, DiagPeers, ::testing::Values(Peer::LiveSpool, Peer::Usb), peerName);

}  // namespace
}  // namespace corax::devhub::testing
