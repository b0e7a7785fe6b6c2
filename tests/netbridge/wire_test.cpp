// netbridge's exports against a scripted peer on loopback: exactly what goes
// on the wire and how replies are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "bridge.hpp"
#include "common/scripted_read_clock.hpp"
#include "netbridge.h"
#include "protocol/netframe.hpp"
#include "library_session.hpp"
#include "read_clock_seam.hpp"
#include "test_peer.hpp"

using namespace corax::net;
using namespace corax::net::testing;
using namespace std::chrono_literals;
using corax::testing::endEachWaitAfter;
using corax::testing::endWhenAllCame;
using corax::testing::inSteps;
using corax::testing::PeerStep;
using corax::testing::ScriptedReadClock;

namespace {

// Wraps a message as the library frames it on the wire: three fixed header bytes, the message,
// then one byte holding the low eight bits of the sum of every byte before it. A 3-byte ping gives
// a 7-byte frame, which is why TCPWrite of the ping returns 7. For {0x03, 0x40, 0x40} the sum is
// 165 + 3 + 168 + 3 + 64 + 64 = 467, so the last byte is 467 mod 256 = 211.
Bytes framed(const Bytes& message)
{
    Bytes frame{0xA5, 0x03, 0xA8};
    frame.insert(frame.end(), message.begin(), message.end());
    // The sum starts from 0u, so it runs in unsigned int and cannot overflow for these sizes; only
    // the cast drops it to its low byte.
    frame.push_back(static_cast<std::uint8_t>(std::accumulate(frame.begin(), frame.end(), 0u)));
    return frame;
}

// Bytes step by 7 and wrap at 256, so a shifted, dropped or repeated byte in a read shows as a
// mismatch. For example, pattern(3, 0x14) is 0x14, 0x1B, 0x22.
Bytes pattern(std::size_t count, std::uint8_t first)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
}

// Everything the callbacks of one test saw; the callbacks are plain C
// functions, so this is process-wide.
struct Calls {
    // Guards the three vectors and streamStopAfter, because the C callbacks run on the library's
    // threads while the test reads these fields.
    std::mutex mutex;
    // Only onLive and onStream notify it; discovery records are checked after TCPDiscovery has
    // returned, so they need no wake-up.
    std::condition_variable changed;
    std::vector<Bytes> live;
    std::vector<std::pair<std::int32_t, Bytes>> stream;
    std::vector<DiscoveryRecord> discovered;
    std::size_t streamStopAfter = 0;  // answer 0 once this many data bytes have come

    // SetUp calls this, so each test starts with empty records and a stream callback that stops at
    // its first call unless the test raises streamStopAfter.
    void reset()
    {
        std::lock_guard lock(mutex);
        live.clear();
        stream.clear();
        discovered.clear();
        streamStopAfter = 0;
    }
    template <typename Predicate>
    bool waitFor(Predicate done)
    {
        std::unique_lock lock(mutex);
        // Returns false if done still fails after kPeerWait. The predicate runs under the mutex,
        // so it may read the vectors directly.
        return changed.wait_for(lock, kPeerWait, done);
    }
};
Calls calls;

void onLive(std::int32_t count, const std::uint8_t* data)
{
    std::lock_guard lock(calls.mutex);
    // Copies the count bytes into a record of its own rather than keeping the library's pointer.
    calls.live.emplace_back(data, data + count);
    calls.changed.notify_all();
}

// Records the call, then sums the counts of every call so far, this one included, and answers 0
// (stop) once the sum reaches streamStopAfter, else 1. With a limit of 3000 and 1000-byte calls,
// the third call brings the sum to 3000 and returns 0. With a limit of 0, the first call already
// returns 0.
std::uint8_t onStream(std::int32_t count, const std::uint8_t* data)
{
    std::lock_guard lock(calls.mutex);
    calls.stream.emplace_back(count, Bytes(data, data + count));
    calls.changed.notify_all();
    std::size_t total = 0;
    for (const auto& call : calls.stream)
        total += static_cast<std::size_t>(call.first);
    return total >= calls.streamStopAfter ? 0 : 1;
}

void onDiscovered(DiscoveryRecord record)
{
    std::lock_guard lock(calls.mutex);
    calls.discovered.push_back(record);
}

// Drops every record; DiscoveryCallbackMayBeReplaced installs it to show that records then no
// longer reach calls.discovered.
void onDiscoveredElsewhere(DiscoveryRecord) {}

class NetbridgeWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.reset();
        // TCPRead's waits are long and on the test's clock: bytes on their
        // way get all the time a loaded machine needs, and a wait that is
        // meant to run out is ended by the clock once nothing more comes.
        setReadWait(kPeerWait);
        // Hands the library this fixture's scripted clock, so each test's script, not real time,
        // decides when a read's wait ends.
        setReadClockForTesting(clock_);
    }
    // Removes the clock, so no read after this test runs a script whose lambdas refer to this
    // test's connections.
    void TearDown() override { setReadClockForTesting(nullptr); }

    // Copies all timings, changes only readWait and writes them back, so every other timing keeps
    // its value.
    static void setReadWait(std::chrono::milliseconds wait)
    {
        auto timings = bridge().timings();
        timings.readWait = wait;
        bridge().setTimings(timings);
    }

    // Built with onDiscovered, which therefore receives discovery records unless a test replaces
    // it through TCPSendCallBackInfo.
    LibrarySession session_{onDiscovered};
    // Installed in SetUp; tests set its script before the read it is meant to steer.
    std::shared_ptr<ScriptedReadClock> clock_ = std::make_shared<ScriptedReadClock>();
    // Plays the relay for one join and returns the server's side.
    PeerConnection join(std::string_view reply = "200 CONNECTED CORAX-1\r\n")
    {
        // The relay runs on its own thread because TCPConnect below blocks until it has read the
        // reply. The lambda holds reply by reference, which holds because server.get() waits for
        // the thread before join returns; get also rethrows any failure from that thread.
        auto server = std::async(std::launch::async, [&] {
            auto connection = listener_.accept();
            EXPECT_EQ(connection.readLine(), "CONNECT CORAX-1");
            connection.send(reply);
            return connection;
        });
        // Only the result is kept: callers check joined_ themselves, because refused joins are
        // tested with this same helper.
        joined_ = TCPConnect("CORAX-1", listener_.port(), "127.0.0.1", "", 0);
        return server.get();
    }

    PeerListener listener_;
    // 1 after an accepted join, 0 after a refused one.
    std::uint8_t joined_ = 0;
};

// --- joining ---------------------------------------------------------------

struct JoinCase {
    const char* reply;
    std::uint8_t joined;
};

class JoinReply : public NetbridgeWire, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinReply, FirstThreeCharactersDecide)
{
    auto server = join(GetParam().reply);
    // "2000" joins and "20" does not, so exactly a "200" in the first three characters counts,
    // whatever follows.
    EXPECT_EQ(joined_, GetParam().joined);
    const std::array<std::uint8_t, 3> ping{0x03, 0x40, 0x40};
    // A framed 3-byte ping is 7 bytes, so 7 shows the connection is usable. After a refusal the
    // client has already closed its socket, so the write returns -1.
    if (GetParam().joined) {
        EXPECT_EQ(TCPWrite(2, 3, ping.data(), 4095), 7);
    } else {
        EXPECT_TRUE(server.closedByClient());
        EXPECT_EQ(TCPWrite(2, 3, ping.data(), 4095), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, JoinReply,
                         ::testing::Values(JoinCase{"200 CONNECTED CORAX-1\r\n", 1}, JoinCase{"2000", 1},
                                           JoinCase{"404 UNKNOWN LOGGER CORAX-1\r\n", 0},
                                           JoinCase{"409 LOGGER BUSY CORAX-1\r\n", 0}, JoinCase{"20", 0}));

// The peer reads the join line and closes, so TCPConnect meets end of stream instead of a reply
// and returns 0.
TEST_F(NetbridgeWire, JoinFailsWhenTheServerClosesWithoutReply)
{
    auto server = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        connection.readLine();
        connection.close();
    });
    EXPECT_EQ(TCPConnect("CORAX-1", listener_.port(), "127.0.0.1", "", 0), 0);
    server.get();
}

TEST_F(NetbridgeWire, JoinFailsWithoutAServer)
{
    // A port just released by its listener, so nothing accepts on it when the join is tried.
    std::uint16_t unused = 0;
    {
        PeerListener gone;
        unused = gone.port();
    }
    // Nothing listens on unused, so the connection itself is refused.
    EXPECT_EQ(TCPConnect("CORAX-1", unused, "127.0.0.1", "", 0), 0);
    EXPECT_EQ(TCPConnect("CORAX-1", listener_.port(), "localhost", "", 0), 0);  // no name lookup
    // Port 0, and then null name, address and proxy address, each return 0 instead of joining.
    EXPECT_EQ(TCPConnect("CORAX-1", 0, "127.0.0.1", "", 0), 0);
    EXPECT_EQ(TCPConnect(nullptr, listener_.port(), nullptr, nullptr, 0), 0);
}

TEST_F(NetbridgeWire, ProxyPortZeroConnectsDirectlyWhateverTheProxyAddress)
{
    auto server = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        EXPECT_EQ(connection.readLine(), "CONNECT CORAX-1");
        connection.send("200 CONNECTED CORAX-1\r\n");
        return connection;
    });
    // The proxy address is never dialed: with proxy port 0 the connection goes straight to
    // listener_, whose first line is the join line.
    EXPECT_EQ(TCPConnect("CORAX-1", listener_.port(), "127.0.0.1", "192.0.2.1", 0), 1);
    server.get();
}

TEST_F(NetbridgeWire, JoinThroughAProxySendsTheTunnelRequestFirst)
{
    // listener_ plays the proxy. It first gets the tunnel request and a blank line, and after its
    // 200 the join line travels over the same connection. Port 4000 appears only inside the tunnel
    // request and is never dialed.
    auto proxy = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        EXPECT_EQ(connection.readLine(), "CONNECT 127.0.0.1:4000 HTTP/1.0");
        EXPECT_EQ(connection.readLine(), "");
        connection.send("HTTP/1.0 200 Connection established\r\n\r\n");
        EXPECT_EQ(connection.readLine(), "CONNECT CORAX-1");
        connection.send("200 CONNECTED CORAX-1\r\n");
        return connection;
    });
    EXPECT_EQ(TCPConnect("CORAX-1", 4000, "127.0.0.1", "127.0.0.1", listener_.port()), 1);
    proxy.get();
}

TEST_F(NetbridgeWire, ProxyReplyIsNotExamined)
{
    // A proxy that refuses the tunnel and leaves the connection open: the
    // join then fails only for want of the server's "200".
    auto proxy = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        connection.readLine();
        connection.readLine();
        connection.send("HTTP/1.0 403 Forbidden\r\n\r\n");
        // The join line still comes after the 403, which shows the proxy's answer was not read as
        // a refusal.
        EXPECT_EQ(connection.readLine(), "CONNECT CORAX-1");
        connection.send("HTTP/1.0 400 Bad Request\r\n\r\n");
        return connection;
    });
    // The join fails because the server reply starts with "HTT", not "200".
    EXPECT_EQ(TCPConnect("CORAX-1", 4000, "127.0.0.1", "127.0.0.1", listener_.port()), 0);
    proxy.get();
}

TEST_F(NetbridgeWire, LineBreaksInTheNameOrTunnelAddressAreRefusedBeforeConnecting)
{
    struct Case {
        const char* name;
        const char* serverAddress;
        bool viaProxy;
    };
    // Each case puts a CR, LF, control byte or tab into the name or, through the proxy, into the
    // tunnel address. The fifth would end the tunnel request early and begin another line.
    const Case cases[] = {
        {"CORAX-1\r\nLIST", "127.0.0.1", false},
        {"CORAX-1\n", "127.0.0.1", false},
        {"CORAX\x01", "127.0.0.1", false},
        {"CORAX-1\r\nLIST", "127.0.0.1", true},
        {"CORAX-1", "127.0.0.1 HTTP/1.0\r\nHost: x\r\n\r\nCONNECT 10.0.0.1", true},
        {"CORAX-1", "127.0.0.1\t", true},
    };
    for (const auto& c : cases) {
        const std::uint16_t port = listener_.port();
        const auto joined = c.viaProxy ? TCPConnect(c.name, 4000, c.serverAddress, "127.0.0.1", port)
                                       : TCPConnect(c.name, port, c.serverAddress, "", 0);
        // The case is printed on failure, since all six run in one test body.
        EXPECT_EQ(joined, 0) << c.name << " " << c.serverAddress;
        // Nothing reached the server or the proxy.
        EXPECT_FALSE(listener_.accept(50ms).valid()) << c.name << " " << c.serverAddress;
    }
}

// --- writing ---------------------------------------------------------------

TEST_F(NetbridgeWire, WritesOneNetworkFrameOfTheAnnouncedLength)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // The length byte 0x85 announces 5 bytes (bit 7 ignored); the byte after
    // them must not be sent.
    const Bytes message{0x85, 0x01, 0x02, 0x03, 0x04, 0xEE};
    // 0x85 with bit 7 cleared is 5, and that count includes the length byte itself. The message is
    // therefore 0x85 01 02 03 04, and the frame is 3 + 5 + 1 = 9 bytes.
    EXPECT_EQ(TCPWrite(2, 5, message.data(), 20047), 9);
    EXPECT_EQ(server.read(9), framed({0x85, 0x01, 0x02, 0x03, 0x04}));
    // The 4-byte kLiveDataRequest framed gives exactly the 8 bytes the live-data ticks send in
    // later tests.
    EXPECT_EQ(TCPWrite(2, 4, corax::protocol::kLiveDataRequest.data(), 20047), 8);
    EXPECT_EQ(server.read(8), (Bytes{0xA5, 0x03, 0xA8, 0x04, 0xB0, 0x97, 0x47, 0xE2}));
    // Nothing follows the two frames; in particular, the 0xEE after the first message is not sent.
    EXPECT_TRUE(server.read(1, 200ms).empty());
}

TEST_F(NetbridgeWire, WriteFailures)
{
    const Bytes ping{0x03, 0x40, 0x40};
    // Before any join, a write fails instead of queuing.
    EXPECT_EQ(TCPWrite(2, 3, ping.data(), 4095), -1);  // no connection
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // 0x80 announces 0 bytes once bit 7 is dropped; a zero-length write is refused whether data
    // points somewhere or is null.
    const Bytes empty{0x80};
    EXPECT_EQ(TCPWrite(2, 0, empty.data(), 4095), -1);
    EXPECT_EQ(TCPWrite(2, 0, nullptr, 4095), -1);
}

TEST_F(NetbridgeWire, WriteSendsNothingWhenTheSocketDoesNotTakeTheFrame)
{
    PeerListener slowReader(4096);
    auto server = std::async(std::launch::async, [&] {
        auto connection = slowReader.accept();
        connection.readLine();
        connection.send("200 CONNECTED CORAX-1\r\n");
        return connection;
    });
    ASSERT_EQ(TCPConnect("CORAX-1", slowReader.port(), "127.0.0.1", "", 0), 1);
    auto peer = server.get();
    // The peer reads nothing until the send buffer is full.
    const Bytes message = [] {
        Bytes bytes = pattern(127, 0);
        bytes[0] = 127;
        return bytes;
    }();
    std::size_t sent = 0;
    std::int32_t result = 0;
    // Writes until one returns something other than 131. The cap of 100000 frames keeps a socket
    // that never fills from looping forever.
    while (sent < 100000 && (result = TCPWrite(2, 127, message.data(), 20047)) == 131)
        ++sent;
    // The write that does not fit reports -1, not a partial count.
    ASSERT_EQ(result, -1);
    // Every frame that was reported sent arrives whole, and nothing else:
    // after them comes the end of the connection.
    const Bytes frame = framed(message);
    const Bytes all = peer.read(sent * frame.size());
    ASSERT_EQ(all.size(), sent * frame.size());
    // Each reported frame must arrive whole and in order at its own multiple of 131.
    for (std::size_t i = 0; i < sent; ++i)
        ASSERT_TRUE(
            std::equal(frame.begin(), frame.end(), all.begin() + static_cast<std::ptrdiff_t>(i * frame.size())));
    // After the disconnect the peer sees end of stream straight after the whole frames, so no part
    // of the refused frame went out.
    TCPDisconnect();
    EXPECT_TRUE(peer.read(1).empty());
}

TEST_F(NetbridgeWire, WriteDiscardsStaleInputFirst)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    server.send("stale bytes");
    // waitUnread makes sure all 11 bytes sit unread on the client's socket before TCPWrite; bytes
    // arriving later could be read as part of the reply.
    ASSERT_TRUE(waitUnread(server.clientEnd(), 11));  // they have arrived before the write
    const Bytes request{0x03, 0xDC, 0xDC};
    ASSERT_EQ(TCPWrite(2, 3, request.data(), 20047), 7);
    EXPECT_EQ(server.read(7), framed(request));
    const Bytes reply{0x05, 0xDC, 0x01, 0x02, 0xE0};
    server.send(reply);
    std::array<std::uint8_t, 512> out{};
    // Exactly the 5 reply bytes come back, none of "stale bytes", so the write dropped them first.
    ASSERT_EQ(TCPRead(0, 5000, 512, out.data(), 20239), 5);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), out.begin()));
}

// --- reading ---------------------------------------------------------------

TEST_F(NetbridgeWire, MessageIsAssembledFromPieces)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    const Bytes message = [] {
        Bytes bytes = pattern(10, 1);
        bytes[0] = 0x8A;  // length 10, bit 7 ignored
        return bytes;
    }();
    // Each piece goes out once the read waits for it.
    server.send(Bytes(message.begin(), message.begin() + 3));
    // Steps are keyed by how many bytes have come: at 3 the next 4 are sent, at 7 the last 3, each
    // while the read waits.
    clock_->setScript(inSteps({
        {3, [&](auto&, auto&) { server.send(Bytes(message.begin() + 3, message.begin() + 7)); }},
        {7, [&](auto&, auto&) { server.send(Bytes(message.begin() + 7, message.end())); }},
    }));
    std::array<std::uint8_t, 512> out{};
    // The expected length is 20, but 0x8A announces 10, so the read returns as soon as all 10 have
    // come.
    EXPECT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), 10);
    EXPECT_TRUE(std::equal(message.begin(), message.end(), out.begin()));
}

TEST_F(NetbridgeWire, MessageReadReturnsWhatCameWhenTheRestStaysAway)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    server.send(Bytes{0x0A, 0x01, 0x02, 0x03, 0x04});
    // 0x0A announces 10 but only 5 ever come; the script ends the wait once those 5 are in, and
    // the read returns them.
    clock_->setScript(endWhenAllCame(5));  // the rest never comes: the wait runs out
    std::array<std::uint8_t, 512> out{};
    EXPECT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), 5);
}

TEST_F(NetbridgeWire, MessageReadReturnsEverythingHeldUnchanged)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // A data reply and a status reply in one piece: nothing is cut or unwrapped.
    const Bytes both{0x05, 0xDC, 0x01, 0x02, 0xE0, 0x04, 0x40, 0x40, 0x00};
    server.send(both);
    std::array<std::uint8_t, 512> out{};
    // The first byte announces 5, yet all 9 held bytes come back, unsplit.
    ASSERT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), 9);
    EXPECT_TRUE(std::equal(both.begin(), both.end(), out.begin()));
}

TEST_F(NetbridgeWire, FirstReceiveOf512OrMoreReturns4AndLeavesOutUntouched)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    server.send(pattern(600, 5));
    std::array<std::uint8_t, 4096> out;
    out.fill(0xEE);
    // The read returns 4 and writes nothing into out: every one of the 4096 bytes keeps its 0xEE.
    EXPECT_EQ(TCPRead(0, 5000, 512, out.data(), 20239), 4);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));

    // Bulk mode has no such rule: it takes the block.
    const Bytes ping{0x03, 0x40, 0x40};
    // The write drops what is still unread of the 600 bytes, so the bulk read below sees only the
    // new block.
    ASSERT_EQ(TCPWrite(2, 3, ping.data(), 4095), 7);  // drains the rest
    server.read(7);
    const Bytes block = pattern(600, 8);
    server.send(block);
    // In mode 1 with an expected length of 512, the read takes 512 of the 600 bytes.
    EXPECT_EQ(TCPRead(1, 5000, 512, out.data(), 20239), 512);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 512, out.begin()));
}

TEST_F(NetbridgeWire, BulkReadFillsTheBlockLimit)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    const Bytes data = pattern(4500, 3);
    const auto piece = [&](std::size_t at) {
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + 1500));
    };
    // Three pieces, each once the read waits for more.
    server.send(piece(0));
    // Steps fire when 1500 and then 3000 bytes have come, delivering the second and third
    // 1500-byte pieces while the read waits.
    clock_->setScript(inSteps({
        {1500, [&](auto&, auto&) { server.send(piece(1500)); }},
        {3000, [&](auto&, auto&) { server.send(piece(3000)); }},
    }));
    std::array<std::uint8_t, 5000> out;
    out.fill(0xEE);
    // Never more than the block limit goes to the caller.
    EXPECT_EQ(TCPRead(1, 5000, 4096, out.data(), 20239), 4096);
    // The 404 bytes past the limit are not written: out from 4096 to 5000 keeps 0xEE.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4096, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 4096, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST_F(NetbridgeWire, BulkReadOfASmallBlockAndOfWhatCame)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // expectedLength up to 512 keeps the block limit at 512.
    const Bytes data = pattern(600, 9);
    server.send(Bytes(data.begin(), data.begin() + 300));
    std::array<std::uint8_t, 4096> out{};
    // The second 300 bytes go out once the first 300 have come, so the 512 span both pieces.
    clock_->setScript(inSteps({{300, [&](auto&, auto&) { server.send(Bytes(data.begin() + 300, data.end())); }}}));
    EXPECT_EQ(TCPRead(1, 5000, 512, out.data(), 20239), 512);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, out.begin()));

    // Less than the limit: the read ends when no more data come (its wait
    // runs out once the 700 bytes, after the 600 above, have all come).
    const Bytes rest = pattern(700, 1);
    const Bytes ping{0x03, 0x40, 0x40};
    // Drops the 88 bytes left of the 600 before the next block.
    ASSERT_EQ(TCPWrite(2, 3, ping.data(), 4095), 7);  // also drains what is left
    server.read(7);
    server.send(rest);
    // The count is cumulative since the join: 600 earlier plus 700 now gives 1300, so the wait
    // ends only after the whole block has come.
    clock_->setScript(endWhenAllCame(600 + 700));
    // 700 is below the 4096 limit, so the read ends when its wait runs out and returns what came.
    ASSERT_EQ(TCPRead(1, 5000, 4096, out.data(), 20239), 700);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), out.begin()));
}

TEST_F(NetbridgeWire, ReadFailures)
{
    std::array<std::uint8_t, 512> out{};
    // Before any join the read fails at once.
    EXPECT_EQ(TCPRead(0, 5000, 512, out.data(), 4095), -1);  // no connection
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // With 0 bytes due, the first wait ends with nothing read, so the read returns -1.
    clock_->setScript(endWhenAllCame(0));
    EXPECT_EQ(TCPRead(0, 5000, 512, out.data(), 4095), -1);  // nothing comes
    server.close();
    // After the peer's close, a bulk read also returns -1.
    EXPECT_EQ(TCPRead(1, 5000, 512, out.data(), 4095), -1);  // peer closed
}

// --- the read clock --------------------------------------------------------

TEST_F(NetbridgeWire, ReadClockIsToldWhatWentOverTheConnectionSinceTheJoin)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // Stale input the write drains counts as received; the join's own
    // lines do not count.
    server.send("stale");
    // All 5 stale bytes must be on the client's socket before the write, so the drain counts them
    // as received.
    ASSERT_TRUE(waitUnread(server.clientEnd(), 5));
    const Bytes request{0x03, 0xDC, 0xDC};
    const std::int32_t written = TCPWrite(2, 3, request.data(), 20047);
    ASSERT_EQ(written, 7);
    EXPECT_EQ(server.read(7), framed(request));
    // Half a reply that is there when the read starts; the rest while it waits.
    const Bytes reply = [] {
        Bytes bytes = pattern(10, 1);
        bytes[0] = 0x0A;
        return bytes;
    }();
    server.send(Bytes(reply.begin(), reply.begin() + 4));
    ASSERT_TRUE(waitUnread(server.clientEnd(), 4));
    // Step 0 fires at the first idle and sends the other 6 bytes, completing the 10-byte reply.
    clock_->setScript(inSteps({{0, [&](auto&, auto&) { server.send(Bytes(reply.begin() + 4, reply.end())); }}}));
    std::array<std::uint8_t, 512> out{};
    ASSERT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), 10);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), out.begin()));
    const auto seen = clock_->seen();
    ASSERT_FALSE(seen.empty());
    // Every idle reports sent = 7 and received = 9, that is 5 stale plus the 4 held when the read
    // began; the 6 sent at that idle are not yet counted there. The join's own lines are in
    // neither count.
    for (const auto& idle : seen) {
        EXPECT_EQ(idle.traffic.sent, static_cast<std::uint64_t>(written));
        EXPECT_EQ(idle.traffic.received, 5u + 4u);
    }

    // The next wait is told the whole reply too.
    clock_->setScript(endWhenAllCame(5 + 10));
    // Nothing new comes, so the bulk read fails. Its last idle reports 5 + 10 = 15 received, the
    // whole reply included.
    EXPECT_EQ(TCPRead(1, 5000, 512, out.data(), 20239), -1);
    EXPECT_EQ(clock_->seen().back().traffic.received, 5u + 10u);
}

TEST_F(NetbridgeWire, BytesThatComeAfterSeveralIdleSlicesStillCompleteTheRead)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    const Bytes message = [] {
        Bytes bytes = pattern(20, 3);
        bytes[0] = 20;
        return bytes;
    }();
    server.send(Bytes(message.begin(), message.begin() + 8));
    constexpr int kSlices = 5;
    // idle.number counts the idles of this wait; sending at the fifth shows that bytes arriving
    // after several empty slices still complete the read.
    clock_->setScript([&](ScriptedReadClock&, const ScriptedReadClock::Idle& idle) {
        if (idle.number == kSlices)
            server.send(Bytes(message.begin() + 8, message.end()));
    });
    std::array<std::uint8_t, 512> out{};
    ASSERT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), 20);
    EXPECT_TRUE(std::equal(message.begin(), message.end(), out.begin()));
    // At least 5 idles passed, so the rest did arrive late.
    EXPECT_GE(clock_->idleCount(), kSlices);
}

TEST_F(NetbridgeWire, ClockThatPassesTheDeadlineEndsTheReadAsItsTimeOut)
{
    // A wait far longer than the test may run: only the clock can end it.
    setReadWait(1h);
    auto server = join();
    ASSERT_EQ(joined_, 1);
    constexpr int kSlices = 3;
    // Ends each wait after 3 idles, standing in for a deadline that real time could not reach in
    // one hour.
    clock_->setScript(endEachWaitAfter(kSlices));
    std::array<std::uint8_t, 512> out{};
    EXPECT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), -1);  // nothing came
    // The first read used exactly 3 idles before it gave up.
    EXPECT_EQ(clock_->idleCount(), kSlices);

    // A message whose rest stays away: what came, once the wait has run out.
    const Bytes part{0x0A, 0x01, 0x02};
    server.send(part);
    ASSERT_TRUE(waitUnread(server.clientEnd(), part.size()));
    // 0x0A announces 10 but only 3 come; they are returned after the wait's own 3 idles, making 6
    // in all.
    EXPECT_EQ(TCPRead(0, 5000, 20, out.data(), 20239), 3);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), out.begin()));
    EXPECT_EQ(clock_->idleCount(), 2 * kSlices);
}

// --- liveness probe ----------------------------------------------------------

TEST_F(NetbridgeWire, ProbeSaysAliveOnlyForAQuietOpenConnection)
{
    EXPECT_EQ(TCPSetInterface(), 0);  // no connection

    auto server = join();
    ASSERT_EQ(joined_, 1);
    // An open connection with nothing pending reads as alive.
    EXPECT_EQ(TCPSetInterface(), 1);
    const Bytes ping{0x03, 0x40, 0x40};
    EXPECT_EQ(TCPWrite(2, 3, ping.data(), 4095), 7);  // still usable after the probe
    EXPECT_EQ(server.read(7), framed(ping));

    server.send("x");
    ASSERT_TRUE(waitUnread(server.clientEnd(), 1));
    // One unread byte makes the probe answer 0 and close the connection, so the following write
    // fails.
    EXPECT_EQ(TCPSetInterface(), 0);  // data pending: closed
    EXPECT_TRUE(server.closedByClient());
    EXPECT_EQ(TCPWrite(2, 3, ping.data(), 4095), -1);

    auto again = join();
    ASSERT_EQ(joined_, 1);
    // The client's descriptor is taken before the close, so the hang-up can be awaited on it.
    const int client = again.clientEnd();
    again.close();
    // The probe runs only once the peer's close has reached the client's socket; otherwise it
    // could still see a quiet open connection.
    ASSERT_TRUE(waitHangUpArrived(client));
    EXPECT_EQ(TCPSetInterface(), 0);  // peer closed
}

// --- live data -------------------------------------------------------------

TEST_F(NetbridgeWire, LiveDataTicksSendTheRequestAndDeliverTheAnswer)
{
    // A whole answer in two pieces: the tick gathers it and hands it over at
    // once, however long the second piece takes (the wait for it is long).
    // A short answer is handed over when a wait for more runs out, here
    // ended by the clock once it has all come.
    auto timings = bridge().timings();
    // With an hour's live wait, only a complete answer or the clock can end a tick's wait within
    // the test.
    timings.liveWait = std::chrono::hours(1);
    bridge().setTimings(timings);
    const Bytes answer = pattern(kLiveAnswerTarget, 0x14);
    const Bytes shortAnswer = pattern(20, 0x33);
    // Set before the join: a wait ends once the whole answer and the short answer have both come.
    clock_->setScript(endWhenAllCame(answer.size() + shortAnswer.size()));
    auto server = join();
    ASSERT_EQ(joined_, 1);
    TCP_Start_Live_Data(onLive);
    const Bytes request{0xA5, 0x03, 0xA8, 0x04, 0xB0, 0x97, 0x47, 0xE2};
    EXPECT_EQ(server.read(8), request);
    server.send(Bytes(answer.begin(), answer.begin() + 12));
    server.send(Bytes(answer.begin() + 12, answer.end()));
    // The whole answer is handed over although its second piece came separately.
    ASSERT_TRUE(calls.waitFor([] { return !calls.live.empty(); }));
    // After delivering, the next tick sends the same 8-byte request again.
    EXPECT_EQ(server.read(8), request);  // the next tick
    server.send(shortAnswer);
    ASSERT_TRUE(calls.waitFor([] { return calls.live.size() >= 2; }));
    {
        std::lock_guard lock(calls.mutex);
        EXPECT_EQ(calls.live[0], answer);
        EXPECT_EQ(calls.live[1], shortAnswer);
    }
    // The first stop reports that something was running; the second finds nothing and returns 0.
    EXPECT_NE(TCP_Stop_Live_Data(), 0);
    EXPECT_EQ(TCP_Stop_Live_Data(), 0);
}

TEST_F(NetbridgeWire, LiveDataBeforeConnectStartsNothing)
{
    TCP_Start_Live_Data(onLive);
    // Starting before any connection leaves nothing to stop.
    EXPECT_EQ(TCP_Stop_Live_Data(), 0);
}

// --- the recording data stream --------------------------------------------

TEST_F(NetbridgeWire, StreamWithoutCallbackDoesNotStart) { EXPECT_EQ(TCPGetCallBack(1, 2, 3, nullptr), 0); }

TEST_F(NetbridgeWire, StreamStoppedAtTheFirstCallGetsACallWithZeroAndSendsStop)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    // A limit of 0 makes the very first callback answer stop.
    calls.streamStopAfter = 0;
    ASSERT_EQ(TCPGetCallBack(0x01020304, 0x0A0B0C0D, 0x00001000, onStream), 1);
    const auto request = corax::protocol::streamRequest(0x01020304, 0x0A0B0C0D, 0x00001000);
    // The stream request is 16 bytes, so its frame is 20.
    EXPECT_EQ(server.read(20), framed(Bytes(request.begin(), request.end())));
    // After the stop answer, the library sends this 7-byte message, framed to 11 bytes.
    EXPECT_EQ(server.read(11), framed({0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(calls.waitFor([] { return calls.stream.size() >= 2; }));
    std::lock_guard lock(calls.mutex);
    // The peer sent no data, yet exactly two calls come, the second with count 0.
    ASSERT_EQ(calls.stream.size(), 2u);
    EXPECT_EQ(calls.stream[1].first, 0);
}

TEST_F(NetbridgeWire, StreamDeliversTheDataUntilTheCallbackSaysStop)
{
    auto server = join();
    ASSERT_EQ(joined_, 1);
    const Bytes data = pattern(3000, 0x21);
    calls.streamStopAfter = data.size();
    ASSERT_EQ(TCPGetCallBack(0, 0, static_cast<std::uint32_t>(data.size()), onStream), 1);
    EXPECT_EQ(server.read(20).size(), 20u);
    // Pieces of 1000 bytes, 10 ms apart, so the callback sees several separate deliveries.
    for (std::size_t at = 0; at < data.size(); at += 1000) {
        server.send(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + 1000)));
        std::this_thread::sleep_for(10ms);
    }
    // Once the counted bytes reach 3000 the callback answers 0, and the same stop frame follows.
    EXPECT_EQ(server.read(11), framed({0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00}));
    std::lock_guard lock(calls.mutex);
    Bytes joined;
    for (const auto& [count, bytes] : calls.stream)
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    // Joined in order, the calls' bytes are exactly the data, with nothing lost or repeated.
    EXPECT_EQ(joined, data);
    ASSERT_GE(calls.stream.size(), 2u);
    // The stream ends with a call whose count is 0.
    EXPECT_EQ(calls.stream.back().first, 0);
}

// --- discovery -------------------------------------------------------------

constexpr std::string_view kListReply =
    "200 3\r\n202 1\r\n207 ABCDEFGHIJKLMNOPQRST\r\n202 2\r\n207 SECOND\r\n202 3\r\n";

void expectTheTwoLoggers()
{
    std::lock_guard lock(calls.mutex);
    // The list announces three entries, but the third has no name line, so only the two complete
    // ones are reported.
    ASSERT_EQ(calls.discovered.size(), 2u);
    EXPECT_EQ(calls.discovered[0].id, 1);
    // The 20-character name is cut to its first 15 characters.
    EXPECT_STREQ(calls.discovered[0].name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(calls.discovered[1].id, 2);
    EXPECT_EQ(calls.discovered[1].reserved, 0);
    EXPECT_STREQ(calls.discovered[1].name, "SECOND");
}

struct DirectCase {
    const char* proxyAddress;
    // The proxy port is a string and is parsed by TCPDiscovery.
    const char* proxyPort;
};

class DiscoveryDirect : public NetbridgeWire, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DiscoveryDirect, ListsTheCompleteEntriesAndKeepsNoConnection)
{
    // A null callback is ignored, so onDiscovered keeps receiving records.
    TCPSendCallBackInfo(nullptr);  // ignored: onDiscovered stays
    auto server = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        EXPECT_EQ(connection.read(6), bytesOf("LIST\r\n"));
        connection.send(kListReply);
        // The client closes the connection once it has read the list.
        EXPECT_TRUE(connection.closedByClient());
    });
    EXPECT_EQ(TCPDiscovery(listener_.port(), "127.0.0.1", GetParam().proxyAddress, GetParam().proxyPort), 2);
    server.get();
    expectTheTwoLoggers();
    // No connection is kept, so the probe reports 0.
    EXPECT_EQ(TCPSetInterface(), 0);
}

// Each case has a "0" proxy address, a "0" proxy port, or both null, and each goes direct to
// listener_.
INSTANTIATE_TEST_SUITE_P(ProxyZero, DiscoveryDirect,
                         ::testing::Values(DirectCase{"0", "0"}, DirectCase{"0", "3128"}, DirectCase{"192.0.2.1", "0"},
                                           DirectCase{nullptr, nullptr}));

TEST_F(NetbridgeWire, DiscoveryThroughAProxy)
{
    auto proxy = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        EXPECT_EQ(connection.readLine(), "CONNECT 127.0.0.1:4100 HTTP/1.0");
        EXPECT_EQ(connection.readLine(), "");
        // The proxy's reply carries an extra header line before the blank line, and the LIST line
        // still follows it.
        connection.send("HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n");
        EXPECT_EQ(connection.readLine(), "LIST");
        connection.send(kListReply);
    });
    const std::string port = std::to_string(listener_.port());
    // The server port 4100 appears only in the tunnel request; the listener's port goes in as the
    // proxy port.
    EXPECT_EQ(TCPDiscovery(4100, "127.0.0.1", "127.0.0.1", port.c_str()), 2);
    proxy.get();
    expectTheTwoLoggers();
}

TEST_F(NetbridgeWire, DiscoveryFailures)
{
    auto server = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        connection.read(6);
    });
    // The peer reads the request and closes without any list, so TCPDiscovery returns 0.
    EXPECT_EQ(TCPDiscovery(listener_.port(), "127.0.0.1", "0", "0"), 0);  // closed without reply
    server.get();
    // "80x" is not a valid port, and "not-an-address" is not a numeric address; both return 0 with
    // no connection made.
    EXPECT_EQ(TCPDiscovery(listener_.port(), "127.0.0.1", "127.0.0.1", "80x"), 0);
    EXPECT_EQ(TCPDiscovery(listener_.port(), "not-an-address", "0", "0"), 0);
    std::lock_guard lock(calls.mutex);
    // No failed discovery reports any record.
    EXPECT_TRUE(calls.discovered.empty());
}

TEST_F(NetbridgeWire, DiscoveryCallbackMayBeReplaced)
{
    TCPSendCallBackInfo(onDiscoveredElsewhere);
    auto server = std::async(std::launch::async, [&] {
        auto connection = listener_.accept();
        connection.read(6);
        connection.send(kListReply);
    });
    EXPECT_EQ(TCPDiscovery(listener_.port(), "127.0.0.1", "0", "0"), 2);
    server.get();
    std::lock_guard lock(calls.mutex);
    // Records went only to the replacing callback, none to onDiscovered.
    EXPECT_TRUE(calls.discovered.empty());
}

}  // namespace
