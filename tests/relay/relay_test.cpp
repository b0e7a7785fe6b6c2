/*
 * Checks the relay in two ways: its line scanner and request parser are called directly, and the
 * rest of the tests start their own RelayServer in this process and drive it through RawClient
 * sockets. Those clients send first lines, read the status replies, pass bytes between a
 * registered logger and a joined PC, and read back the relay's events. The tests also cover the
 * caps on connections and loggers, address filtering, the shared secret, keep-alive and stop. The
 * RelayProgram tests instead run the relay executable as a child process, take its port from its
 * first output line, and check that the command-line options change its limits the same way.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <numeric>
#include <thread>

#include "relay/relay_clients.hpp"
#include "relay_protocol.hpp"
#include "relay_server.hpp"

using corax::sim::RelayServer;
using corax::test::connectPc;
using corax::test::eventually;
using corax::test::RawClient;
using corax::test::registerLogger;
using namespace std::chrono_literals;

namespace {

// The 100 ms first-line timeout makes a client that sends nothing, or only part of a line, get
// refused within a tenth of a second. Tests that need silent clients to keep their places raise it
// to 60 s.
RelayServer::Options quickOptions()
{
    RelayServer::Options options;
    options.firstLineTimeout = 100ms;
    return options;
}

// Copies the characters unchanged, so they compare directly with what receiveExactly returns.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Builds a repeatable byte stream, so any lost, duplicated or reordered run of bytes breaks an
// equality check. The i / 251 term shifts the stream by one every 251 bytes, so it does not simply
// repeat every 256 bytes.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

}  // namespace

// A line ends at CRLF or a bare LF, and consumed counts the terminator too: "LIST\r\n" consumes 4
// + 2 = 6. At most 511 bytes may come before the end. 511 bytes plus a lone CR is still NeedMore,
// because an LF may follow. 512 bytes are TooLong at once, without waiting for a line end.
TEST(RelayLines, CutAtCrLfOrLfAndBoundedAt511)
{
    using corax::sim::relay::LineScan;
    using corax::sim::relay::scanLine;
    EXPECT_EQ(scanLine("LIST\r\nrest").line, "LIST");
    EXPECT_EQ(scanLine("LIST\r\nrest").consumed, 6u);
    EXPECT_EQ(scanLine("LIST\nrest").line, "LIST");
    EXPECT_EQ(scanLine("LIS").kind, LineScan::Kind::NeedMore);
    EXPECT_EQ(scanLine(std::string(511, 'x') + "\r").kind, LineScan::Kind::NeedMore);
    EXPECT_EQ(scanLine(std::string(511, 'x') + "\r\n").kind, LineScan::Kind::Line);
    EXPECT_EQ(scanLine(std::string(512, 'x')).kind, LineScan::Kind::TooLong);
    EXPECT_EQ(scanLine(std::string(512, 'x') + "\r\n").kind, LineScan::Kind::TooLong);
}

// A name is 1 to 63 bytes of printable ASCII with no spaces, and verbs are upper case only. Every
// malformed line comes back as Bad with an empty name.
TEST(RelayLines, RequestsAndNames)
{
    using corax::sim::relay::parseRequest;
    using Kind = corax::sim::relay::Request::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::string name;
    };
    const Case cases[] = {
        {"LIST", Kind::List, ""},
        {"REGISTER CX-0001", Kind::Register, "CX-0001"},
        {"CONNECT CX-0001", Kind::Connect, "CX-0001"},
        {"CONNECT " + std::string(63, 'n'), Kind::Connect, std::string(63, 'n')},
        {"CONNECT " + std::string(64, 'n'), Kind::Bad, ""},
        {"CONNECT ", Kind::Bad, ""},
        {"CONNECT  two", Kind::Bad, ""},
        {"CONNECT a b", Kind::Bad, ""},
        {"CONNECT a\x01", Kind::Bad, ""},
        {"CONNECT caf\xC3\xA9", Kind::Bad, ""},
        {"connect abc", Kind::Bad, ""},
        {"LIST ", Kind::Bad, ""},
        {"REGISTER", Kind::Bad, ""},
        {"", Kind::Bad, ""},
    };
    // Each line is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases) {
        const auto request = parseRequest(c.line);
        EXPECT_EQ(request.kind, c.kind) << c.line;
        EXPECT_EQ(request.name, c.name) << c.line;
    }
}

// The relay answers every refused first line with one status line and then closes. The existing
// logger and pair must come through the refusals unchanged.
TEST(Relay, RefusesWithItsLineAndCloses)
{
    RelayServer relay(quickOptions());
    auto logger = registerLogger(relay, "L1");
    auto busy = registerLogger(relay, "BUSY");
    // Pairing BUSY with a PC is what makes the second CONNECT BUSY below get 409.
    auto pc = connectPc(relay, "BUSY");

    struct Case {
        std::string sent;
        std::string reply;
    };
    // 600 bytes with no line end, or 520 before the CRLF, pass the 511-byte limit. "LIS" and the
    // empty send are refused only when the 100 ms first-line timeout runs out.
    const Case cases[] = {
        {"CONNECT NOPE\r\n", "404 UNKNOWN LOGGER NOPE"},
        {"CONNECT BUSY\r\n", "409 LOGGER BUSY BUSY"},
        {"REGISTER L1\r\n", "409 NAME IN USE L1"},
        {"HELLO\r\n", "400 BAD REQUEST"},
        {"REGISTER bad name\r\n", "400 BAD REQUEST"},
        {"CONNECT " + std::string(64, 'x') + "\r\n", "400 BAD REQUEST"},
        {std::string(600, 'x'), "400 BAD REQUEST"},           // no line end at all
        {std::string(520, 'x') + "\r\n", "400 BAD REQUEST"},  // line end too late
        {"LIS", "400 BAD REQUEST"},                           // never finished in time
        {"", "400 BAD REQUEST"},                              // says nothing
    };
    for (const auto& c : cases) {
        // Every case gets its own connection, because the relay closes each one after refusing it.
        RawClient client(relay.port());
        client.send(c.sent);
        EXPECT_EQ(client.readLine(), c.reply) << c.sent.substr(0, 40);
        std::string rest;
        // Nothing may follow the status line: the relay closes straight after it.
        EXPECT_TRUE(client.readToEnd(&rest)) << c.sent.substr(0, 40);
        EXPECT_EQ(rest, "");
    }
    // The refusals took nothing away from the existing registrations and pair.
    EXPECT_EQ(relay.loggers(), (std::vector<std::string>{"L1", "BUSY"}));
    pc->send("still here");
    EXPECT_EQ(busy->receiveExactly(10), bytesOf("still here"));
}

// The LIST reply is "200 count" followed by a "202 id" and a "207 name" line for each logger, in
// registration order. Each registration gets a new id, and ids are not reused.
TEST(Relay, ListsRegisteredLoggersWithIdsInRegistrationOrder)
{
    RelayServer relay(quickOptions());
    {
        RawClient lister(relay.port());
        lister.send("LIST\r\n");
        std::string reply;
        EXPECT_TRUE(lister.readToEnd(&reply));
        // With nothing registered, the reply is the count line alone, and the connection then
        // closes.
        EXPECT_EQ(reply, "200 0\r\n");
    }
    auto a = registerLogger(relay, "ALPHA");
    auto b = registerLogger(relay, "BRAVO");
    auto c = registerLogger(relay, "CHARLIE");
    b->close();
    // Waits until the relay has noticed BRAVO's close; registering BRAVO again before that would
    // get 409 NAME IN USE.
    ASSERT_TRUE(eventually([&] { return relay.loggers().size() == 2; }));
    auto d = registerLogger(relay, "BRAVO");  // back again, under a new id

    RawClient lister(relay.port());
    lister.send("LIST\r\n");
    std::string reply;
    EXPECT_TRUE(lister.readToEnd(&reply));
    // ALPHA, BRAVO and CHARLIE got ids 1, 2 and 3. The returning BRAVO gets 4, so it is listed
    // last, after CHARLIE.
    EXPECT_EQ(reply, "200 3\r\n202 1\r\n207 ALPHA\r\n202 3\r\n207 CHARLIE\r\n202 4\r\n207 BRAVO\r\n");
}

// Bytes sent in the same segment as the CONNECT line must reach the logger rather than being lost
// by the line scanner. After that, traffic flows both ways, and a single "join <PC address>
// <logger>" event is recorded.
TEST(Relay, JoinsAndRelaysBothWaysWithEvents)
{
    RelayServer relay(quickOptions());
    auto logger = registerLogger(relay, "L1");
    RawClient pc(relay.port());
    // Bytes right behind the join line already belong to the logger.
    pc.send("CONNECT L1\r\n\xA5\x03\xA8\x03\x40\x40\x2B");
    EXPECT_EQ(pc.readLine(), "200 CONNECTED L1");
    EXPECT_EQ(logger->receiveExactly(7), (std::vector<std::uint8_t>{0xA5, 0x03, 0xA8, 0x03, 0x40, 0x40, 0x2B}));
    logger->send("\x04\x40\x40");
    EXPECT_EQ(pc.receiveExactly(3), (std::vector<std::uint8_t>{0x04, 0x40, 0x40}));
    ASSERT_TRUE(relay.waitForEvents(1, corax::test::kPatience));
    // localName is the PC's own address as the relay sees it, so it is what the event line names.
    EXPECT_EQ(relay.events(), (std::vector<std::string>{"join " + pc.localName() + " L1"}));
}

// With a 400 ms delay, nothing arrives within the first 100 ms. The six bytes from two separate
// sends then arrive together and in order.
TEST(Relay, DelayHoldsRelayedBytesEachWayAndKeepsThemWhole)
{
    RelayServer::Options options = quickOptions();
    options.delay = 400ms;
    RelayServer relay(options);
    auto logger = registerLogger(relay, "L1");
    auto pc = connectPc(relay, "L1");

    // Nothing is passed on before its time, in either direction; then all of
    // it, in order, as several sends came.
    pc->send("abc");
    pc->send("def");
    EXPECT_TRUE(logger->receiveSome(100ms).empty());
    EXPECT_EQ(logger->receiveExactly(6), bytesOf("abcdef"));
    logger->send("reply");
    EXPECT_TRUE(pc->receiveSome(100ms).empty());
    EXPECT_EQ(pc->receiveExactly(5), bytesOf("reply"));

    // A side that leaves while its bytes are held: they still arrive, then
    // the other side is closed.
    logger->send("last");
    // The logger closes while "last" is still held by the delay. The PC must first get those bytes
    // and only then see its side closed.
    logger->close();
    std::string rest;
    EXPECT_TRUE(pc->readToEnd(&rest));
    EXPECT_EQ(rest, "last");
}

// Two pairs each push 300,000 bytes in both directions through 1,000-byte relay buffers. The seeds
// 10 + i and 100 + i differ per pair and per direction, so bytes crossing into the wrong pair or
// the wrong direction would fail the comparison.
TEST(Relay, TwoPairsExchangeInParallelThroughSmallBuffers)
{
    auto options = quickOptions();
    options.bufferSize = 1000;  // far below the transfer: the relay has to hold sides back
    RelayServer relay(options);
    constexpr std::size_t kSize = 300 * 1000;

    struct Pair {
        std::unique_ptr<RawClient> logger, pc;
        std::vector<std::uint8_t> toLogger, toPc, atLogger, atPc;
    };
    Pair pairs[2];
    for (int i = 0; i < 2; ++i) {
        auto& p = pairs[i];
        const std::string name = "PAIR" + std::to_string(i);
        p.logger = registerLogger(relay, name);
        p.pc = connectPc(relay, name);
        p.toLogger = pattern(kSize, static_cast<std::uint8_t>(10 + i));
        p.toPc = pattern(kSize, static_cast<std::uint8_t>(100 + i));
    }
    std::vector<std::thread> threads;
    for (auto& p : pairs) {
        // Sending and receiving run on separate threads for each socket. Done one after the other
        // on one thread, both sides could fill their buffers while nobody reads.
        threads.emplace_back([&p] { p.pc->send(p.toLogger); });
        threads.emplace_back([&p] { p.logger->send(p.toPc); });
        threads.emplace_back([&p] { p.atLogger = p.logger->receiveExactly(kSize); });
        threads.emplace_back([&p] { p.atPc = p.pc->receiveExactly(kSize); });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& p : pairs) {
        // Using == inside EXPECT_TRUE keeps a failure from printing both 300,000-byte vectors.
        EXPECT_TRUE(p.atLogger == p.toLogger);
        EXPECT_TRUE(p.atPc == p.toPc);
    }
}

// 2,000,000 bytes go through a 512-byte relay buffer. The writer blocks until the logger reads,
// and the 100 ms sleep lets it fill every buffer before the logger starts.
TEST(Relay, StalledReaderDoesNotLoseBytes)
{
    auto options = quickOptions();
    options.bufferSize = 512;
    RelayServer relay(options);
    auto logger = registerLogger(relay, "SLOW");
    auto pc = connectPc(relay, "SLOW");
    const auto data = pattern(2 * 1000 * 1000, 3);
    // The PC writes far more than the relay and both kernels buffer before
    // the logger reads anything.
    std::thread writer([&] { pc->send(data); });
    std::this_thread::sleep_for(100ms);
    const auto received = logger->receiveExactly(data.size());
    writer.join();
    EXPECT_TRUE(received == data);
}

// The PC offers up to 64 MiB (64 << 20 = 67,108,864 bytes) with non-blocking sends while the
// logger reads nothing. The relay is expected to stop reading from the PC, so fewer bytes are
// accepted than offered.
TEST(Relay, HoldsBackAWriterWhoseReaderStalls)
{
    auto options = quickOptions();
    options.bufferSize = 4096;
    RelayServer relay(options);
    auto logger = registerLogger(relay, "STALL");
    RawClient pc(relay.port());
    pc.send("CONNECT STALL\r\n");
    ASSERT_EQ(pc.readLine(), "200 CONNECTED STALL");

    // Without back-pressure the relay would take all of it while the logger reads nothing.
    constexpr std::size_t kOffered = 64u << 20;
    const auto chunk = pattern(64 * 1024, 9);
    std::size_t accepted = 0;
    while (accepted < kOffered) {
        // Continues the pattern from where the last partial send stopped. For example, 70,000
        // accepted bytes give at = 70,000 − 65,536 = 4,464.
        const std::size_t at = accepted % chunk.size();
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. MSG_DONTWAIT
        // makes a full socket return at once, so the loop can go on to poll.
        const auto n = ::send(pc.fd(), chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            accepted += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{pc.fd(), POLLOUT, 0};
        // If the socket stays unwritable for 500 ms, the relay is taken to have stopped reading,
        // and the offer ends there.
        if (::poll(&p, 1, 500) == 0)
            break;  // the PC's socket stays full: the relay stopped reading it
    }
    EXPECT_LT(accepted, kOffered);

    // Every byte the kernel accepted must reach the logger, in order, with byte k equal to chunk[k
    // % 65,536].
    std::size_t checked = 0;
    bool same = true;
    while (checked < accepted && same) {
        const auto part = logger->receiveExactly(std::min(chunk.size(), accepted - checked));
        // An empty part means the logger's side ended before all accepted bytes had arrived.
        ASSERT_FALSE(part.empty());
        for (std::size_t i = 0; i < part.size(); ++i)
            same = same && part[i] == chunk[(checked + i) % chunk.size()];
        checked += part.size();
    }
    EXPECT_TRUE(same);
}

// When either side of a pair closes, its last bytes are delivered before the other side is closed.
// The two pairs record join and leave each, which is 4 events, the last being L2's leave.
TEST(Relay, DroppedSideClosesTheOtherAfterDeliveringItsLastBytes)
{
    RelayServer relay(quickOptions());
    {
        auto logger = registerLogger(relay, "L1");
        auto pc = connectPc(relay, "L1");
        pc->send("bye");
        pc->close();
        std::string rest;
        EXPECT_TRUE(logger->readToEnd(&rest));
        EXPECT_EQ(rest, "bye");
    }
    {
        auto logger = registerLogger(relay, "L2");
        auto pc = connectPc(relay, "L2");
        const std::string pcName = pc->localName();
        logger->send("last");
        logger->close();
        std::string rest;
        EXPECT_TRUE(pc->readToEnd(&rest));
        EXPECT_EQ(rest, "last");
        ASSERT_TRUE(relay.waitForEvents(4, corax::test::kPatience));
        EXPECT_EQ(relay.events().back(), "leave " + pcName + " L2");
    }
    // Both loggers are gone afterwards: a paired logger does not return to the list when its PC
    // leaves.
    EXPECT_TRUE(eventually([&] { return relay.loggers().empty(); }));
}

// Once its PC has left, the relay closes the logger and frees the name, so the same name can
// register and be joined again.
TEST(Relay, LoggerRegistersAgainAfterItsPcLeft)
{
    RelayServer relay(quickOptions());
    auto logger = registerLogger(relay, "L1");
    auto pc = connectPc(relay, "L1");
    pc->close();
    EXPECT_TRUE(logger->readToEnd());

    // The relay let the name go with the connection.
    auto again = registerLogger(relay, "L1");
    auto pc2 = connectPc(relay, "L1");
    pc2->send("ping");
    EXPECT_EQ(again->receiveExactly(4), bytesOf("ping"));
    ASSERT_TRUE(relay.waitForEvents(3, corax::test::kPatience));
    const auto events = relay.events();
    // rfind with position 0 is a starts-with test. Events 0 to 2 are the first join, its leave,
    // and the second join.
    EXPECT_EQ(events[1].rfind("leave ", 0), 0u);
    EXPECT_EQ(events[2], "join " + pc2->localName() + " L1");
}

// With 3 connections and 2 loggers allowed, a third REGISTER is refused for the logger cap even
// though it is only the third connection.
TEST(Relay, CapsLoggersAndConnections)
{
    auto options = quickOptions();
    options.maxConnections = 3;
    options.maxLoggers = 2;
    RelayServer relay(options);
    auto first = registerLogger(relay, "L1");
    auto second = registerLogger(relay, "L2");
    {
        RawClient third(relay.port());
        third.send("REGISTER L3\r\n");
        EXPECT_EQ(third.readLine(), "503 TOO MANY LOGGERS");
        EXPECT_TRUE(third.readToEnd());
    }
    auto pc = connectPc(relay, "L1");  // the third connection
    ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 3; }));
    RawClient fourth(relay.port());
    // The fourth connection is refused before it sends anything, because the relay checks the
    // connection cap when it accepts.
    EXPECT_EQ(fourth.readLine(), "503 TOO MANY CONNECTIONS");
    EXPECT_TRUE(fourth.readToEnd());
    EXPECT_EQ(relay.connectionCount(), 3u);

    // The pair and the waiting logger are untouched; a freed place is taken again.
    pc->send("ping");
    EXPECT_EQ(first->receiveExactly(4), bytesOf("ping"));
    second->close();
    // Closing L2 brings the count from 3 to 2, which makes room for L2 to register again.
    ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 2; }));
    auto again = registerLogger(relay, "L2");
}

// One client address cannot take every logger place: with the default caps
// a flood of registrations from one address leaves room for a real logger
// elsewhere.
TEST(Relay, OneAddressCannotTakeEveryLoggerPlace)
{
    RelayServer relay(quickOptions());
    const RelayServer::Options defaults;
    ASSERT_LT(defaults.maxLoggersPerAddress, defaults.maxLoggers);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (std::size_t i = 0; i < defaults.maxLoggersPerAddress; ++i)
        flood.push_back(registerLogger(relay, "FLOOD" + std::to_string(i), "127.0.0.2"));
    RawClient more(relay.port(), "127.0.0.2");
    more.send("REGISTER FLOOD-MORE\r\n");
    EXPECT_EQ(more.readLine(), "503 TOO MANY LOGGERS");
    EXPECT_TRUE(more.readToEnd());

    auto real = registerLogger(relay, "REAL", "127.0.0.3");
    auto pc = connectPc(relay, "REAL");
    pc->send("ping");
    EXPECT_EQ(real->receiveExactly(4), bytesOf("ping"));

    // A place the flooding address gives up is its own to take again.
    flood.front()->close();
    // n flood loggers plus REAL make n + 1; after one flood logger closes, n remain.
    ASSERT_TRUE(eventually([&] { return relay.loggers().size() == defaults.maxLoggersPerAddress; }));
    registerLogger(relay, "FLOOD-AGAIN", "127.0.0.2");
}

TEST(Relay, CapsConnectionsPerAddress)
{
    auto options = quickOptions();
    // Raised so the silent connection keeps its place until the cap, not the timeout, removes it.
    options.firstLineTimeout = std::chrono::milliseconds(60000);  // silent ones would hold their places
    options.maxConnectionsPerAddress = 3;
    RelayServer relay(options);
    auto first = registerLogger(relay, "A1", "127.0.0.2");
    auto second = registerLogger(relay, "A2", "127.0.0.2");
    auto silent = std::make_unique<RawClient>(relay.port(), "127.0.0.2");
    ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 3; }));

    // Over its share, the address makes room among its own silent ones...
    auto third = registerLogger(relay, "A3", "127.0.0.2");
    std::string said;
    EXPECT_TRUE(silent->readToEnd(&said));
    EXPECT_EQ(said, "");
    // ...and with none left it is refused, while others come in.
    RawClient refused(relay.port(), "127.0.0.2");
    EXPECT_EQ(refused.readLine(), "503 TOO MANY CONNECTIONS");
    EXPECT_TRUE(refused.readToEnd());
    auto other = registerLogger(relay, "B1", "127.0.0.3");
    RawClient pc(relay.port(), "127.0.0.3");
    pc.send("CONNECT A1\r\n");
    EXPECT_EQ(pc.readLine(), "200 CONNECTED A1");
}

TEST(Relay, ServesOnlyTheAllowedAddresses)
{
    auto options = quickOptions();
    options.allowed.add(*corax::net::parseNetwork("127.0.0.2"));
    options.allowed.add(*corax::net::parseNetwork("127.0.1.0/24"));
    RelayServer relay(options);
    auto logger = registerLogger(relay, "L1", "127.0.0.2");
    for (const char* stranger : {"127.0.0.1", "127.0.0.3", "127.0.2.1"}) {
        SCOPED_TRACE(stranger);
        RawClient client(relay.port(), stranger);
        client.send("LIST\r\n");
        EXPECT_EQ(client.readLine(), "403 FORBIDDEN");
        EXPECT_TRUE(client.readToEnd());
    }
    RawClient pc(relay.port(), "127.0.1.9");
    pc.send("CONNECT L1\r\n");
    EXPECT_EQ(pc.readLine(), "200 CONNECTED L1");
}

// With a shared secret every first line carries it as its last word; the
// PC's client sends it as part of the logger name it was given.
TEST(Relay, SharedSecretIsTheLastWordOfEveryFirstLine)
{
    auto options = quickOptions();
    options.secret = "s3cret-Key";
    RelayServer relay(options);
    // The secret must match the whole last word exactly. Lines with no secret, a wrong one, a
    // shortened one or a lengthened one are all refused, and so is the secret alone with no verb.
    // None of them registers anything.
    for (const char* line : {"REGISTER L2\r\n", "REGISTER L2 wrong\r\n", "REGISTER L2 s3cret-Ke\r\n",
                             "REGISTER L2 s3cret-Key2\r\n", "LIST\r\n", "CONNECT L1\r\n", "s3cret-Key\r\n"}) {
        SCOPED_TRACE(line);
        RawClient client(relay.port());
        client.send(line);
        EXPECT_EQ(client.readLine(), "403 FORBIDDEN");
        EXPECT_TRUE(client.readToEnd());
    }
    EXPECT_TRUE(relay.loggers().empty());

    RawClient logger(relay.port());
    logger.send("REGISTER L1 s3cret-Key\r\n");
    EXPECT_EQ(logger.readLine(), "200 REGISTERED L1");
    {
        RawClient list(relay.port());
        list.send("LIST s3cret-Key\r\n");
        std::string text;
        EXPECT_TRUE(list.readToEnd(&text));
        // The secret word is not part of the name: LIST shows L1.
        EXPECT_EQ(text, "200 1\r\n202 1\r\n207 L1\r\n");
    }
    RawClient pc(relay.port());
    // The bytes after the keyed CONNECT line are relayed just as they are without a secret.
    pc.send("CONNECT L1 s3cret-Key\r\nping");
    EXPECT_EQ(pc.readLine(), "200 CONNECTED L1");
    EXPECT_EQ(logger.receiveExactly(4), bytesOf("ping"));

    // A secret containing a space could never be a single last word, so the constructor rejects
    // it.
    options.secret = "with space";
    EXPECT_THROW(RelayServer{options}, std::runtime_error);
}

TEST(Relay, SilentClientsMakeRoomForOneThatSpeaks)
{
    auto options = quickOptions();
    // With 60 s of patience, the three silent clients would otherwise keep all three places.
    options.firstLineTimeout = std::chrono::milliseconds(60000);  // they would hold their places
    options.maxConnections = 3;
    RelayServer relay(options);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<RawClient>(relay.port()));
    ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 3; }));

    auto logger = registerLogger(relay, "L1");
    std::string said;
    // A client that does speak takes the place of the oldest silent one, which is closed without a
    // reply. The total stays at 3.
    EXPECT_TRUE(silent[0]->readToEnd(&said));  // the oldest went without a word
    EXPECT_EQ(said, "");
    EXPECT_TRUE(relay.waitForLogger("L1", corax::test::kPatience));
    EXPECT_EQ(relay.connectionCount(), 3u);
}

// Takes the client's socket away without a FIN or RST, as a power cut or a
// lost radio link does; false when this process may not (TCP repair mode
// needs CAP_NET_ADMIN).
bool vanish(RawClient& client)
{
    const int on = 1;
    // With TCP repair on, closing the socket sends nothing to the relay, which learns of the loss
    // only through keep-alive.
    if (::setsockopt(client.fd(), IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
        return false;
    client.close();
    return true;
}

TEST(Relay, DropsALoggerOrPcThatVanishedWithoutClosing)
{
    auto options = quickOptions();
    // Idle 1 s, interval 1 s and a single probe let the relay drop a vanished peer after about two
    // seconds.
    options.keepAliveIdle = std::chrono::seconds(1);
    options.keepAliveInterval = std::chrono::seconds(1);
    options.keepAliveProbes = 1;
    RelayServer relay(options);

    auto waiting = registerLogger(relay, "GONE");
    if (!vanish(*waiting))
        GTEST_SKIP() << "no TCP repair mode here (needs CAP_NET_ADMIN)";
    // Its name is free again.
    EXPECT_TRUE(eventually([&] { return relay.loggers().empty(); }));
    auto back = registerLogger(relay, "GONE");

    // A PC that vanished frees its logger: the relay closes the logger's side.
    auto pc = connectPc(relay, "GONE");
    const std::string pcName = pc->localName();
    // The first vanish worked, so the capability is there and this one must work too.
    ASSERT_TRUE(vanish(*pc));
    EXPECT_TRUE(back->readToEnd());
    // The pair's join and its leave make two events.
    ASSERT_TRUE(relay.waitForEvents(2, corax::test::kPatience));
    EXPECT_EQ(relay.events().back(), "leave " + pcName + " GONE");
}

// stop must close the paired and the still-silent connections alike; destroying the relay
// afterwards runs after stop.
TEST(Relay, StopEndsEveryConnection)
{
    auto relay = std::make_unique<RelayServer>(quickOptions());
    auto logger = registerLogger(*relay, "L1");
    auto pc = connectPc(*relay, "L1");
    RawClient pending(relay->port());
    relay->stop();
    EXPECT_TRUE(logger->readToEnd());
    EXPECT_TRUE(pc->readToEnd());
    relay.reset();
}

TEST(Relay, RefusesAnAddressItCannotBind)
{
    RelayServer::Options options;
    options.bind = "not-an-address";
    // std::exception accepts any standard exception the failed bind address raises.
    EXPECT_THROW(RelayServer{options}, std::exception);
}

// The port a started relay program announces on its first line; 0 when it did not.
std::uint16_t announcedPort(corax::test::ChildProcess& relay)
{
    const auto first = relay.readLine();
    const std::string prefix = "livespool-relay listening on 127.0.0.1:";
    EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
    return first.starts_with(prefix) ? static_cast<std::uint16_t>(std::stoi(first.substr(prefix.size()))) : 0;
}

// A client at `port` (from `source`) that sent `line` and got `reply`.
std::unique_ptr<RawClient> say(std::uint16_t port, const std::string& line, const std::string& reply,
                               const char* source = nullptr)
{
    // The returned client keeps the connection open, so a registration lasts as long as the caller
    // holds it. Calls whose result is discarded close their connection at the end of the
    // statement.
    auto client = std::make_unique<RawClient>(port, source);
    client->send(line + "\r\n");
    EXPECT_EQ(client->readLine(), reply) << line;
    return client;
}

TEST(RelayProgram, AnnouncesItsPortAndEveryJoinAndLeave)
{
    // Port 0 lets the program choose a free port, which it then announces.
    corax::test::ChildProcess relay({RELAY_PROGRAM, "--port", "0"});
    const auto port = announcedPort(relay);
    ASSERT_NE(port, 0);

    RawClient logger(port);
    logger.send("REGISTER PROG\r\n");
    EXPECT_EQ(logger.readLine(), "200 REGISTERED PROG");
    {
        RawClient pc(port);
        pc.send("CONNECT PROG\r\n");
        EXPECT_EQ(pc.readLine(), "200 CONNECTED PROG");
        const auto pcName = pc.localName();
        // The program prints every join and leave on its output in the same form as the events.
        EXPECT_EQ(relay.readLine(), "join " + pcName + " PROG");
        pc.close();
        EXPECT_EQ(relay.readLine(), "leave " + pcName + " PROG");
    }
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayProgram, TakesItsLimitsFromTheCommandLine)
{
    {
        // The logger and the PC fill both places, so the third connection is refused without
        // sending anything.
        corax::test::ChildProcess relay({RELAY_PROGRAM, "--port", "0", "--max-connections", "2"});
        const auto port = announcedPort(relay);
        ASSERT_NE(port, 0);
        auto logger = say(port, "REGISTER A", "200 REGISTERED A");
        auto pc = say(port, "CONNECT A", "200 CONNECTED A");
        RawClient third(port);
        EXPECT_EQ(third.readLine(), "503 TOO MANY CONNECTIONS");
    }
    {
        corax::test::ChildProcess relay({RELAY_PROGRAM, "--port", "0", "--delay-ms", "300"});
        const auto port = announcedPort(relay);
        ASSERT_NE(port, 0);
        auto logger = say(port, "REGISTER D", "200 REGISTERED D");
        auto pc = say(port, "CONNECT D", "200 CONNECTED D");
        pc->send("x");
        // 300 ms of delay: nothing arrives within the first 100 ms.
        EXPECT_TRUE(logger->receiveSome(100ms).empty());
        EXPECT_EQ(logger->receiveExactly(1), bytesOf("x"));
    }
    {
        corax::test::ChildProcess relay(
            {RELAY_PROGRAM, "--port", "0", "--max-loggers-per-address", "1", "--allow", "127.0.0.1,127.0.0.3"});
        const auto port = announcedPort(relay);
        ASSERT_NE(port, 0);
        auto first = say(port, "REGISTER A", "200 REGISTERED A");
        say(port, "REGISTER B", "503 TOO MANY LOGGERS");
        auto elsewhere = say(port, "REGISTER B", "200 REGISTERED B", "127.0.0.3");
        say(port, "LIST", "403 FORBIDDEN", "127.0.0.2");
    }
    {
        char name[] = "/tmp/relay-secret-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        // The file ends in CRLF, but the key that works is "k3y" alone, so the line end is not
        // part of the secret.
        ASSERT_EQ(::write(fd, "k3y\r\n", 5), 5);
        ::close(fd);
        corax::test::ChildProcess relay({RELAY_PROGRAM, "--port", "0", "--secret-file", name});
        const auto port = announcedPort(relay);
        ::unlink(name);
        ASSERT_NE(port, 0);
        say(port, "REGISTER A", "403 FORBIDDEN");
        auto keyed = say(port, "REGISTER A k3y", "200 REGISTERED A");
    }
    // An octet of 300, a /8 network with host bits set, and a missing secret file each stop the
    // program before it announces a port, with a nonzero exit status.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--allow", "127.0.0.300"}, {"--allow", "10.0.0.1/8"}, {"--secret-file", "/nonexistent"}}) {
        SCOPED_TRACE(bad[1]);
        std::vector<std::string> args{RELAY_PROGRAM, "--port", "0"};
        args.insert(args.end(), bad.begin(), bad.end());
        corax::test::ChildProcess relay(args);
        EXPECT_EQ(relay.readLine(), "");  // no port announced
        EXPECT_NE(relay.wait(), 0);
    }
    {
        corax::test::ChildProcess relay({RELAY_PROGRAM, "--port", "0", "--max-loggers", "1"});
        const auto port = announcedPort(relay);
        ASSERT_NE(port, 0);
        auto first = say(port, "REGISTER A", "200 REGISTERED A");
        // The total logger cap of 1 refuses B even from another address.
        say(port, "REGISTER B", "503 TOO MANY LOGGERS", "127.0.0.2");
    }
}
