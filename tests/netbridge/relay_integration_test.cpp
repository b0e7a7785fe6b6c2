// netbridge against the project's LiveSpool relay and simulated loggers on
// loopback, directly and through a real HTTP proxy (tinyproxy).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge.hpp"
#include "common/quiet_read_clock.hpp"
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "netbridge.h"
#include "relay_server.hpp"
#include "library_session.hpp"
#include "read_clock_seam.hpp"
#include "test_peer.hpp"

using namespace corax::net;
using namespace corax::net::testing;
using namespace std::chrono_literals;

namespace {

// Runs the netbridge C API against an in-process relay and simulated loggers on loopback, and, in
// NetbridgeProxy, through a forked tinyproxy. Each fixture owns a LibrarySession and a
// RelayServer, and addLogger registers a SimLogger with that relay before a test joins it with
// TCPConnect. The callbacks handed to the library record into the one global Seen under its mutex,
// and tests wait on its condition variable for them. SetUp clears Seen and raises only the read
// wait, and TearDown drops any read clock a test installed.
constexpr std::string_view kFirmware = "CORAX-SIM_L1200";

// A simulated logger registered at the relay.
struct SimLogger {
    // core is declared before link, so the logger core exists before the link that is built on it
    // registers with the relay.
    SimLogger(const std::string& name, std::uint16_t relayPort) : core(name), link(core, "127.0.0.1", relayPort) {}
    corax::sim::LoggerCore core;
    corax::sim::LiveSpoolLink link;
};

// tinyproxy in the foreground on an ephemeral port, allowed to tunnel to one port.
class TinyProxy {
public:
    explicit TinyProxy(std::uint16_t connectPort)
    {
        // The directory is named after the process id, so parallel test processes keep separate
        // configs and logs; the destructor removes it.
        dir_ = std::filesystem::temp_directory_path() / ("netbridge-proxy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Each failed start leaves pid_ at -1, so up to five attempts are made, each on a freshly
        // probed port.
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt)
            start(connectPort);
    }
    ~TinyProxy()
    {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // False when every attempt failed; tests then print log() to show why.
    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    std::string log() const
    {
        std::ifstream in(dir_ / "tinyproxy.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void start(std::uint16_t connectPort)
    {
        {
            // The probe listener closes at the end of this scope, so the port is free for
            // tinyproxy but could be taken by another process first, which is why the constructor
            // retries.
            PeerListener probe;  // a free port, given back at once
            port_ = probe.port();
        }
        const auto config = dir_ / "tinyproxy.conf";
        // Listen and Allow keep the proxy on loopback, and ConnectPort limits tunnels to the one
        // port given (the relay's), which the refused-port test relies on.
        std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                              << "Allow 127.0.0.1\nConnectPort " << connectPort << "\nLogLevel Info\n";
        const std::string log = (dir_ / "tinyproxy.log").string();
        // The child sends its stdout and stderr to the log, then execs tinyproxy with -d
        // (foreground), so this pid is the proxy itself; if exec fails, _exit(127) ends the child
        // without running the parent's exit handlers.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A failed fork leaves pid_ at -1 for the next attempt.
        if (pid < 0)
            return;
        // Ready once it accepts a connection; gone when the port was taken.
        for (int i = 0; i < 200; ++i) {
            // Polls up to 200 times at 25 ms, about 5 s; a child that has already exited (port
            // taken, exec failed) is reaped here and counts as a failed attempt.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return;
            if (canConnect()) {
                pid_ = pid;
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    bool canConnect() const
    {
        // cancel_ is never signalled, so only the 1000 ms limit can end the connect.
        const Socket socket = connectTo("127.0.0.1", port_, 1000ms, cancel_);
        return socket.isOpen();
    }
    void stop()
    {
        // Does nothing after a failed start or a previous stop, since pid_ is then not positive;
        // the waitpid reaps the proxy so no zombie remains.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    CancelEvent cancel_;
};

// The callbacks may run on library threads, so every field is read and written under mutex;
// changed is notified by onLive and onStreamOnce only.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DiscoveryRecord> discovered;
    std::vector<std::vector<std::uint8_t>> live;
    std::vector<std::int32_t> streamCounts;
    std::thread::id liveThread;

    void clear()
    {
        std::lock_guard lock(mutex);
        discovered.clear();
        live.clear();
        streamCounts.clear();
        liveThread = {};
    }
};
// One instance for the whole process; SetUp clears it because callbacks carry no per-test context.
Seen seen;

void onDiscovered(DiscoveryRecord record)
{
    std::lock_guard lock(seen.mutex);
    // No notify: tests read discovered only after TCPDiscovery has returned.
    seen.discovered.push_back(record);
}

void onLive(std::int32_t count, const std::uint8_t* data)
{
    std::lock_guard lock(seen.mutex);
    // Copies count bytes into its own vector; liveThread keeps the thread of the latest call.
    seen.live.emplace_back(data, data + count);
    seen.liveThread = std::this_thread::get_id();
    seen.changed.notify_all();
}

std::uint8_t onStreamOnce(std::int32_t count, const std::uint8_t*)
{
    std::lock_guard lock(seen.mutex);
    seen.streamCounts.push_back(count);
    seen.changed.notify_all();
    // Returns 0 for each call with data and 1 for a call with a count of zero or less.
    return count > 0 ? 0 : 1;  // stop after the first data
}

class NetbridgeRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what the previous test left in the global Seen.
        seen.clear();
        // The replies come through the relay from the simulated logger's
        // thread, which a loaded machine may hold up: TCPRead waits long.
        auto timings = bridge().timings();
        // session_ is constructed before SetUp runs, so timings() already holds the session's
        // shortened values and only readWait is raised to kPeerWait (10 s).
        timings.readWait = kPeerWait;
        bridge().setTimings(timings);
    }
    // Clears the read clock that LiveDataArriveOnTheTimerThread installs, so later tests do not
    // use it.
    void TearDown() override { setReadClockForTesting(nullptr); }

    std::unique_ptr<SimLogger> addLogger(const std::string& name)
    {
        auto logger = std::make_unique<SimLogger>(name, relay_.port());
        // EXPECT rather than ASSERT: the logger is returned even when registration times out, and
        // the test then fails at its join.
        EXPECT_TRUE(logger->link.waitRegistered(kPeerWait));
        return logger;
    }

    // Reads the firmware version text: request DC 00, reply R[2..].
    std::string firmwareVersion()
    {
        const std::array<std::uint8_t, 4> request{0x04, 0xDC, 0x00, 0xDC};
        // Success is a return of exactly 8; any other value yields text that cannot equal
        // kFirmware.
        if (TCPWrite(2, 4, request.data(), 20047) != 8)
            return "write failed";
        std::array<std::uint8_t, 512> reply{};
        const std::int32_t count = TCPRead(0, 5000, 512, reply.data(), 20239);
        // The reply needs at least three bytes with 0xDC echoed in its second byte; count >= 3
        // also keeps count - 2 positive below.
        if (count < 3 || reply[1] != 0xDC)
            return "no reply";
        const auto text = reinterpret_cast<const char*>(reply.data() + 2);
        // The text runs from byte 2 to the first NUL or to count - 2 bytes, whichever comes first;
        // for example, a count of 18 allows at most 16 characters.
        return std::string(text, strnlen(text, static_cast<std::size_t>(count - 2)));
    }

    // session_ is constructed before relay_ and destroyed after it, so the session's stop,
    // disconnect and timing reset run once the relay is gone.
    LibrarySession session_{onDiscovered};
    corax::sim::RelayServer relay_{corax::sim::RelayServer::Options{}};
};

TEST_F(NetbridgeRelay, JoinsALoggerAndExchangesMessages)
{
    auto logger = addLogger("CORAX-0001");
    ASSERT_EQ(TCPConnect("CORAX-0001", relay_.port(), "127.0.0.1", "", 0), 1);
    EXPECT_EQ(TCPSetInterface(), 1);
    EXPECT_EQ(firmwareVersion(), kFirmware);
    // The logger saw the bare message, unwrapped from the network frame.
    const auto received = logger->core.received();
    ASSERT_FALSE(received.empty());
    // The logger received exactly the four request bytes that firmwareVersion sent.
    EXPECT_EQ(received.back().bytes, (Bytes{0x04, 0xDC, 0x00, 0xDC}));
}

TEST_F(NetbridgeRelay, RepliesSplitIntoSegmentsAreReadAsOneMessage)
{
    auto logger = addLogger("CORAX-0002");
    auto behaviour = logger->core.behaviour();
    // The behaviour is copied, changed and set back; splitReplies makes the logger send each reply
    // in pieces.
    behaviour.splitReplies = 4;
    logger->core.setBehaviour(behaviour);
    ASSERT_EQ(TCPConnect("CORAX-0002", relay_.port(), "127.0.0.1", "", 0), 1);
    EXPECT_EQ(firmwareVersion(), kFirmware);
}

TEST_F(NetbridgeRelay, UnknownOrBusyLoggerIsRefused)
{
    EXPECT_EQ(TCPConnect("NOBODY", relay_.port(), "127.0.0.1", "", 0), 0);
    // After a refused join the probe reports no interface.
    EXPECT_EQ(TCPSetInterface(), 0);

    auto logger = addLogger("CORAX-0003");
    // A first PC holds the logger; a second join to it is refused.
    Socket first = connectTo("127.0.0.1", relay_.port(), 5000ms, CancelEvent{});
    ASSERT_TRUE(first.isOpen());
    // A raw join line (20 bytes, the literal's length) from a socket that is not the library's;
    // the relay event wait makes sure the logger is held before the library tries.
    sendBytes(first.fd(), std::span(reinterpret_cast<const std::uint8_t*>("CONNECT CORAX-0003\r\n"), 20));
    ASSERT_TRUE(relay_.waitForEvents(1, kPeerWait));
    EXPECT_EQ(TCPConnect("CORAX-0003", relay_.port(), "127.0.0.1", "", 0), 0);
}

TEST_F(NetbridgeRelay, LosingTheLoggerShowsInTheProbe)
{
    auto logger = addLogger("CORAX-0004");
    ASSERT_EQ(TCPConnect("CORAX-0004", relay_.port(), "127.0.0.1", "", 0), 1);
    EXPECT_EQ(TCPSetInterface(), 1);
    // Destroying the SimLogger unregisters it from the relay.
    logger.reset();  // the relay closes the PC's side
    std::array<std::uint8_t, 16> out{};
    EXPECT_EQ(TCPRead(0, 5000, 512, out.data(), 4095), -1);  // end of file
    EXPECT_EQ(TCPSetInterface(), 0);
}

TEST_F(NetbridgeRelay, DiscoveryListsRegisteredLoggers)
{
    auto first = addLogger("CORAX-0005");
    auto second = addLogger("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(TCPDiscovery(relay_.port(), "127.0.0.1", "0", "0"), 2);
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.discovered.size(), 2u);
    // Ids follow registration order, starting at 1; the 20-character name arrives cut to 15.
    EXPECT_EQ(seen.discovered[0].id, 1);
    EXPECT_STREQ(seen.discovered[0].name, "CORAX-0005");
    EXPECT_EQ(seen.discovered[1].id, 2);
    EXPECT_STREQ(seen.discovered[1].name, "ABCDEFGHIJKLMNO");
}

TEST_F(NetbridgeRelay, LiveDataArriveOnTheTimerThread)
{
    auto logger = addLogger("CORAX-0006");
    ASSERT_EQ(TCPConnect("CORAX-0006", relay_.port(), "127.0.0.1", "", 0), 1);
    const auto caller = std::this_thread::get_id();
    TCP_Start_Live_Data(onLive);
    {
        std::unique_lock lock(seen.mutex);
        // Waits for at least two live callbacks, which shows the timer repeats rather than firing
        // once.
        ASSERT_TRUE(seen.changed.wait_for(lock, kPeerWait, [] { return seen.live.size() >= 2; }));
    }
    EXPECT_NE(TCP_Stop_Live_Data(), 0);
    // The logger got live-data requests and the answers came back whole.
    std::size_t liveRequests = 0;
    for (const auto& message : logger->core.received())
        if (message.bytes == Bytes{0x04, 0xB0, 0x97, 0x47})
            ++liveRequests;
    EXPECT_GE(liveRequests, 2u);
    {
        std::lock_guard lock(seen.mutex);
        // The first live answer carries the command byte 0xB0 of the live request counted above.
        EXPECT_EQ(seen.live.front()[1], 0xB0);
        EXPECT_NE(seen.liveThread, caller);
    }
    // A live answer may still be on its way after the stop (a loaded
    // machine); the next write's short drain would not wait for it. Take
    // it until nothing more can come from the logger.
    setReadClockForTesting(std::make_shared<corax::testing::QuietReadClock>([&] {
        const auto traffic = logger->link.traffic();
        return std::optional(corax::testing::QuietReadClock::PeerTraffic{traffic.taken, traffic.sent});
    }));
    std::array<std::uint8_t, 4096> rest{};
    // Reads until nothing more comes, using the quiet clock above, so a late live answer cannot be
    // taken as the firmware reply.
    while (TCPRead(1, 0, 4096, rest.data(), 0) > 0) {
    }
    EXPECT_EQ(firmwareVersion(), kFirmware);  // exchanges go on after live data
}

TEST_F(NetbridgeRelay, StreamRequestAndStopReachTheLogger)
{
    auto logger = addLogger("CORAX-0007");
    ASSERT_EQ(TCPConnect("CORAX-0007", relay_.port(), "127.0.0.1", "", 0), 1);
    ASSERT_EQ(TCPGetCallBack(7, 8, 4096, onStreamOnce), 1);
    {
        std::unique_lock lock(seen.mutex);
        // The stream has delivered data and then at least one call with zero bytes, the last one
        // seen.
        ASSERT_TRUE(seen.changed.wait_for(lock, kPeerWait, [] {
            return seen.streamCounts.size() >= 2 && seen.streamCounts.back() == 0 &&
                   std::any_of(seen.streamCounts.begin(), seen.streamCounts.end(), [](auto c) { return c > 0; });
        }));
    }
    const Bytes stop{0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00};
    bool stopped = false;
    // Polls the logger for the stop message for up to 200 × 25 ms, about 5 s.
    for (int i = 0; i < 200 && !stopped; ++i) {
        for (const auto& message : logger->core.received())
            stopped = stopped || message.bytes == stop;
        if (!stopped)
            std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(stopped);
    const auto received = logger->core.received();
    ASSERT_FALSE(received.empty());
    // The first message the logger got is the stream request, with 0x93 in byte 2, sent before any
    // stop.
    EXPECT_EQ(received.front().bytes[2], 0x93);
    EXPECT_EQ(firmwareVersion(), kFirmware);
}

class NetbridgeProxy : public NetbridgeRelay {
protected:
    // Derived members are built after the base's, so relay_.port() is already valid here.
    TinyProxy proxy_{relay_.port()};
};

TEST_F(NetbridgeProxy, JoinAndListThroughTinyproxy)
{
    ASSERT_TRUE(proxy_.running()) << "tinyproxy did not start:\n" << proxy_.log();
    auto logger = addLogger("CORAX-0008");
    // A fifth argument of 0 means a direct join; here the proxy host and port send the join
    // through the CONNECT tunnel.
    ASSERT_EQ(TCPConnect("CORAX-0008", relay_.port(), "127.0.0.1", "127.0.0.1", proxy_.port()), 1) << proxy_.log();
    EXPECT_EQ(firmwareVersion(), kFirmware);
    TCPDisconnect();
    // The relay drops the logger with its PC; list only once it is back.
    ASSERT_TRUE(relay_.waitForLogger("CORAX-0008", kPeerWait));

    const std::string proxyPort = std::to_string(proxy_.port());
    EXPECT_EQ(TCPDiscovery(relay_.port(), "127.0.0.1", "127.0.0.1", proxyPort.c_str()), 1);
    {
        std::lock_guard lock(seen.mutex);
        ASSERT_EQ(seen.discovered.size(), 1u);
        EXPECT_STREQ(seen.discovered[0].name, "CORAX-0008");
    }
}

TEST_F(NetbridgeProxy, TunnelToAPortTheProxyRefusesGivesNoJoin)
{
    ASSERT_TRUE(proxy_.running()) << "tinyproxy did not start:\n" << proxy_.log();
    auto logger = addLogger("CORAX-0009");
    // The proxy allows only the relay's port; its refusal is not examined,
    // the join just never sees "200".
    const int otherPort = relay_.port() == 65535 ? 65534 : relay_.port() + 1;
    EXPECT_EQ(TCPConnect("CORAX-0009", otherPort, "127.0.0.1", "127.0.0.1", proxy_.port()), 0);
}

}  // namespace
