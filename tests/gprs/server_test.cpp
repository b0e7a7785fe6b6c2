// The GPRS server and the exchange over an accepted logger's socket, with
// loggers played by raw sockets (byte-exact checks) and by the simulated
// logger's GPRS link (the real peer).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/quiet_read_clock.hpp"
#include "common/scripted_read_clock.hpp"
#include "gprs_fixture.hpp"
#include "gprs_link.hpp"
#include "logger_core.hpp"

using namespace gprs_test;
using corax::testing::endEachWaitAfter;
using corax::testing::endTheWait;
using corax::testing::endWhenAllCame;
using corax::testing::inSteps;
using corax::testing::ScriptedReadClock;

namespace {

// A read's wait far longer than any test runs: only bytes that come or the
// test's clock end it.
constexpr std::int32_t kLongWaitMs = 600000;

class GprsServer : public GprsFixture {
protected:
    // GPRSRead's and the live ticks' waits on a clock the test scripts
    // (reset() takes it away after the test).
    std::shared_ptr<ScriptedReadClock> scriptedClock()
    {
        auto clock = std::make_shared<ScriptedReadClock>();
        corax::gprs::Library::instance().setReadClock(clock);
        return clock;
    }
};

int pendingOn(int socket)
{
    int count = -1;
    ::ioctl(socket, FIONREAD, &count);
    return count;
}

// Waits until the server side of `socket` holds `count` unread bytes.
bool waitPending(int socket, int count)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (pendingOn(socket) < count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::mutex g_liveMutex;
std::vector<Bytes> g_live;
std::atomic<int> g_liveCalls{0};

void liveCallback(std::int32_t count, const std::uint8_t* data)
{
    std::lock_guard lock(g_liveMutex);
    g_live.emplace_back(data, data + count);
    ++g_liveCalls;
}

// A callback that takes its time, and whether it was running or called when
// the stop had returned.
std::atomic<bool> g_slowInside{false};
std::atomic<bool> g_stopReturned{false};
std::atomic<bool> g_calledAfterStop{false};

void slowLiveCallback(std::int32_t, const std::uint8_t*)
{
    if (g_stopReturned)
        g_calledAfterStop = true;
    g_slowInside = true;
    std::this_thread::sleep_for(150ms);
    g_slowInside = false;
}

// Waits until the server's end `socket` has seen the logger hang up.
bool waitHangUpArrived(int socket)
{
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, kPatienceMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Read waits that end once nothing more can come from `link` (the
// simulated logger counts what it took and sent).
std::shared_ptr<corax::testing::QuietReadClock> quietClockOn(const corax::sim::GprsLink& link)
{
    using corax::testing::QuietReadClock;
    auto clock = std::make_shared<QuietReadClock>([&link] {
        const auto traffic = link.traffic();
        return std::optional(QuietReadClock::PeerTraffic{traffic.taken, traffic.sent});
    });
    corax::gprs::Library::instance().setReadClock(clock);
    return clock;
}

// A logger that has called in: its raw peer and the socket the server reported.
struct CalledIn {
    std::unique_ptr<RawPeer> peer;
    std::int32_t socket = -1;
};

CalledIn callIn(GprsFixture&, std::uint16_t port, const std::string& name, std::size_t nth = 1)
{
    CalledIn c;
    c.peer = std::make_unique<RawPeer>(port);
    EXPECT_TRUE(c.peer->ok());
    c.peer->send(name);
    const auto report = StatusLog::instance().waitForSocket(nth);
    EXPECT_TRUE(report) << "no report for " << name;
    if (report)
        c.socket = report->status;
    return c;
}

Bytes frame(const Bytes& message)
{
    Bytes out{0xA5, 0x03, 0xA8};
    out.reserve(out.size() + message.size() + 1);  // GCC 12 at -O2 warns falsely about growing a 3-byte vector
    out.insert(out.end(), message.begin(), message.end());
    std::uint8_t sum = 0;
    for (const auto b : out)
        sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(sum);
    return out;
}

}  // namespace

TEST_F(GprsServer, ZeroOrNegativePortListensOn2001)
{
    constexpr std::uint16_t kDefault = GPRS_DEFAULT_PORT;
    for (const std::int32_t port : {0, -5}) {
        // Only when the default port is free on this machine: it is not ours to take.
        {
            UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kDefault);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                GTEST_SKIP() << "port 2001 is in use here";
        }
        EXPECT_NE(GPRSConnect(port), 0);
        EXPECT_EQ(corax::gprs::Library::instance().serverPort(), kDefault) << "port " << port;
        EXPECT_TRUE(accepting(kDefault));
        EXPECT_NE(GPRSDisconnect(0), 0);
        EXPECT_FALSE(accepting(kDefault)) << "the listening socket is closed on disconnect";
    }
}

TEST_F(GprsServer, ReportsEachLoggerWithTheFirst19CharactersOfItsFirstMessage)
{
    const auto port = startServer();
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    auto first = callIn(*this, port, thirty, 1);
    auto second = callIn(*this, port, "CORAX-7", 2);
    auto third = callIn(*this, port, std::string("NUL\0AFTER", 9), 3);

    const auto entries = log().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, thirty.substr(0, 19));
    EXPECT_EQ(entries[1].text, "CORAX-7");
    EXPECT_EQ(entries[2].text, "NUL") << "the message is taken as text";
    for (const auto& e : entries)
        EXPECT_GE(e.status, GPRS_FIRST_SOCKET) << "a socket always reads as 11 or more";
    EXPECT_NE(first.socket, second.socket);
    EXPECT_NE(second.socket, third.socket);
}

TEST_F(GprsServer, ALoggerThatCallsInReplacesThePreviousOneAndClosesItsSocket)
{
    const auto port = startServer();
    auto first = callIn(*this, port, "FIRST", 1);
    auto second = callIn(*this, port, "SECOND", 2);
    const Bytes ping{0x03, 0x40, 0x40};
    EXPECT_TRUE(closedByServerWithin(first.peer->fd())) << "the replaced logger's connection was closed";
    EXPECT_EQ(GPRSWrite(first.socket, 0, 0, ping.data(), 0), -1) << "its number is no longer ours";
    ASSERT_EQ(GPRSWrite(second.socket, 0, 0, ping.data(), 0), 7);
    EXPECT_EQ(second.peer->receive(7), frame(ping));
}

TEST_F(GprsServer, ALoggerThatHungUpIsClosedAtItsNextRead)
{
    const auto port = startServer();
    auto logger = callIn(*this, port, "LEAVING");
    logger.peer->close();
    std::array<std::uint8_t, 512> out{};
    EXPECT_EQ(GPRSRead(logger.socket, 0, kPatienceMs, 0, out.data(), 0), -1);
    EXPECT_EQ(::fcntl(logger.socket, F_GETFD), -1) << "the descriptor was closed";
}

TEST_F(GprsServer, EmptiesTheRecordWhenTheServerStarts)
{
    const auto port = startServer();
    ShowConnectedCoraxes(nullptr);  // ignored: the recorder stays registered
    auto logger = callIn(*this, port, "LOGGER-1");
    ConnectionStatusRecord* record = log().lastRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->text, "LOGGER-1");
    GPRSConnect(freePort());
    EXPECT_EQ(record->text[0], '\0');
    EXPECT_EQ(record->status, 0);
}

TEST_F(GprsServer, WriteFramesTheMessage)
{
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    // Bit 7 of the length byte is not part of the length: 5 bytes, 9 on the wire.
    const Bytes message{0x85, 0x50, 0x01, 0x02, 0x53, 0xEE, 0xEE};
    EXPECT_EQ(GPRSWrite(logger.socket, 0, 0, message.data(), 0), 9);
    EXPECT_EQ(logger.peer->receive(9), frame(Bytes(message.begin(), message.begin() + 5)));

    const Bytes live{0x04, 0xB0, 0x97, 0x47};
    EXPECT_EQ(GPRSWrite(logger.socket, 0, 0, live.data(), 0), 8);
    EXPECT_EQ(logger.peer->receive(8), (Bytes{0xA5, 0x03, 0xA8, 0x04, 0xB0, 0x97, 0x47, 0xE2}));

    const Bytes empty{0x00};
    EXPECT_EQ(GPRSWrite(logger.socket, 0, 0, empty.data(), 0), -1);
    EXPECT_EQ(GPRSWrite(logger.socket, 0, 0, nullptr, 0), -1);
}

TEST_F(GprsServer, ReadAssemblesAMessageFromItsPieces)
{
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    std::array<std::uint8_t, 512> out{};
    // The waits are long; the clock ends those meant to run out once all
    // the logger sent has come, and the logger's pieces go out while the
    // read waits for them.
    const auto clock = scriptedClock();

    clock->setScript(endWhenAllCame(0));
    EXPECT_EQ(GPRSRead(logger.socket, 0, kLongWaitMs, 0, out.data(), 0), 0) << "nothing within waitMs";

    // 06 ..: the first piece announces 6 bytes, the rest follows later.
    logger.peer->send(Bytes{0x06, 0x5C, 0x00});
    clock->setScript(inSteps({{3, [&](auto&, auto&) { logger.peer->send(Bytes{0x01, 0x02, 0x5F}); }}}));
    EXPECT_EQ(GPRSRead(logger.socket, 0, kLongWaitMs, 0, out.data(), 0), 6);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x06, 0x5C, 0x00, 0x01, 0x02, 0x5F}));

    // A message whose rest never comes: what came is returned after one quiet wait.
    logger.peer->send(Bytes{0x10, 0x01, 0x02});
    clock->setScript(endWhenAllCame(6 + 3));
    EXPECT_EQ(GPRSRead(logger.socket, 0, kLongWaitMs, 0, out.data(), 0), 3);

    // Bytes behind the announced length are not read in message mode when
    // they come separately.
    logger.peer->send(Bytes{0x84, 0x40, 0x40, 0x00});
    ASSERT_TRUE(waitPending(logger.socket, 4));
    EXPECT_EQ(GPRSRead(logger.socket, 0, 100, 0, out.data(), 0), 4) << "length from the low 7 bits";
}

TEST_F(GprsServer, BulkReadTakesRawBytesUpTo512)
{
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    std::array<std::uint8_t, 512> out{};

    Bytes block(300);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    block[0] = 0x02;  // a length byte would stop a message read; bulk mode does not look
    // The rest comes while the read waits; its wait then runs out (on the
    // clock) with nothing more to come.
    const auto clock = scriptedClock();
    logger.peer->send(Bytes(block.begin(), block.begin() + 100));
    clock->setScript(inSteps({
        {100, [&](auto&, auto&) { logger.peer->send(Bytes(block.begin() + 100, block.end())); }},
        {300, endTheWait},
    }));
    EXPECT_EQ(GPRSRead(logger.socket, 1, kLongWaitMs, 0, out.data(), 0), 300);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), block);

    // 512 is the limit: of 450 bytes and 450 more while reading, one read
    // takes exactly 512 and leaves the rest.
    logger.peer->send(Bytes(450, 0xAA));
    ASSERT_TRUE(waitPending(logger.socket, 450));
    clock->setScript(inSteps({{300 + 450, [&](auto&, auto&) { logger.peer->send(Bytes(450, 0xBB)); }}}));
    EXPECT_EQ(GPRSRead(logger.socket, 1, kLongWaitMs, 0, out.data(), 0), 512);
    EXPECT_EQ(out[449], 0xAA);
    EXPECT_EQ(out[450], 0xBB);
    ASSERT_TRUE(waitPending(logger.socket, 388));
    clock->setScript(endWhenAllCame(300 + 900));
    EXPECT_EQ(GPRSRead(logger.socket, 1, kLongWaitMs, 0, out.data(), 0), 388);
}

// ------------------------------------------------------------ the read clock

TEST_F(GprsServer, ReadClockIsToldWhatWentOverTheConnectionSinceTheCallIn)
{
    const auto clock = scriptedClock();
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");  // the first message is not the connection's
    const Bytes ping{0x03, 0x40, 0x40};
    const std::int32_t written = GPRSWrite(logger.socket, 0, 0, ping.data(), 0);
    ASSERT_EQ(written, 7);
    ASSERT_EQ(logger.peer->receive(7), frame(ping));
    // Half the reply is there when the read starts, the rest comes while it waits.
    logger.peer->send(Bytes{0x06, 0x5C, 0x00});
    ASSERT_TRUE(waitPending(logger.socket, 3));
    clock->setScript(inSteps({{0, [&](auto&, auto&) { logger.peer->send(Bytes{0x01, 0x02, 0x5F}); }}}));
    std::array<std::uint8_t, 512> out{};
    ASSERT_EQ(GPRSRead(logger.socket, 0, kLongWaitMs, 0, out.data(), 0), 6);
    const auto seen = clock->seen();
    ASSERT_FALSE(seen.empty());
    for (const auto& idle : seen) {
        EXPECT_EQ(idle.traffic.sent, static_cast<std::uint64_t>(written));
        EXPECT_EQ(idle.traffic.received, 3u);
    }

    // A live tick's request and answer count too: its wait for more is told
    // both, and ended by the clock while the live wait is long.
    setTimings([](auto& t) { t.liveWait = 600s; });
    {
        std::lock_guard lock(g_liveMutex);
        g_live.clear();
    }
    g_liveCalls = 0;
    const Bytes answer{0x0A, 0xB0, 1, 2, 3, 4, 5, 6, 7, 0x3F};
    clock->setScript(endWhenAllCame(6 + answer.size()));
    GPRS_Start_Live_Data(&liveCallback);
    const Bytes request = frame(Bytes{0x04, 0xB0, 0x97, 0x47});
    ASSERT_EQ(logger.peer->receive(request.size()), request);
    logger.peer->send(answer);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (g_liveCalls == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(GPRS_Stop_Live_Data(), 0);
    {
        std::lock_guard lock(g_liveMutex);
        ASSERT_FALSE(g_live.empty());
        EXPECT_EQ(g_live.front(), answer);
    }
    // The slice whose wait the clock ended (later ticks may have begun).
    const auto live = clock->seen();
    const auto ended = std::find_if(live.begin(), live.end(),
                                    [&](const auto& idle) { return idle.traffic.received >= 6 + answer.size(); });
    ASSERT_NE(ended, live.end());
    EXPECT_EQ(ended->traffic.sent, 7u + request.size());
    EXPECT_EQ(ended->traffic.received, 6u + answer.size());
}

TEST_F(GprsServer, BytesThatComeAfterSeveralIdleSlicesStillCompleteTheRead)
{
    const auto clock = scriptedClock();
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    const Bytes block(512, 0x5A);
    logger.peer->send(Bytes(block.begin(), block.begin() + 100));
    constexpr int kSlices = 5;
    clock->setScript([&](ScriptedReadClock&, const ScriptedReadClock::Idle& idle) {
        if (idle.number == kSlices)
            logger.peer->send(Bytes(block.begin() + 100, block.end()));
    });
    std::array<std::uint8_t, 512> out{};
    ASSERT_EQ(GPRSRead(logger.socket, 1, kLongWaitMs, 0, out.data(), 0), 512);
    EXPECT_EQ(Bytes(out.begin(), out.end()), block);
    EXPECT_GE(clock->idleCount(), kSlices);
}

TEST_F(GprsServer, ClockThatPassesTheDeadlineEndsTheReadAsItsTimeOut)
{
    const auto clock = scriptedClock();
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    constexpr int kSlices = 3;
    clock->setScript(endEachWaitAfter(kSlices));
    // waitMs is far longer than the test may run: only the clock ends it.
    std::array<std::uint8_t, 512> out{};
    EXPECT_EQ(GPRSRead(logger.socket, 0, kLongWaitMs, 0, out.data(), 0), 0) << "nothing came";
    EXPECT_EQ(clock->idleCount(), kSlices);

    logger.peer->send(Bytes{0x10, 0x01, 0x02});
    ASSERT_TRUE(waitPending(logger.socket, 3));
    EXPECT_EQ(GPRSRead(logger.socket, 0, kLongWaitMs, 0, out.data(), 0), 3) << "what came of the message";
    EXPECT_EQ(clock->idleCount(), 2 * kSlices);
}

TEST_F(GprsServer, MoreThan512PendingReturnsMinusOneWithoutReading)
{
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    std::array<std::uint8_t, 512> out{};
    logger.peer->send(Bytes(600, 0x11));
    ASSERT_TRUE(waitPending(logger.socket, 600));
    for (const std::uint8_t bulk : {0, 1})
        EXPECT_EQ(GPRSRead(logger.socket, bulk, 1000, 0, out.data(), 0), -1);
    EXPECT_EQ(pendingOn(logger.socket), 600) << "nothing was read";
}

TEST_F(GprsServer, ReadOfAClosedPeerIsAnError)
{
    const auto port = startServer();
    auto logger = callIn(*this, port, "LOGGER");
    std::array<std::uint8_t, 512> out{};
    logger.peer->close();
    EXPECT_EQ(GPRSRead(logger.socket, 0, kPatienceMs, 0, out.data(), 0), -1);
    EXPECT_EQ(GPRSRead(logger.socket, 0, kPatienceMs, 0, nullptr, 0), -1);
}

TEST_F(GprsServer, LivenessProbe)
{
    const auto port = startServer();
    std::array<std::uint8_t, 512> out{};
    {
        auto quiet = callIn(*this, port, "QUIET", 1);
        EXPECT_EQ(GPRSSetInterface(quiet.socket), 1);
        EXPECT_EQ(GPRSSetInterface(quiet.socket), 1) << "the probe only peeks";
    }
    {
        auto talking = callIn(*this, port, "TALKING", 2);
        talking.peer->send(Bytes{0x01});
        ASSERT_TRUE(waitPending(talking.socket, 1));
        EXPECT_EQ(GPRSSetInterface(talking.socket), 0) << "data pending counts as not idle";
        EXPECT_EQ(GPRSSetInterface(talking.socket), 0) << "closed now: the number is no longer ours";
        EXPECT_EQ(GPRSRead(talking.socket, 0, 10, 0, out.data(), 0), -1);
        EXPECT_TRUE(closedByServerWithin(talking.peer->fd())) << "the server closed the connection";
    }
    {
        auto gone = callIn(*this, port, "GONE", 3);
        gone.peer->close();
        ASSERT_TRUE(waitHangUpArrived(gone.socket));
        EXPECT_EQ(GPRSSetInterface(gone.socket), 0) << "the logger hung up";
        EXPECT_EQ(GPRSSetInterface(gone.socket), 0);
        EXPECT_EQ(GPRSRead(gone.socket, 0, 10, 0, out.data(), 0), -1);
    }
}

TEST_F(GprsServer, NumbersThatAreNotAcceptedSocketsAreNeverTouched)
{
    startServer();
    std::array<std::uint8_t, 512> out{};
    const Bytes ping{0x03, 0x40, 0x40};
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    for (const int number : {-1, 0, 1, 2, readEnd.get(), writeEnd.get(), 12345}) {
        EXPECT_EQ(GPRSSetInterface(number), 0);
        EXPECT_EQ(GPRSRead(number, 0, 10, 0, out.data(), 0), -1);
        EXPECT_EQ(GPRSWrite(number, 0, 0, ping.data(), 0), -1);
    }
    EXPECT_NE(::fcntl(readEnd.get(), F_GETFD), -1) << "the host's descriptors stay open";
    EXPECT_NE(::fcntl(2, F_GETFD), -1);
}

TEST_F(GprsServer, APeerThatNeverSpeaksDoesNotBlockTheServer)
{
    // A window far longer than the test: the logger gets in while the
    // silent peer still waits, not after its window ran out.
    setTimings([](auto& t) { t.firstMessage = 600s; });
    auto port = startServer();
    RawPeer silent(port);
    RawPeer quitter(port);
    quitter.close();  // connects and leaves without a word
    auto logger = callIn(*this, port, "AFTER");
    EXPECT_EQ(log().entries().size(), 1u) << "only the logger that spoke is reported";
    EXPECT_EQ(log().entries()[0].text, "AFTER");

    // With a short window the silent peer is closed once it has run out
    // (no logger here has to say its first message within it).
    setTimings([](auto& t) { t.firstMessage = 200ms; });
    port = startServer();
    RawPeer late(port);
    ASSERT_TRUE(late.ok());
    EXPECT_TRUE(closedByServerWithin(late.fd())) << "the silent peer was closed";
    EXPECT_EQ(log().entries().size(), 1u);
}

namespace {

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// True when the server has closed the connection.
bool closedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    std::uint8_t byte = 0;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

TEST_F(GprsServer, PeersThatSayOneByteAndLeaveLeaveNoDescriptorBehind)
{
    const auto port = startServer();
    const std::size_t before = openDescriptors();
    constexpr std::size_t kPeers = 1000;
    for (std::size_t i = 0; i < kPeers; ++i) {
        RawPeer peer(port);
        ASSERT_TRUE(peer.ok());
        peer.send(Bytes{0x01});
    }
    ASSERT_TRUE(log().waitForSocket(kPeers));
    auto logger = callIn(*this, port, "REAL-LOGGER", kPeers + 1);
    ASSERT_GE(logger.socket, GPRS_FIRST_SOCKET);
    EXPECT_EQ(log().entries().back().text, "REAL-LOGGER");
    // The logger's two ends (ours and the server's) and nothing else.
    EXPECT_LE(openDescriptors(), before + 2);
    const Bytes ping{0x03, 0x40, 0x40};
    ASSERT_EQ(GPRSWrite(logger.socket, 0, 0, ping.data(), 0), 7);
    EXPECT_EQ(logger.peer->receive(7), frame(ping));
}

struct SilentCrowd {
    const char* what;
    bool ownAddresses;  // each silent peer from its own loopback address
    std::size_t kept;   // silent peers the server keeps waiting
};

class SilentPeers : public GprsFixture, public testing::WithParamInterface<SilentCrowd> {};

INSTANTIATE_TEST_SUITE_P(Crowds, SilentPeers,
                         testing::Values(SilentCrowd{"OneAddress", false, corax::gprs::kMaxPendingPerAddress},
                                         SilentCrowd{"ManyAddresses", true, corax::gprs::kMaxPending}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(SilentPeers, CannotKeepALoggerOut)
{
    // Far longer than any wait below: only making room lets the logger in.
    setTimings([](auto& t) { t.firstMessage = 600s; });
    const auto port = startServer();
    constexpr std::size_t kSilent = 100;
    std::vector<UniqueFd> silent;
    for (std::size_t i = 0; i < kSilent; ++i) {
        const std::string source = GetParam().ownAddresses ? "127.0.1." + std::to_string(i + 1) : "127.0.0.1";
        silent.push_back(connectFrom(source.c_str(), port, false));
        ASSERT_TRUE(silent.back()) << source;
    }
    // The oldest silent peers make room for the newer ones.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    std::vector<bool> closed(kSilent, false);
    std::size_t closedCount = 0;
    while (closedCount < kSilent - GetParam().kept && std::chrono::steady_clock::now() < until) {
        for (std::size_t i = 0; i < kSilent; ++i)
            if (!closed[i] && closedByServer(silent[i].get())) {
                closed[i] = true;
                ++closedCount;
            }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(closedCount, kSilent - GetParam().kept);

    auto logger = callIn(*this, port, "AFTER-THE-CROWD");
    ASSERT_GE(logger.socket, GPRS_FIRST_SOCKET);
    EXPECT_EQ(log().entries().size(), 1u) << "no silent peer is ever reported";
}

TEST_F(GprsServer, DisconnectClosesTheListeningSocketAndEndsTheThread)
{
    EXPECT_EQ(GPRSDisconnect(0), 0) << "no server started yet";
    const auto port = startServer();
    RawPeer waiting(port);  // the accepting thread now waits for this peer's first message
    ASSERT_TRUE(waiting.ok());
    EXPECT_NE(GPRSDisconnect(0), 0);
    EXPECT_FALSE(accepting(port));
    EXPECT_NE(GPRSDisconnect(0), 0) << "a second disconnect is harmless";

    // The port can be taken again at once.
    EXPECT_NE(GPRSConnect(port), 0);
    EXPECT_TRUE(accepting(port));
}

TEST_F(GprsServer, ConnectAgainReplacesTheServer)
{
    const auto first = startServer();
    const auto second = startServer();
    EXPECT_FALSE(accepting(first));
    auto logger = callIn(*this, second, "LOGGER");
    EXPECT_GE(logger.socket, GPRS_FIRST_SOCKET);
}

TEST_F(GprsServer, CallbackMayDisconnectTheServer)
{
    const auto port = startServer();
    log().onReport = [](std::int32_t status) {
        if (status >= GPRS_FIRST_SOCKET)
            GPRSDisconnect(0);  // on the accepting thread itself
    };
    auto logger = callIn(*this, port, "LOGGER");
    // The report is seen before the callback's disconnect has run.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (accepting(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(accepting(port));
    EXPECT_EQ(GPRSWrite(logger.socket, 0, 0, std::array<std::uint8_t, 3>{0x03, 0x40, 0x40}.data(), 0), 7)
        << "the accepted socket stays open";
}

TEST_F(GprsServer, SendCallBackPointerStoresAnyNonNullPointer)
{
    int anything = 0;
    EXPECT_EQ(SendCallBackPointer_1(nullptr), 0);
    EXPECT_EQ(SendCallBackPointer_1(&anything), 1);
}

// ------------------------------------------------ with the simulated logger


TEST_F(GprsServer, ExchangeWithTheSimulatedLogger)
{
    const auto port = startServer();
    corax::sim::LoggerCore core("SIM-LOGGER");
    corax::sim::Behaviour behaviour;
    behaviour.splitReplies = 3;  // every reply arrives in three segments
    core.setBehaviour(behaviour);
    core.registerHandler(0x5C, [](std::span<const std::uint8_t>) {
        Bytes file(400);
        for (std::size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<std::uint8_t>(i * 7);
        return file;  // raw file data, read in bulk mode
    });
    corax::sim::GprsLink link(core, "127.0.0.1", port);
    ASSERT_TRUE(link.waitConnected(kPatience));
    const auto report = log().waitForSocket();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text, "SIM-LOGGER");
    const std::int32_t socket = report->status;
    // Long waits for the segments, however late they come; the bulk read's
    // last wait ends once the logger has sent all its answer.
    const auto clock = quietClockOn(link);

    std::array<std::uint8_t, 512> out{};
    const Bytes ping{0x03, 0x40, 0x40};
    ASSERT_EQ(GPRSWrite(socket, 0, 0, ping.data(), 0), 7);
    ASSERT_EQ(GPRSRead(socket, 0, kLongWaitMs, 0, out.data(), 0), 4);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x04, 0x40, 0x40, 0x00}));

    const Bytes request{0x04, 0x5C, 0x01, 0x5D};
    ASSERT_EQ(GPRSWrite(socket, 0, 0, request.data(), 0), 8);
    ASSERT_EQ(GPRSRead(socket, 1, kLongWaitMs, 0, out.data(), 0), 400);
    EXPECT_EQ(clock->endedEarly(), 1);
    EXPECT_EQ(out[399], static_cast<std::uint8_t>(399 * 7));
    ASSERT_EQ(core.received().size(), 2u);
    EXPECT_EQ(core.received()[1].bytes, request) << "the logger got the bare message";
}

TEST_F(GprsServer, LiveDataOnTheLastLoggerThatCalledIn)
{
    {
        std::lock_guard lock(g_liveMutex);
        g_live.clear();
    }
    g_liveCalls = 0;
    GPRS_Start_Live_Data(&liveCallback);  // no logger yet: nothing starts
    EXPECT_EQ(GPRS_Stop_Live_Data(), 0);

    const auto port = startServer();
    corax::sim::LoggerCore older("OLDER"), core("LIVE");
    const Bytes answer{0x0A, 0xB0, 1, 2, 3, 4, 5, 6, 7, 0x3F};
    core.registerHandler(0xB0, [&](std::span<const std::uint8_t> message) {
        EXPECT_EQ(Bytes(message.begin(), message.end()), (Bytes{0x04, 0xB0, 0x97, 0x47}));
        return answer;
    });
    corax::sim::GprsLink first(older, "127.0.0.1", port);
    ASSERT_TRUE(log().waitForSocket(1));
    corax::sim::GprsLink second(core, "127.0.0.1", port);
    ASSERT_TRUE(log().waitForSocket(2));
    // Each tick waits as long as its answer takes, and ends once the logger
    // has sent all of it: an answer never spills into the next tick.
    setTimings([](auto& t) { t.liveWait = 600s; });
    quietClockOn(second);

    GPRS_Start_Live_Data(&liveCallback);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (g_liveCalls < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(GPRS_Stop_Live_Data(), 0);
    const int callsAtStop = g_liveCalls;
    ASSERT_GE(callsAtStop, 3);
    {
        std::lock_guard lock(g_liveMutex);
        for (const auto& data : g_live)
            EXPECT_EQ(data, answer);
    }
    EXPECT_TRUE(older.received().empty()) << "live data goes to the last logger only";
    std::this_thread::sleep_for(100ms);  // several periods: no tick may call after the stop
    EXPECT_EQ(g_liveCalls, callsAtStop);
    EXPECT_EQ(GPRS_Stop_Live_Data(), 0);
}

TEST_F(GprsServer, LiveStopWaitsForTheRunningCallback)
{
    g_slowInside = false;
    g_stopReturned = false;
    g_calledAfterStop = false;
    const auto port = startServer();
    auto logger = callIn(*this, port, "LIVE");
    GPRS_Start_Live_Data(&slowLiveCallback);
    const Bytes request = frame(Bytes{0x04, 0xB0, 0x97, 0x47});
    ASSERT_EQ(logger.peer->receive(request.size()), request);
    logger.peer->send(Bytes{0x0A, 0xB0, 1, 2, 3, 4, 5, 6, 7, 0x3F});
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!g_slowInside && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(g_slowInside);
    EXPECT_NE(GPRS_Stop_Live_Data(), 0);
    g_stopReturned = true;
    EXPECT_FALSE(g_slowInside) << "the stop returned while the callback ran";
    std::this_thread::sleep_for(100ms);  // several periods: no tick may call after the stop
    EXPECT_FALSE(g_calledAfterStop);
}

TEST_F(GprsServer, LiveTicksHandOverAtMost504Bytes)
{
    {
        std::lock_guard lock(g_liveMutex);
        g_live.clear();
    }
    g_liveCalls = 0;
    const auto port = startServer();
    auto logger = callIn(*this, port, "LIVE");
    GPRS_Start_Live_Data(&liveCallback);
    const Bytes request = frame(Bytes{0x04, 0xB0, 0x97, 0x47});
    ASSERT_EQ(logger.peer->receive(request.size()), request);
    // An answer far longer than one tick may hand over, in one piece.
    Bytes answer(1200);
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i);
    logger.peer->send(answer);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    std::size_t total = 0;
    while (total < answer.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(g_liveMutex);
        total = 0;
        for (const auto& data : g_live)
            total += data.size();
    }
    GPRS_Stop_Live_Data();
    std::lock_guard lock(g_liveMutex);
    Bytes joined;
    for (const auto& data : g_live) {
        EXPECT_LE(data.size(), 504u);
        joined.insert(joined.end(), data.begin(), data.end());
    }
    EXPECT_EQ(joined, answer) << "the rest goes to the following ticks, nothing is lost";
}

// ---------------------------------------------------- unloading the library

#ifdef GPRS_LIBRARY_PATH
TEST(GprsUnload, UnloadWhileTheAcceptingThreadWaits)
{
    void* handle = ::dlopen(GPRS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const auto connect = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(handle, "GPRSConnect"));
    ASSERT_NE(connect, nullptr);
    // The library binds to all addresses here; the test only talks over loopback.
    const auto port = freePort();
    connect(port);
    ASSERT_TRUE(accepting(port));
    RawPeer silent(port);  // the thread is now waiting for its first message
    EXPECT_EQ(::dlclose(handle), 0);
    EXPECT_FALSE(accepting(port)) << "unloading closed the listening socket";
}

TEST(GprsUnload, ProcessExitsWhileTheAcceptingThreadWaits)
{
    const std::string command =
        std::string(GPRS_EXIT_PROBE) + " " + GPRS_LIBRARY_PATH + " " + std::to_string(freePort());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the process crashed on exit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
