// The control unit and the dash behind the simulated logger on a real relay,
// the PC played over a raw socket: each reply must be delimited by its own
// length byte on the network link and read back as the PC reads it.
#include "dash/dash_handlers.hpp"
#include "ecu/ecu_handlers.hpp"
#include "livespool_link.hpp"
#include "protocol/netframe.hpp"
#include "relay/raw_client.hpp"
#include "relay_server.hpp"
#include "sim_ecu/pc_download.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace corax::sim;
using namespace corax::sim::testing;
using corax::test::kPatience;
using corax::test::RawClient;

namespace {

// Runs the simulated logger's core through a real relay, with the PC side played over a raw
// socket.
class EcuOverRelay : public ::testing::Test {
protected:
    EcuOverRelay() : relay_(RelayServer::Options{}), core_("CX-ECU")
    {
        // The ECU handlers are set up for the network link, the same layout the test's PcDownload
        // reads with.
        registerEcuHandlers(core_, ecu_, LinkKind::Network);
        registerKLineHandlers(core_, kline_);
        registerDashHandlers(core_, dash_);
    }

    void SetUp() override
    {
        // The logger must be registered at the relay before the PC's CONNECT can name it.
        link_ = std::make_unique<LiveSpoolLink>(core_, "127.0.0.1", relay_.port());
        ASSERT_TRUE(link_->waitRegistered(kPatience));
        ASSERT_TRUE(relay_.waitForLogger("CX-ECU", kPatience));
        pc_ = std::make_unique<RawClient>(relay_.port());
        pc_->send("CONNECT CX-ECU\r\n");
        // The relay answers CONNECT with a text line; only after it do binary frames flow.
        ASSERT_EQ(pc_->readLine(), "200 CONNECTED CX-ECU");
    }

    Bytes exchange(const Bytes& message)
    {
        std::array<std::uint8_t, corax::protocol::kMaxNetFrame> frame{};
        const auto n = corax::protocol::wrapNetworkFrame(message, frame);
        pc_->send(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n.value())));
        // The first byte is the reply's length byte. An empty read returns an empty reply, so
        // callers see a failed exchange rather than a partial one.
        auto reply = pc_->receiveExactly(1);
        if (reply.empty())
            return {};
        // messageLength counts the length byte itself, hence one fewer byte is still to come.
        const auto rest = pc_->receiveExactly(corax::protocol::messageLength(reply[0]) - 1u);
        reply.insert(reply.end(), rest.begin(), rest.end());
        return reply;
    }

    RelayServer relay_;
    LoggerCore core_;
    Ecu ecu_;
    KLine kline_;
    Dash dash_;
    std::unique_ptr<LiveSpoolLink> link_;
    std::unique_ptr<RawClient> pc_;
};

}  // namespace

TEST_F(EcuOverRelay, SegmentedAnswerOfTheGeneralRequest)
{
    Bytes message(300);
    // The 300 bytes count from 0x76 and wrap. The first, 0x76, is the service byte that PcDownload
    // leaves out, hence the comparison from begin() + 1.
    std::iota(message.begin(), message.end(), std::uint8_t{0x76});
    ecu_.setAnswer(EcuService::General, {.message = message});
    const Bytes reply = exchange(unmarked({0x5C, 0x01, 0x01, 0x36, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(wellFormedReply(reply));
    ASSERT_EQ(reply[2], 0x00);
    // The frame count comes big-endian in bytes 3 and 4: 300 bytes give 1 + 294 / 7 = 43 frames.
    const int frames = reply[3] * 256 + reply[4];
    EXPECT_EQ(frames, 43);

    PcDownload pc{LinkKind::Network, [&](const Bytes& r) { return exchange(r); }, {}};
    EXPECT_EQ(pc.run(frames), Bytes(message.begin() + 1, message.end()));
    // Forty-three frames are read in (43 + 4) / 5 = 9 groups: eight of five, then one of three.
    EXPECT_EQ(pc.groups.size(), 9u);
}

TEST_F(EcuOverRelay, KLineAndDashShareTheLink)
{
    kline_.setReadBytes({0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3});
    EXPECT_TRUE(wellFormedReply(exchange(unmarked({0xC0}))));
    const Bytes read = exchange(unmarked({0xC8, 0x01}));
    // Dropping the length and echo bytes in front, and the sum at the end, leaves the bytes the
    // K-line was set to give.
    EXPECT_EQ(Bytes(read.begin() + 2, read.end() - 1), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}));

    EXPECT_EQ(exchange(marked({0x68, 0x02, 0x01, 0, 0, 0x06, 0, 0x01}))[2], 0x00);
    EXPECT_EQ(exchange(marked({0x68, 0x03, 0x01, 0x05, 0, 0, 0x06, 0x01}))[3], 0x05);
    exchange(marked({0x68, 0x05, 0x60, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes answer = exchange(marked({0x68, 0x06}));
    // The size is asserted first, so reading bytes 7 and 8 stays inside the reply.
    ASSERT_EQ(answer.size(), 16u);
    EXPECT_EQ(answer[7], 0x60);
    EXPECT_EQ(answer[8], 0x00);
}
