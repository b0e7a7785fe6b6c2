// The simulated logger behind a real relay, with the PC side played by hand
// over a raw socket: network frames in, bare replies out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "protocol/envelope.hpp"
#include "protocol/netframe.hpp"
#include "relay/raw_client.hpp"
#include "relay_server.hpp"
#include "socket_util.hpp"

using namespace corax::sim;
using corax::test::kPatience;
using corax::test::RawClient;
using namespace std::chrono_literals;

namespace {

// Wraps one message in the relay's network frame and keeps only the used part of the buffer;
// value() throws when wrapNetworkFrame reports no length, which fails the calling test instead of
// sending a cut-off frame.
Bytes netFrame(std::span<const std::uint8_t> message)
{
    std::array<std::uint8_t, corax::protocol::kMaxNetFrame> out{};
    const auto n = corax::protocol::wrapNetworkFrame(message, out);
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n.value())};
}

// Messages as the core sees them once the frame is gone: each starts with its own length byte, so
// kPing is three bytes led by 0x03 and kIdle four led by 0x04.
const Bytes kPing{0x03, 0x40, 0x40};
const Bytes kIdle{0x04, 0x40, 0x40, 0x00};
const Bytes kFirmwareRequest{0x04, 0xDC, 0x00, 0xDC};

class LinkTest : public ::testing::Test {
protected:
    // Each test gets its own relay and a core named CX-LINK; the link is only made by startLink,
    // so a test can give the core its behaviour before any message arrives.
    LinkTest() : relay_(RelayServer::Options{}), core_("CX-LINK") {}

    // The short retry and split pauses keep reconnects and split replies well inside kPatience; an
    // ASSERT in this void helper returns only from the helper, so the calling test carries on
    // after a failed registration.
    void startLink()
    {
        LiveSpoolLink::Options options;
        options.retryPause = 10ms;
        options.splitPause = 5ms;
        link_ = std::make_unique<LiveSpoolLink>(core_, "127.0.0.1", relay_.port(), options);
        ASSERT_TRUE(link_->waitRegistered(kPatience));
    }

    // Waiting until the relay knows the logger keeps CONNECT from racing the link's registration;
    // EXPECT is used, not ASSERT, because gtest's ASSERT cannot appear in a helper that returns a
    // value.
    std::unique_ptr<RawClient> connectPc()
    {
        EXPECT_TRUE(relay_.waitForLogger("CX-LINK", kPatience));
        auto pc = std::make_unique<RawClient>(relay_.port());
        pc->send("CONNECT CX-LINK\r\n");
        EXPECT_EQ(pc->readLine(), "200 CONNECTED CX-LINK");
        return pc;
    }

    // Sends one message framed and reads the bare reply announced by its first byte.
    Bytes exchange(RawClient& pc, std::span<const std::uint8_t> message)
    {
        pc.send(netFrame(message));
        return readReply(pc);
    }

    // The first byte gives the reply's total length through messageLength, so exactly that many
    // bytes less the one already read are taken next; an empty first read returns an empty reply,
    // so the caller's comparison fails instead of reading a length from nothing.
    static Bytes readReply(RawClient& pc)
    {
        auto first = pc.receiveExactly(1);
        if (first.empty())
            return {};
        auto rest = pc.receiveExactly(corax::protocol::messageLength(first[0]) - 1);
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

    // Declaration order matters: relay_ and core_ are built before link_, which is given both, and
    // link_ is destroyed before them.
    RelayServer relay_;
    LoggerCore core_;
    std::unique_ptr<LiveSpoolLink> link_;
};

}  // namespace

TEST_F(LinkTest, UnwrapsFramesAndSendsBareReplies)
{
    startLink();
    auto pc = connectPc();
    EXPECT_EQ(exchange(*pc, kPing), kIdle);
    const auto firmware = exchange(*pc, kFirmwareRequest);
    ASSERT_EQ(firmware.size(), 26u);
    EXPECT_EQ(firmware[1], 0xDC);

    // Two frames in one segment, with line noise before them: two replies in order.
    Bytes both{0x00, 0x13, 0x37};
    for (const auto& m : {kPing, Bytes{0x03, 0x10, 0x10}}) {
        const auto f = netFrame(m);
        both.insert(both.end(), f.begin(), f.end());
    }
    pc->send(both);
    // The noise before the frames gets no reply, so the first reply read here belongs to the ping.
    EXPECT_EQ(readReply(*pc), kIdle);
    EXPECT_EQ(readReply(*pc), (Bytes{0x04, 0x10, 0x00, 0x10}));

    // The core saw ping, firmware request, ping and the 0x10 message, four in all, so the noise
    // never reached it as a message and each frame arrived with its frame removed.
    const auto received = core_.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].bytes, kFirmwareRequest);
    EXPECT_EQ(received[3].bytes, (Bytes{0x03, 0x10, 0x10}));
}

TEST_F(LinkTest, FrameWithAWrongSumIsDropped)
{
    startLink();
    auto pc = connectPc();
    auto bad = netFrame(kFirmwareRequest);
    // Flipping every bit of the frame's last byte breaks its sum but leaves its length alone.
    bad.back() ^= 0xFF;
    pc->send(bad);
    EXPECT_EQ(exchange(*pc, kPing), kIdle);  // the first answer is the ping's
    // The link counts the bad frame and never hands it to the core, which saw only the ping.
    EXPECT_EQ(link_->badFrames(), 1u);
    EXPECT_EQ(core_.received().size(), 1u);
}

TEST_F(LinkTest, SplitAndDelayedRepliesArriveComplete)
{
    // Replies come in four pieces after a 20 ms delay; readReply's exact-length reads must still
    // join the pieces into whole replies.
    Behaviour b;
    b.splitReplies = 4;
    b.replyDelay = 20ms;
    core_.setBehaviour(b);
    startLink();
    auto pc = connectPc();
    const auto firmware = exchange(*pc, kFirmwareRequest);
    ASSERT_EQ(firmware.size(), 26u);
    // The text field is zero-padded, so a std::string built from byte 2 stops after the version
    // text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(firmware.data() + 2)), "CORAX-SIM_L1200");
    EXPECT_EQ(exchange(*pc, kPing), kIdle);
}

TEST_F(LinkTest, HeldAnswerComesWithTheFourthPing)
{
    Behaviour b;
    b.pingsBeforeAnswer = 3;
    core_.setBehaviour(b);
    startLink();
    auto pc = connectPc();
    const Bytes busy{0x04, 0x40, 0x51, 0x01};
    // With three pings to hold the answer, the request and the first three pings all get the busy
    // reply; the held answer, echoing 0xDC, comes with the fourth ping.
    EXPECT_EQ(exchange(*pc, kFirmwareRequest), busy);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(*pc, kPing), busy);
    EXPECT_EQ(exchange(*pc, kPing)[1], 0xDC);
}

TEST_F(LinkTest, DropThenRegisterAgain)
{
    startLink();
    {
        auto pc = connectPc();
        Behaviour b;
        b.dropOnNextMessage = true;
        // The behaviour is set only after the PC connected, so the ping sent next is the message
        // that makes the logger drop.
        core_.setBehaviour(b);
        pc->send(netFrame(kPing));
        std::string rest;
        EXPECT_TRUE(pc->readToEnd(&rest));  // the relay closes the PC's side too
        // Nothing arrives before the close, as the ping that caused the drop is never answered.
        EXPECT_EQ(rest, "");
    }
    // Registrations count from the one made in startLink: two after the logger dropped, three
    // after the PC disconnected.
    ASSERT_TRUE(link_->waitRegistrations(2, kPatience));
    {
        auto pc = connectPc();
        EXPECT_EQ(exchange(*pc, kPing), kIdle);
        pc->close();  // now the PC goes: the logger is back again afterwards
    }
    ASSERT_TRUE(link_->waitRegistrations(3, kPatience));
    auto pc = connectPc();
    EXPECT_EQ(exchange(*pc, kPing), kIdle);
}

TEST_F(LinkTest, WaitsForARelayThatIsNotThereYet)
{
    // The relay's port is held by a socket that does not listen (a connection
    // to it is refused, as when no relay is there) until the relay starts on
    // it. The address is 127.0.0.2: a port given back on 127.0.0.1 was taken
    // meanwhile by another test's relay, which this link then registered with.
    const std::string address = "127.0.0.2";
    // Binding without listen reserves the port; with sin_port left at 0 the kernel picks it, and
    // localPort reads back its number.
    net::Fd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(holder.valid());
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &bound.sin_addr), 1);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    const std::uint16_t port = net::localPort(holder.get());
    LiveSpoolLink::Options options;
    options.retryPause = 10ms;
    std::vector<std::string> notices;
    std::mutex noticesMutex;
    options.onNotice = [&](const std::string& text) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(text);
    };
    LiveSpoolLink link(core_, address, port, options);
    // While the port refuses connections, no registration can succeed within 50 ms.
    EXPECT_FALSE(link.waitRegistered(50ms));
    RelayServer::Options relayOptions;
    relayOptions.bind = address;
    relayOptions.port = port;
    // The holder is released just before the relay binds the same address and port, so one of the
    // link's retries finds the relay.
    holder.reset();
    RelayServer late(relayOptions);
    EXPECT_TRUE(link.waitRegistered(kPatience));
    // onNotice may run on the link's own thread, so the vector is read under the same mutex the
    // callback takes.
    std::lock_guard lock(noticesMutex);
    ASSERT_EQ(notices.size(), 1u);  // told once, however many retries it took
    EXPECT_NE(notices.front().find("cannot reach relay " + address + ":" + std::to_string(port)), std::string::npos);
}

TEST_F(LinkTest, NameInUseIsRetriedUntilFree)
{
    // The squatter takes the name CX-LINK first, so the link's registration is turned down and
    // retried every 10 ms until reset() closes the squatter's connection.
    auto squatter = std::make_unique<RawClient>(relay_.port());
    squatter->send("REGISTER CX-LINK\r\n");
    ASSERT_EQ(squatter->readLine(), "200 REGISTERED CX-LINK");
    LiveSpoolLink::Options options;
    options.retryPause = 10ms;
    LiveSpoolLink link(core_, "127.0.0.1", relay_.port(), options);
    EXPECT_FALSE(link.waitRegistered(50ms));
    squatter.reset();
    EXPECT_TRUE(link.waitRegistered(kPatience));
}

// The link registers with the relay's secret, and the PC must append the same secret to CONNECT.
TEST(LiveSpoolLinkSecret, RegistersWithTheRelaysSecret)
{
    RelayServer::Options relayOptions;
    relayOptions.secret = "k3y";
    RelayServer relay(relayOptions);
    LoggerCore core("CX-KEY");
    LiveSpoolLink::Options options;
    options.retryPause = 10ms;
    options.secret = "k3y";
    LiveSpoolLink link(core, "127.0.0.1", relay.port(), options);
    EXPECT_TRUE(link.waitRegistered(kPatience));
    RawClient pc(relay.port());
    pc.send("CONNECT CX-KEY k3y\r\n");
    EXPECT_EQ(pc.readLine(), "200 CONNECTED CX-KEY");
}

TEST(LiveSpoolLinkArguments, ThatCannotWorkAreRejectedAtOnce)
{
    // A logger name with a space and a host name in place of a numeric address each make the
    // constructor throw, before any connection is tried.
    LoggerCore badName("two words");
    EXPECT_THROW(LiveSpoolLink(badName, "127.0.0.1", 1), std::invalid_argument);
    LoggerCore core("CX");
    EXPECT_THROW(LiveSpoolLink(core, "relay.example", 1), std::invalid_argument);
}

// The program runs twice on one state file; the second run, without --firmware, must still serve
// the user record written during the first.
TEST(CoraxSimProgram, RegistersAndAnswersWithItsOptions)
{
    RelayServer relay(RelayServer::Options{});
    const auto dir = std::filesystem::temp_directory_path() / ("corax-sim-prog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto state = (dir / "state").string();
    const std::string relayAddress = "127.0.0.1:" + std::to_string(relay.port());
    // The user record is 25 bytes: "Workshop" followed by zeros.
    Bytes user(25, 0);
    std::copy_n("Workshop", 8, user.begin());
    {
        corax::test::ChildProcess sim({CORAX_SIM_PROGRAM, "--relay", relayAddress, "--name", "PROG-1", "--firmware",
                                       "TEST_L1151", "--state", state, "--retry-pause", "10"});
        EXPECT_EQ(sim.readLine(), "corax-sim PROG-1 registered");
        RawClient pc(relay.port());
        pc.send("CONNECT PROG-1\r\n");
        ASSERT_EQ(pc.readLine(), "200 CONNECTED PROG-1");
        pc.send(netFrame(kFirmwareRequest));
        const auto firmware = pc.receiveExactly(26);
        ASSERT_EQ(firmware.size(), 26u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(firmware.data() + 2)), "TEST_L1151");
        // The length byte 0x1D is 29: three header bytes, the 25 record bytes and the sum, which
        // covers every byte after the length byte.
        Bytes write{0x1D, 0xBC, 0x03};
        write.insert(write.end(), user.begin(), user.end());
        write.push_back(corax::protocol::checksum(std::span<const std::uint8_t>(write).subspan(1)));
        pc.send(netFrame(write));
        // The 28-byte reply is length, echo, the 25 record bytes and sum.
        EXPECT_EQ(pc.receiveExactly(28).size(), 28u);
        pc.close();
        EXPECT_EQ(sim.readLine(), "corax-sim PROG-1 registered");  // back after the PC left
        // The program must exit with status 0 when it is terminated.
        EXPECT_EQ(sim.terminate(), 0);
    }
    {
        // A restart with the same state file answers with what was written.
        corax::test::ChildProcess sim(
            {CORAX_SIM_PROGRAM, "--relay", relayAddress, "--name", "PROG-1", "--state", state});
        EXPECT_EQ(sim.readLine(), "corax-sim PROG-1 registered");
        RawClient pc(relay.port());
        pc.send("CONNECT PROG-1\r\n");
        ASSERT_EQ(pc.readLine(), "200 CONNECTED PROG-1");
        // The same 29-byte layout with a zero payload; its last byte is the message's sum, given
        // as a constant.
        Bytes read{0x1D, 0xBC, 0x04};
        read.insert(read.end(), 25, 0);
        read.push_back(0xC0);
        pc.send(netFrame(read));
        const auto answer = pc.receiveExactly(28);
        ASSERT_EQ(answer.size(), 28u);
        // Bytes 2 to 26 of the answer are the record kept in the state file.
        EXPECT_EQ(Bytes(answer.begin() + 2, answer.begin() + 27), user);
    }
    std::filesystem::remove_all(dir);
}

TEST(CoraxSimProgram, RefusesBadOptions)
{
    // No --relay, an address without a port, and --split 0 must each make the program exit
    // non-zero without printing the registered line.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{CORAX_SIM_PROGRAM},
                                               {CORAX_SIM_PROGRAM, "--relay", "127.0.0.1"},
                                               {CORAX_SIM_PROGRAM, "--relay", "127.0.0.1:1", "--split", "0"}}) {
        corax::test::ChildProcess sim(args);
        EXPECT_EQ(sim.readLine(), "");
        EXPECT_NE(sim.wait(), 0);
    }
}
