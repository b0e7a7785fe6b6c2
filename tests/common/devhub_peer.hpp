// devhub's exports over a real link to a simulated logger, in process:
// LiveSpool (netbridge -> relay on loopback -> the logger's link) or USB
// (usbbridge -> the simulated FX2 controller). Built on the library tests'
// DeviceFixture (settings in a temporary folder, pauses skipped); the test
// adds its handlers to `logger` in addHandlers(), before the link comes up.
// LiveSpool reads wait on the engine's clock and end once nothing more can
// come from the logger.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "livespool_link.hpp"
#include "common/quiet_read_clock.hpp"
#include "read_clock_seam.hpp"
#include "relay_server.hpp"
#include "sim_fx2.hpp"
#include "usb_backend.hpp"

namespace corax::devhub::testing {

enum class Peer { LiveSpool, Usb };

inline std::string peerName(const ::testing::TestParamInfo<Peer>& info)
{
    return info.param == Peer::LiveSpool ? "LiveSpool" : "USB";
}

// Read waits that end once nothing more can come from `peer` (nullopt: no
// peer now), their skipped time passed on to the engine's clock.
inline std::shared_ptr<corax::testing::QuietReadClock>
quietReadClock(std::shared_ptr<SkippingClock> clock, std::function<std::optional<sim::FrameSession::Traffic>()> peer)
{
    using corax::testing::QuietReadClock;
    return std::make_shared<QuietReadClock>(
        [peer = std::move(peer)]() -> std::optional<QuietReadClock::PeerTraffic> {
            const auto traffic = peer();
            if (!traffic)
                return std::nullopt;
            return QuietReadClock::PeerTraffic{traffic->taken, traffic->sent};
        },
        [clock](std::chrono::milliseconds skipped) { clock->sleep(skipped); });
}

class PeerFixture : public DeviceFixture, public ::testing::WithParamInterface<Peer> {
protected:
    std::shared_ptr<sim::LoggerCore> logger = std::make_shared<sim::LoggerCore>("CORAX-PEER");
    std::unique_ptr<sim::RelayServer> relay;
    std::unique_ptr<sim::LiveSpoolLink> link;
    std::shared_ptr<sim::SimFx2> fx2;

    void useTransports(std::shared_ptr<Transports>) override { setTransportsForTesting(nullptr); }
    virtual sim::SimFx2::Options fx2Options() const { return {}; }
    virtual void addHandlers() {}

    void SetUp() override
    {
        using namespace std::chrono_literals;
        DeviceFixture::SetUp();
        if (GetParam() == Peer::LiveSpool) {
            addHandlers();
            relay = std::make_unique<sim::RelayServer>(sim::RelayServer::Options{});
            link = std::make_unique<sim::LiveSpoolLink>(*logger, "127.0.0.1", relay->port());
            ASSERT_TRUE(link->waitRegistered(5s));
            net::setReadClockForTesting(quietReadClock(clock, [this] { return std::optional(link->traffic()); }));
            writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-PEER\n[GPRS]\n"
                          "TCP/IP server=127.0.0.1\nTCP/IP port=" +
                          std::to_string(relay->port()) + "\n");
            ASSERT_TRUE(open());
            ASSERT_TRUE(ChangeInterface());
        } else {
            // The controller registers its own answers first; the test's come later and win.
            fx2 = std::make_shared<sim::SimFx2>(logger, fx2Options());
            addHandlers();
            usb::setBackendForTesting(std::make_shared<sim::SimUsbBackend>(std::vector{fx2}));
            writeSettings("[Settings]\nCommunication=USB\n");
            ASSERT_TRUE(open());
        }
        logger->clearReceived();
    }

    void TearDown() override
    {
        DeviceFixture::TearDown();
        net::setReadClockForTesting(nullptr);
        link.reset();
        relay.reset();
        if (fx2) {
            usb::setBackendForTesting(nullptr);
        }
    }

    // What the logger received, pings left out.
    std::vector<sim::Bytes> requests() const
    {
        std::vector<sim::Bytes> out;
        for (const auto& message : logger->received()) {
            if (message.bytes != sim::Bytes{0x03, 0x40, 0x40}) {
                out.push_back(message.bytes);
            }
        }
        return out;
    }
};

}  // namespace corax::devhub::testing
