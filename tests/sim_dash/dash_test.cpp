/*
 * Drives the simulated dash through a scripted PC, PcDash, that reaches it only through an
 * exchange callback, so the same driver works against answerDashMessage directly or through the
 * LoggerCore with the dash handlers registered. A step is sent as a 68 05 frame, and the PC then
 * fetches with 68 06 until the answer with the step's letter and status 0 arrives or the window of
 * fetches runs out. The DashSteps fixture leaves each of its tests with an open channel, a found
 * dash and node 0x21. Uploads, refusals, scripted delays and package errors are then checked
 * against what the dash stored and counted.
 */
#include "dash/dash.hpp"
#include "dash/dash_handlers.hpp"
#include "sim_ecu/requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace corax::sim;
using namespace corax::sim::dash;
using namespace corax::sim::testing;

namespace {

// The PC's side of the dash steps, with the 1000 ms polling window counted in
// fetches so that nothing depends on time.
struct PcDash {
    // Sends one request and returns the reply; every caller treats an empty or too short reply as
    // no answer.
    std::function<Bytes(const Bytes&)> exchange;
    int window = 20;  // fetches per polling window

    // Outcome of one step. status and node keep 0xFF unless a fetched answer filled them, which is
    // how a test tells an unseen answer from a refusal; fetches counts every 68 06 sent, across
    // handshake cycles too.
    struct Step {
        bool ok = false;
        std::uint8_t status = 0xFF;
        std::uint8_t node = 0xFF;
        DashIdentity identity{};
        int fetches = 0;
    };

    // Puts the eight-byte dash frame after the 68 05 prefix; the frame's first byte is the step's
    // letter that poll matches on.
    static Bytes frameRequest(const DashFrame& f)
    {
        return marked({0x68, 0x05, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }

    // Opens the channel in two requests: 68 02 on the bus, accepted when R[2] is 0, with R[3] == 1
    // reporting a slow start; then 68 03 naming box 5, accepted only when the reply echoes 0x68
    // and the box number. A refused first request skips the second.
    bool open(std::uint8_t bus, bool* slow = nullptr)
    {
        const Bytes first = exchange(marked({0x68, 0x02, bus, 0x00, 0x00, 0x06, 0x00, 0x01}));
        if (first.size() < 5 || first[2] != 0)
            return false;
        if (slow)
            *slow = first[3] == 1;
        const Bytes second = exchange(marked({0x68, 0x03, bus, 0x05, 0x00, 0x00, 0x06, 0x01}));
        return second.size() >= 5 && second[1] == 0x68 && second[3] == 5;
    }

    // Fetches until the step's letter comes back accepted or the window ends.
    void poll(std::uint8_t letter, Step& step)
    {
        for (int i = 0; i < window && !step.ok; ++i) {
            ++step.fetches;
            const Bytes r = exchange(marked({0x68, 0x06}));
            // Short replies, replies not to 68, and R[2] == 0 (nothing to fetch) use up a fetch of
            // the window but leave the step untouched.
            if (r.size() < 16 || r[1] != 0x68 || r[2] == 0)
                continue;
            // The dash frame sits at R[7] to R[14]; byte 0 is the letter and byte 1 the status.
            const DashFrame answer{r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14]};
            step.status = answer[1];
            // Handshake and set-node answers carry the identity in bytes 2 to 4, so only other
            // steps report byte 2 as the node.
            if (letter != kHandshake && letter != kSetNode)
                step.node = answer[2];
            // A refusal or another letter's answer does not end the loop: the PC keeps fetching
            // until the window closes, keeping the last status seen.
            if (answer[0] == letter && step.status == 0) {
                step.ok = true;
                if (letter == kHandshake || letter == kSetNode)
                    step.identity = {answer[2], answer[3], answer[4]};
            }
        }
    }

    Step step(const DashFrame& frame)
    {
        Step result;
        const Bytes sent = exchange(frameRequest(frame));
        // The 68 05 itself got no usable reply, so no fetch is made and the Step keeps its 0xFF
        // defaults.
        if (sent.size() < 5)
            return result;
        poll(frame[0], result);
        return result;
    }

    // Each cycle sends the handshake frame again and polls a full window; one Step gathers the
    // fetches of all cycles and stops at the first accepted answer.
    Step handshake(int cycles)
    {
        Step result;
        for (int c = 0; c < cycles && !result.ok; ++c) {
            exchange(frameRequest(DashFrame{kHandshake}));
            poll(kHandshake, result);
        }
        return result;
    }

    // A whole upload in packages; false at the first refused step.
    bool upload(std::uint8_t node, const Bytes& data, std::size_t packageSize)
    {
        const auto size = static_cast<std::uint32_t>(data.size());
        // The begin step carries the whole size little-endian in three bytes: 300 becomes 2C 01
        // 00.
        if (!step({kBeginConfiguration, node, std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16)}).ok)
            return false;
        // Packages are numbered from 0 in one byte.
        std::uint8_t number = 0;
        for (std::size_t at = 0; at < data.size(); at += packageSize, ++number) {
            // The last package takes what is left: 300 bytes in 128-byte packages give 128, 128
            // and 44.
            const std::size_t length = std::min(packageSize, data.size() - at);
            if (!step({kStartPackage, node, number, std::uint8_t(length), std::uint8_t(length >> 8)}).ok)
                return false;
            // Seven data bytes per frame, so a 128-byte package takes 18 full frames and one
            // carrying 2 bytes.
            for (std::size_t i = 0; i < length; i += 7) {
                DashFrame f{kConfigurationData};
                for (std::size_t k = 0; k < 7 && i + k < length; ++k)
                    f[1 + k] = data[at + i + k];
                if (!step(f).ok)
                    return false;
            }
            // The package sum is the plain byte sum cut to 16 bits and sent low byte first.
            const auto sum = static_cast<std::uint16_t>(
                std::accumulate(data.begin() + long(at), data.begin() + long(at + length), 0u));
            if (!step({kEndPackage, node, number, std::uint8_t(sum), std::uint8_t(sum >> 8)}).ok)
                return false;
        }
        return step({kEndConfiguration, node}).ok;
    }
};

// Byte i is i * 7 + 3 modulo 256, so neighbouring bytes differ and a shifted or dropped byte
// changes the stored configuration.
Bytes configurationOf(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

class DashSteps : public ::testing::Test {
protected:
    Dash dash;
    // The PC reaches the dash directly through answerDashMessage, with no logger core in between.
    PcDash pc{[this](const Bytes& request) { return answerDashMessage(dash, request); }};

    // Each fixture test starts from an open channel on bus 1, a dash found in one handshake cycle
    // and node 0x21 set with identity 44 53 01; a failed ASSERT here skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(pc.open(1));
        ASSERT_TRUE(pc.handshake(1).ok);
        ASSERT_TRUE(pc.step({kSetNode, 0x21, 0x44, 0x53, 0x01}).ok);
    }
};

}  // namespace

TEST_F(DashSteps, AWholeUploadInPackages)
{
    const Bytes data = configurationOf(300);
    EXPECT_TRUE(pc.upload(0x21, data, 128));
    EXPECT_TRUE(dash.configured());
    EXPECT_EQ(dash.configuration(), data);
    // 300 bytes in 128-byte packages give three packages.
    EXPECT_EQ(dash.packagesAccepted(), 3u);
    // The size 300 arrives as 70, node, 2C, 01, 00, 00, 00, 00.
    const auto frames = dash.framesReceived();
    // Frame 0 is the handshake and frame 1 the set-node step from SetUp, so the begin step is
    // frame 2.
    EXPECT_EQ(frames.at(2), (DashFrame{0x70, 0x21, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(DashSteps, LargeSizesAndLengthsAreReadLittleEndian)
{
    EXPECT_TRUE(pc.step({kBeginConfiguration, 0x21, 0x00, 0x00, 0x01}).ok);  // 65,536 bytes
    EXPECT_TRUE(pc.step({kStartPackage, 0x21, 0x00, 0xFF, 0x01}).ok);        // 511 bytes
    for (int i = 0; i < 73; ++i)                                             // 73 x 7 = 511
        ASSERT_TRUE(pc.step({kConfigurationData, 1, 1, 1, 1, 1, 1, 1}).ok);
    // A 74th frame goes past the announced 511 bytes and is refused.
    EXPECT_EQ(pc.step({kConfigurationData, 1}).status, kLengthError);
    EXPECT_TRUE(pc.step({kEndPackage, 0x21, 0x00, 0xFF, 0x01}).ok);  // sum 511
}

TEST_F(DashSteps, RefusedStepsPassTheStatusAndChangeNothing)
{
    struct Case {
        const char* name;
        DashFrame frame;
        std::uint8_t status;
    };
    const std::vector<Case> cases{
        {"wrong node", {kBeginConfiguration, 0x09, 0x10}, kWrongNode},
        {"package before the configuration", {kStartPackage, 0x21, 0x00, 0x10}, kOutOfOrder},
        {"data outside a package", {kConfigurationData, 1, 2, 3}, kOutOfOrder},
        {"end without configuration", {kEndConfiguration, 0x21}, kOutOfOrder},
        {"size 0", {kBeginConfiguration, 0x21}, kSizeError},
        {"unknown letter", {0x75, 0x21}, kUnknownStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each frame is refused on its own from the state SetUp left; the wrong-node begin starts
        // nothing, which is why the package case that follows is still out of order.
        const auto step = pc.step(c.frame);
        EXPECT_FALSE(step.ok);
        EXPECT_EQ(step.status, c.status);
        EXPECT_EQ(step.node, 0x21);  // the dash's node comes back in byte 2
        EXPECT_EQ(step.fetches, pc.window) << "the PC polls through the whole window";
    }
    // Set-node with a different node and identity byte is refused, and the dash keeps node 0x21.
    const auto wrongIdentity = pc.step({kSetNode, 0x30, 0x44, 0x53, 0x02});
    EXPECT_EQ(wrongIdentity.status, kWrongIdentity);
    EXPECT_EQ(dash.node(), 0x21);
}

TEST_F(DashSteps, ScriptedRefusalThenTheSameStepSucceeds)
{
    // The next begin step is answered with status 3 in place of its normal result.
    dash.refuse(kBeginConfiguration, 3);
    const auto refused = pc.step({kBeginConfiguration, 0x21, 0x0E});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.node, 0x21);
    // Not acted on: no configuration was begun.
    EXPECT_EQ(pc.step({kStartPackage, 0x21, 0x00, 0x0E}).status, kOutOfOrder);
    // After the refused attempt a whole 14-byte upload in one package still succeeds.
    EXPECT_TRUE(pc.upload(0x21, configurationOf(14), 14));
}

TEST_F(DashSteps, DelayedAnswersWithinAndBeyondThePollingWindow)
{
    // The begin answer is held back for five fetches, so the sixth fetch sees it.
    dash.delay(kBeginConfiguration, 5);
    const auto within = pc.step({kBeginConfiguration, 0x21, 0x0E});
    EXPECT_TRUE(within.ok);
    EXPECT_EQ(within.fetches, 6);

    dash.delay(kStartPackage, pc.window);  // the answer would come one fetch too late
    const auto beyond = pc.step({kStartPackage, 0x21, 0x00, 0x0E});
    EXPECT_FALSE(beyond.ok);
    EXPECT_EQ(beyond.status, 0xFF) << "no answer seen: outputs untouched";
}

TEST_F(DashSteps, PackageSumAndLengthErrorsDropThePackage)
{
    const Bytes data = configurationOf(14);
    // 14 bytes announced in one 14-byte package, which two data frames fill.
    ASSERT_TRUE(pc.step({kBeginConfiguration, 0x21, 14}).ok);
    ASSERT_TRUE(pc.step({kStartPackage, 0x21, 0x00, 14}).ok);
    ASSERT_TRUE(pc.step({kConfigurationData, data[0], data[1], data[2], data[3], data[4], data[5], data[6]}).ok);
    EXPECT_EQ(pc.step({kEndPackage, 0x21, 0x00, 0x00, 0x00}).status, kLengthError);  // 7 of 14 bytes

    // The failed end leaves package 0 free to be started again.
    ASSERT_TRUE(pc.step({kStartPackage, 0x21, 0x00, 14}).ok);
    for (int i = 0; i < 14; i += 7)
        ASSERT_TRUE(pc.step({kConfigurationData, data[i], data[i + 1], data[i + 2], data[i + 3], data[i + 4],
                             data[i + 5], data[i + 6]})
                        .ok);
    const auto sum = static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
    // Adding 1 to the low byte makes the sum wrong by one.
    EXPECT_EQ(pc.step({kEndPackage, 0x21, 0x00, std::uint8_t(sum + 1), std::uint8_t(sum >> 8)}).status, kSumError);
    EXPECT_EQ(dash.packagesAccepted(), 0u);
    // No package was accepted, so the configuration holds fewer than the 14 announced bytes and
    // ending it is a size error.
    EXPECT_EQ(pc.step({kEndConfiguration, 0x21}).status, kSizeError);

    // The host may send the package again.
    EXPECT_TRUE(pc.upload(0x21, data, 14));
    EXPECT_EQ(dash.configuration(), data);
}

TEST(DashHandshake, IgnoredFramesMakeThePcSendAgain)
{
    // slowStart makes the first open reply carry R[3] == 1.
    Dash dash(Dash::Options{.slowStart = true});
    PcDash pc{[&](const Bytes& request) { return answerDashMessage(dash, request); }};
    bool slow = false;
    ASSERT_TRUE(pc.open(2, &slow));
    EXPECT_TRUE(slow);
    // The next two handshake frames get no answer, so two cycles of 20 fetches each end without
    // success.
    dash.ignore(kHandshake, 2);
    EXPECT_FALSE(pc.handshake(2).ok);
    const auto found = pc.handshake(1);
    EXPECT_TRUE(found.ok);
    EXPECT_EQ(found.identity, (DashIdentity{0x44, 0x53, 0x01}));
    // Ignored frames are recorded too: two ignored handshakes and the answered one.
    EXPECT_EQ(dash.framesReceived().size(), 3u);
}

TEST(DashChannel, RequestsOfTheLoggersDashModule)
{
    Dash dash;
    auto reply = [&](const Bytes& request) { return answerDashMessage(dash, request); };
    // Strips the two leading bytes and the trailing sum.
    auto data = [](const Bytes& r) { return Bytes(r.begin() + 2, r.end() - 1); };

    // Nothing reaches the dash before the channel is open.
    EXPECT_EQ(data(reply(marked({0x68, 0x05, 0x60, 0, 0, 0, 0, 0, 0, 0}))), (Bytes{kChannelClosed, 0x00}));
    EXPECT_TRUE(dash.framesReceived().empty());
    // Bus 7 is refused as busy and bus 1 opens; then box 4 is refused and box 5 accepted, with the
    // box echoed after the code.
    EXPECT_EQ(data(reply(marked({0x68, 0x02, 0x07, 0, 0, 0, 0, 0x01}))), (Bytes{kBusNotFree, 0x00}));
    EXPECT_EQ(data(reply(marked({0x68, 0x02, 0x01, 0, 0, 0, 0, 0x01}))), (Bytes{kChannelOk, 0x00}));
    EXPECT_EQ(data(reply(marked({0x68, 0x03, 0x01, 0x04, 0, 0, 0, 0}))), (Bytes{kWrongBox, 0x00}));
    EXPECT_EQ(data(reply(marked({0x68, 0x03, 0x01, 0x05, 0, 0, 0, 0}))), (Bytes{kChannelOk, 0x05}));
    EXPECT_TRUE(dash.channelOpen());

    // A fetch with nothing to fetch: R[2] = 0, same length as an answer.
    const Bytes empty = reply(marked({0x68, 0x06}));
    ASSERT_EQ(empty.size(), 16u);
    EXPECT_EQ(empty[2], 0x00);
    // A frame with letter 0x60 queues one answer for the next fetch.
    reply(marked({0x68, 0x05, 0x60, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes answer = reply(marked({0x68, 0x06}));
    EXPECT_TRUE(wellFormedReply(answer));
    // The queued frame 60 00 44 53 01 00 00 00 sits at R[7] to R[14], where poll reads it.
    EXPECT_EQ(Bytes(answer.begin() + 2, answer.end() - 1),
              (Bytes{0x01, 0x18, 0xFF, 0xD0, 0xA0, 0x60, 0x00, 0x44, 0x53, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(reply(marked({0x68, 0x06}))[2], 0x00) << "a fetch takes the answer";

    // A 68 05 with one frame byte instead of eight is refused with code 0x13.
    EXPECT_EQ(data(reply(marked({0x68, 0x05, 0x60}))), (Bytes{0x13, 0x00}));
    // Closing names the bus: bus 2 is not the open one, while bus 1 closes the channel.
    EXPECT_EQ(data(reply(marked({0x68, 0x04, 0x02}))), (Bytes{kChannelClosed, 0x00}));
    EXPECT_EQ(data(reply(marked({0x68, 0x04, 0x01}))), (Bytes{kChannelOk, 0x00}));
    EXPECT_FALSE(dash.channelOpen());
}

TEST(DashHandlers, ThroughTheLoggerCoreWithATimedDelay)
{
    auto now = std::chrono::steady_clock::time_point{};
    // The dash's clock is the local now, which moves only when the exchange lambda advances it.
    Dash dash(Dash::Options{.clock = [&] { return now; }});
    LoggerCore core;
    registerDashHandlers(core, dash);
    PcDash pc{[&](const Bytes& request) {
        now += std::chrono::milliseconds(100);  // every exchange takes 100 ms here
        // Requests go through the logger core, so the registered dash handlers do the routing.
        const auto response = core.handle(request);
        return response.blocks.empty() ? Bytes{} : response.blocks.front();
    }};
    ASSERT_TRUE(pc.open(1));
    // Open takes 200 ms and the handshake frame lands at 300 ms, so with the 450 ms delay fetches
    // at 400 to 700 ms are too early and the fifth, at 800 ms, is the first past 750 ms.
    dash.delay(kHandshake, 0, std::chrono::milliseconds(450));
    const auto found = pc.handshake(1);
    EXPECT_TRUE(found.ok);
    EXPECT_EQ(found.fetches, 5);
    // 68 01 (free buses) stays the logger's.
    EXPECT_EQ(core.handle(marked({0x68, 0x01})).blocks.at(0), (Bytes{0x05, 0x68, 0x00, 0x01, 0x69}));
}
