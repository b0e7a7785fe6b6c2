// The dash configuration exports against the simulated dash behind the
// simulated logger: a whole upload, refusals within the polling window and
// the handshake limits (time injected).
#include <numeric>

#include "diag_fixture.hpp"
#include "devhub.h"

namespace corax::devhub::testing {
namespace {

constexpr uint8_t kBus = 1;
constexpr uint32_t kChannelId = 0x18FFD0A0;
constexpr uint32_t kBoxId = 0x18FFD1A0;

class DashConfig : public DiagFixture {
protected:
    // Frames passed to the dash (68 05 ...), by letter.
    int framesWithLetter(uint8_t letter) const
    {
        int n = 0;
        for (const auto& r : requests()) {
            if (r.size() == 12 && r[1] == 0x68 && r[2] == 0x05 && r[3] == letter) {
                ++n;
            }
        }
        return n;
    }

    // The whole calling order for `config`, packages of `packageSize` bytes.
    bool upload(const sim::Bytes& config, std::size_t packageSize, uint8_t chosenNode)
    {
        // Each step below returns false on refusal, and the helper returns straight away, so
        // DashClose runs only when every step up to EndConfiguration has been reached.
        if (!DashOpen(kBus, 0x00, kChannelId, kBoxId)) {
            return false;
        }
        uint8_t status = 0xFF;
        uint8_t identity[3] = {};
        if (!Handshake(&status, identity, 0)) {
            return false;
        }
        if (!SetNodeID(chosenNode, identity, 0, &status)) {
            return false;
        }
        // The steps take the node by pointer and can overwrite it with the dash's answer (byte 2,
        // as the refusal test shows), so later steps carry on with whatever the dash last
        // reported.
        uint8_t node = chosenNode;
        if (!BeginConfiguration(&node, static_cast<uint32_t>(config.size()), &status)) {
            return false;
        }
        uint8_t package = 0;
        // With 1000 bytes and packageSize 140, `at` takes the values 0, 140, …, 980: seven full
        // packages and a 20-byte tail, numbered 0 to 7. The package number is a uint8_t, so it
        // wraps after 256 packages.
        for (std::size_t at = 0; at < config.size(); at += packageSize, ++package) {
            const std::size_t length = std::min(packageSize, config.size() - at);
            if (!StartNewPackage(&node, package, static_cast<uint16_t>(length), &status)) {
                return false;
            }
            uint16_t sum = 0;
            // Each package goes out in 7-byte chunks, and `seven` starts zeroed so a short last
            // chunk is padded. A 140-byte package makes 20 chunks; the 20-byte tail makes 7 + 7 +
            // 6, with one zero byte in the last.
            for (std::size_t i = 0; i < length; i += 7) {
                uint8_t seven[7] = {};
                std::copy_n(config.begin() + static_cast<std::ptrdiff_t>(at + i), std::min<std::size_t>(7, length - i),
                            seven);
                if (!SendConfigurationMsg(seven, 6, &status, &node)) {
                    return false;
                }
            }
            // The sum is a 16-bit wrap-around total of the package's real bytes only. The padding
            // zeros would add nothing anyway. It is handed to EndPackage after all the chunks are
            // sent.
            for (std::size_t i = 0; i < length; ++i) {
                sum = static_cast<uint16_t>(sum + config[at + i]);
            }
            if (!EndPackage(&node, package, sum, 0)) {
                return false;
            }
        }
        // EndConfiguration's result is stored first so that DashClose is still called when it
        // fails; `&&` evaluates DashClose before `ended`, and the upload counts only if both
        // succeed.
        const bool ended = EndConfiguration(&node, &status);
        return DashClose(kBus) && ended;
    }
};

TEST_P(DashConfig, UploadsAConfigurationInPackages)
{
    // Byte i is the low 8 bits of i*31+7, e.g. i = 9 gives 286, stored as 30. No two neighbouring
    // bytes are equal, so a shifted or misplaced chunk shows up in the comparison below.
    sim::Bytes config(1000);
    for (std::size_t i = 0; i < config.size(); ++i) {
        config[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    ASSERT_TRUE(upload(config, 140, 0x21));
    EXPECT_TRUE(dash->configured());
    EXPECT_EQ(dash->configuration(), config);
    // 1000 bytes in 140-byte packages make 8 packages, per the loop in upload.
    EXPECT_EQ(dash->packagesAccepted(), 8u);
    EXPECT_EQ(dash->node(), std::optional<uint8_t>(0x21));
    // upload finishes with DashClose, so the simulated channel must be shut again.
    EXPECT_FALSE(dash->channelOpen());
}

TEST_P(DashConfig, HandshakeGivesTheIdentityAndSilencesTheEventLog)
{
    ASSERT_TRUE(DashOpen(kBus, 0x00, kChannelId, kBoxId));
    // The log is switched on only after the open, so the assertions show the handshake turning it
    // off and DashClose turning it back on.
    engine().LogEnabled = true;
    uint8_t status = 0xFF;
    uint8_t identity[3] = {};
    EXPECT_TRUE(Handshake(&status, identity, 0));
    EXPECT_EQ(status, 0);
    EXPECT_EQ((std::array<uint8_t, 3>{identity[0], identity[1], identity[2]}), dashOptions.identity);
    EXPECT_FALSE(engine().LogEnabled);
    EXPECT_TRUE(DashClose(kBus));
    EXPECT_TRUE(engine().LogEnabled);
}

TEST_P(DashConfig, CloseWithoutHandshakeClearsTheEventLog)
{
    // Without a handshake, closing leaves the log off even though it was on. Contrast the test
    // above, where the close after a handshake switches it back on.
    engine().LogEnabled = true;
    DashClose(kBus);
    EXPECT_FALSE(engine().LogEnabled);
}

TEST_P(DashConfig, RefusedStepPollsThroughTheWindowAndKeepsTheLastAnswer)
{
    ASSERT_TRUE(DashOpen(kBus, 0x00, kChannelId, kBoxId));
    uint8_t status = 0xFF;
    uint8_t identity[3] = {};
    ASSERT_TRUE(Handshake(&status, identity, 0));
    ASSERT_TRUE(SetNodeID(0x21, identity, 0, &status));

    // The dash answers letter 0x70 with refusal code 3. The expectations below show
    // BeginConfiguration returning false with that code as status after polling out its window.
    dash->refuse(0x70, 3);
    uint8_t node = 0x21;
    status = 0;
    // The clock is read before forget() so the elapsed time and the request counts cover only
    // BeginConfiguration.
    const long long before = stepClock->elapsed();
    forget();
    EXPECT_FALSE(BeginConfiguration(&node, 300, &status));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(node, 0x21);  // the answer's byte 2
    // The step clock moves 50 ms per reading and by the full length of every sleep, so exceeding
    // 1000 shows the call kept polling instead of giving up at the first refusal.
    EXPECT_GT(stepClock->elapsed() - before, 1000);
    EXPECT_EQ(framesWithLetter(0x70), 1);  // sent once, then only fetches
    EXPECT_GT(requests().size(), 2u);
}

TEST_P(DashConfig, HandshakeTriesForOneSecondOrTenAfterASlowStart)
{
    // With letter 0x60 ignored, the handshake never gets its answer, so only its time limits
    // decide when it stops.
    dash->ignore(0x60, 1000);
    ASSERT_TRUE(DashOpen(kBus, 0x00, kChannelId, kBoxId));
    uint8_t status = 0x5A;
    uint8_t identity[3] = {9, 9, 9};
    forget();
    long long start = stepClock->elapsed();
    EXPECT_FALSE(Handshake(&status, identity, 0));
    EXPECT_EQ(framesWithLetter(0x60), 1);  // one full 1000 ms cycle
    // A failed handshake leaves the status as it was but zeroes the identity.
    EXPECT_EQ(status, 0x5A);
    EXPECT_EQ(identity[0], 0);
    EXPECT_LT(stepClock->elapsed() - start, 2000);
    DashClose(kBus);

    // A set-up answer with R[3] = 1.
    dashOptions.slowStart = true;
    // makeDash builds a new dash from the changed options and registers its handlers on the core.
    // The next open then meets a dash that gives the slow-start answer.
    makeDash(dashOptions);
    dash->ignore(0x60, 1000);
    ASSERT_TRUE(DashOpen(kBus, 0x00, kChannelId, kBoxId));
    forget();
    start = stepClock->elapsed();
    EXPECT_FALSE(Handshake(&status, identity, 0));
    const long long spent = stepClock->elapsed() - start;
    // The window stretches to about ten seconds after a slow start, long enough for at least nine
    // 0x60 sends.
    EXPECT_GT(spent, 10000);
    EXPECT_LT(spent, 12500);
    EXPECT_GE(framesWithLetter(0x60), 9);
    DashClose(kBus);

    // The next open without a slow start is back to one second.
    dashOptions.slowStart = false;
    // Restoring slowStart checks that the longer window does not carry over to a later open.
    makeDash(dashOptions);
    dash->ignore(0x60, 1000);
    ASSERT_TRUE(DashOpen(kBus, 0x00, kChannelId, kBoxId));
    forget();
    EXPECT_FALSE(Handshake(&status, identity, 0));
    EXPECT_EQ(framesWithLetter(0x60), 1);
}

TEST_P(DashConfig, OpenFailsOnABusThatIsNotFree)
{
    forget();
    // Bus 7, unlike kBus, is not free in the simulated logger.
    EXPECT_FALSE(DashOpen(7, 0x00, kChannelId, kBoxId));
    EXPECT_EQ(requests().size(), 1u);  // no second step
}

// Every test runs once over USB and once over LiveSpool, with linkName giving the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Links, DashConfig, ::testing::Values(Link::Usb, Link::LiveSpool), linkName);

}  // namespace
}  // namespace corax::devhub::testing
