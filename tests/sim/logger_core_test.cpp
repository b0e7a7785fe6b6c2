/*
 * Drives LoggerCore directly, without sockets: each message is built as a framed request, passed
 * to handle(), and the reply blocks and transport hints in the returned response are compared with
 * bytes built by hand. Behaviour settings script busy, empty, silent, down and dropping states,
 * which carry across calls on one core until used up or replaced. Record and clock requests change
 * state that record(), clockFields() and received() expose, and that a state file keeps across a
 * restart. Registered handlers, sub handlers and short handlers are checked for which one wins,
 * and the state text format is round-tripped with its error messages checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "logger_core.hpp"
#include "logger_state.hpp"
#include "protocol/envelope.hpp"
#include "common/test_folder.hpp"

using namespace corax::sim;
using namespace std::chrono_literals;

namespace {

// A request frame as devhub builds it: length byte, body, sum.
Bytes request(std::initializer_list<std::uint8_t> body)
{
    // The bytes go into a RequestBody, withSum appends the sum and frameRequest puts the length
    // byte in front; *length relies on the frame fitting the 128-byte buffer.
    corax::protocol::RequestBody b;
    for (const auto byte : body)
        b.push(byte);
    std::array<std::uint8_t, 128> frame{};
    const auto length = corax::protocol::frameRequest(b.withSum(), true, frame);
    return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*length)};
}

// The same as request, for a body whose payload is only known at run time.
Bytes withPayload(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> payload)
{
    Bytes body(head);
    body.insert(body.end(), payload.begin(), payload.end());
    corax::protocol::RequestBody b;
    b.push(body);
    std::array<std::uint8_t, 128> frame{};
    const auto length = corax::protocol::frameRequest(b.withSum(), true, frame);
    return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*length)};
}

const Bytes kPing{0x03, 0x40, 0x40};
const Bytes kIdle{0x04, 0x40, 0x40, 0x00};

// Only the reply blocks are compared through this; delay, split and drop hints are checked on the
// full response.
std::vector<Bytes> blocks(LoggerCore& core, const Bytes& message) { return core.handle(message).blocks; }

// A reply built by hand: length, echo, data, sum of echo and data.
Bytes reply(std::uint8_t echo, std::initializer_list<std::uint8_t> data)
{
    // The length counts itself, the echo, the data and the sum, so reply(0x10, {0x00}) starts
    // 0x04, 0x10, 0x00.
    Bytes r{static_cast<std::uint8_t>(data.size() + 3), echo};
    r.reserve(data.size() + 3);  // GCC 12 at -O2 warns falsely about growing a 2-byte vector
    r.insert(r.end(), data);
    r.push_back(corax::protocol::checksum(std::span<const std::uint8_t>(r).subspan(1)));
    return r;
}

// A fixed PC clock for the clock tests: 2026-03-04 05:06:07 UTC, a Wednesday.
std::chrono::system_clock::time_point fixedTime()
{
    return std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 5h + 6min + 7s;
}

}  // namespace

// Each case uses a fresh core, so no message or behaviour carries over from the case before it.
TEST(LoggerCore, AnswersSingleRequests)
{
    struct Case {
        const char* what;
        Bytes message;
        std::vector<Bytes> expected;
    };
    const auto defaults = defaultLoggerState("CX-TABLE");
    auto recordReply = [](std::span<const std::uint8_t> record) { return makeReply(0xBC, record); };
    // The unmarked ping differs from kPing only in the top bit of its first byte; the truncated
    // message claims 0x15 bytes but holds four and is still answered; messages of under three
    // bytes, or whose length byte is below 3, get no reply.
    const Case cases[] = {
        {"ping while idle", kPing, {kIdle}},
        {"unmarked ping", {0x83, 0x40, 0x40}, {kIdle}},
        {"sleep: echo with reply code 0", request({0x10}), {reply(0x10, {0x00})}},
        {"accelerometer calibration echo", request({0x41, 0x01}), {reply(0x41, {0x00, 0x01})}},
        {"vehicle id echo keeps the payload", request({0xC0, 0x00, 0x00}), {reply(0xC0, {0x00, 0x00, 0x00})}},
        {"ADC request is data, not a ping", request({0x40, 0x04, 0x03}), {reply(0x40, {0x00, 0x04, 0x03})}},
        {"firmware version",
         request({0xDC, 0x00}),
         {reply(0xDC,
                {'C', 'O', 'R', 'A', 'X', '-', 'S', 'I', 'M', '_', 'L', '1', '2', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0})}},
        {"read manufacturing", withPayload({0xBC, 0x02}, Bytes(17, 0xEE)), {recordReply(defaults.manufacturing)}},
        {"read user", withPayload({0xBC, 0x04}, Bytes(25)), {recordReply(defaults.user)}},
        {"read application", withPayload({0xBC, 0x06}, Bytes(8)), {recordReply(defaults.application)}},
        {"read system", withPayload({0xBC, 0x08}, Bytes(7)), {recordReply(defaults.system)}},
        {"short write is refused", request({0xBC, 0x03, 'x'}), {reply(0xBC, {0x31})}},
        {"truncated message taken as far as it goes", {0x15, 0xBC, 0x02, 0xD3}, {recordReply(defaults.manufacturing)}},
        {"empty message", {}, {}},
        {"two bytes", {0x02, 0x10}, {}},
        {"length byte below 3", {0x02, 0x10, 0x10, 0x10}, {}},
    };
    for (const auto& c : cases) {
        LoggerCore core("CX-TABLE");
        // The case name is streamed after the expectation, so a failure names its case.
        EXPECT_EQ(blocks(core, c.message), c.expected) << c.what;
    }
}

TEST(LoggerCore, DefaultManufacturingRecordCarriesTheNameAsSerial)
{
    LoggerCore core("CX-0001");
    const auto record = core.record(Record::Manufacturing);
    // The default manufacturing record is 17 bytes with the logger name at bytes 7 to 13, here the
    // seven characters of CX-0001.
    ASSERT_EQ(record.size(), 17u);
    EXPECT_EQ(std::string(record.begin() + 7, record.begin() + 14), "CX-0001");
}

TEST(LoggerCore, RecordsAreWrittenAndReadBack)
{
    LoggerCore core;
    Bytes user(25, 0);
    std::copy_n("Fleet 7", 7, user.begin());
    // A user write is answered with the record as written, and a later read returns it whatever
    // the read's own 25-byte payload holds, here all 0xFF.
    const auto written = blocks(core, withPayload({0xBC, 0x03}, user));
    EXPECT_EQ(written, std::vector<Bytes>{makeReply(0xBC, user)});
    EXPECT_EQ(blocks(core, withPayload({0xBC, 0x04}, Bytes(25, 0xFF))), std::vector<Bytes>{makeReply(0xBC, user)});

    const Bytes appl{1, 2, 3, 4, 5, 6, 7, 8};
    blocks(core, withPayload({0xBC, 0x05}, appl));
    EXPECT_EQ(core.record(Record::Application), appl);
    const Bytes sys{9, 8, 7, 6, 5, 4, 3, 99};  // one byte more than the record: ignored
    blocks(core, withPayload({0xBC, 0x07}, sys));
    // Only the first 7 of the 8 bytes sent become the system record.
    EXPECT_EQ(core.record(Record::System), Bytes(sys.begin(), sys.begin() + 7));
}

TEST(LoggerCore, ManufacturingWriteKeepsWhatTheProgramLeavesZero)
{
    LoggerCore core;
    const auto before = core.record(Record::Manufacturing);
    // As the management program writes it: 0, day, month, year, 0, LAN, interface, serial.
    Bytes written{0, 12, 11, 25, 0, 0, 1, 'S', 'N', '1', '2', '3', '4', '5', '6', '7', '8'};
    blocks(core, withPayload({0xBC, 0x01}, written));
    const auto after = core.record(Record::Manufacturing);
    // Bytes 0 and 4 keep what they held, bit 0 of byte 5 is cleared with its other bits kept, and
    // the date bytes 1 to 3, byte 6 and the ten serial characters come from the write.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[4], before[4]);
    EXPECT_EQ(after[5], before[5] & ~1u);  // LAN cleared, accelerometer bit kept
    EXPECT_EQ(Bytes(after.begin() + 1, after.begin() + 4), (Bytes{12, 11, 25}));
    EXPECT_EQ(after[6], 1);
    EXPECT_EQ(std::string(after.begin() + 7, after.end()), "SN12345678");
}

TEST(LoggerCore, ClockRunsFromThePcClockAndCanBeSet)
{
    auto now = fixedTime();
    LoggerOptions options;
    // The clock callback reads now by reference, so moving now moves the logger's clock without
    // any real waiting.
    options.clock = [&now] { return now; };
    LoggerCore core("CX", options);

    const Bytes set{0x02, 30, 15, 10, 5, 18, 7, 25};  // Friday 18 July 2025, 10:15:30
    EXPECT_EQ(blocks(core, withPayload({0xD8}, set)), std::vector<Bytes>{makeReply(0xD8, set)});
    // 10:15:30 plus 95 s is 10:17:05, which the request led by 0x01 reports as seconds 5, minutes
    // 17, hours 10 with weekday and date unchanged.
    now += 95s;
    EXPECT_EQ(blocks(core, withPayload({0xD8}, Bytes{0x01, 0, 0, 0, 0, 0, 0, 0})),
              std::vector<Bytes>{makeReply(0xD8, Bytes{0x01, 5, 17, 10, 5, 18, 7, 25})});

    // A date that does not exist leaves the clock alone.
    const Bytes invalid{0x02, 0, 0, 0, 1, 31, 2, 25};
    // The reply still echoes 0x02 but carries the unchanged time, 10:17:05 on 18 July, not the
    // impossible 31 February.
    EXPECT_EQ(blocks(core, withPayload({0xD8}, invalid)),
              std::vector<Bytes>{makeReply(0xD8, Bytes{0x02, 5, 17, 10, 5, 18, 7, 25})});
    // Day rollover: Sunday 31 Dec 2023 23:59:59 + 1 s is Monday 1 Jan 2024.
    blocks(core, withPayload({0xD8}, Bytes{0x02, 59, 59, 23, 7, 31, 12, 23}));
    now += 1s;
    // One second after 23:59:59 gives seconds, minutes and hours 0, weekday, day and month 1 and
    // year 24; clockFields has no leading sub-command byte.
    EXPECT_EQ(core.clockFields(), (std::array<std::uint8_t, 7>{0, 0, 0, 1, 1, 1, 24}));
}

TEST(LoggerCore, HoldsTheAnswerForTheScriptedNumberOfPings)
{
    LoggerCore core;
    Behaviour b;
    b.pingsBeforeAnswer = 3;
    core.setBehaviour(b);
    // While the first request's answer is held, every message gets this busy reply, with 0x51 in
    // its third byte until busyState says otherwise.
    const Bytes busy{0x04, 0x40, 0x51, 0x01};
    const auto answer = reply(0x10, {0x00});
    EXPECT_EQ(blocks(core, request({0x10})), std::vector<Bytes>{busy});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{busy}) << i;
    // Another request while busy is turned away without being taken.
    EXPECT_EQ(blocks(core, request({0xDC, 0x00})), std::vector<Bytes>{busy});
    // The held answer is the one for 0x10, the request that was taken, and the ping after it finds
    // nothing pending.
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{answer});
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{kIdle});

    // busyState replaces the third byte of the busy reply; a pingsBeforeAnswer of 1 still holds
    // the answer back for one ping.
    b.busyState = 0x56;
    b.pingsBeforeAnswer = 1;
    core.setBehaviour(b);
    EXPECT_EQ(blocks(core, request({0x10})), std::vector<Bytes>{(Bytes{0x04, 0x40, 0x56, 0x01})});
}

TEST(LoggerCore, EmptyStatusMeansTheRequestWasNotTaken)
{
    LoggerCore core;
    Behaviour b;
    b.emptyStatusCount = 1;
    core.setBehaviour(b);
    const Bytes empty{0x04, 0x40, 0x00, 0x00};
    // With emptyStatusCount 1, the request and the ping after it both get the empty status; the
    // count is spent on that request, so sending it again is answered at once and the count reads
    // 0.
    EXPECT_EQ(blocks(core, request({0x10})), std::vector<Bytes>{empty});
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{empty});
    EXPECT_EQ(blocks(core, request({0x10})), std::vector<Bytes>{reply(0x10, {0x00})});
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{kIdle});
    EXPECT_EQ(core.behaviour().emptyStatusCount, 0);

    // Idle with acknowledge 1: taken, then dropped; only the request again brings the data.
    b.emptyStatusCount = 1;
    b.emptyState = 0x40;
    b.emptyAck = 0x01;
    core.setBehaviour(b);
    // The idle reply with acknowledge 1 repeats on every ping until the request is sent again.
    const Bytes dropped{0x04, 0x40, 0x40, 0x01};
    EXPECT_EQ(blocks(core, request({0x10})), std::vector<Bytes>{dropped});
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{dropped});
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{dropped});
    EXPECT_EQ(blocks(core, request({0x10})), std::vector<Bytes>{reply(0x10, {0x00})});
}

TEST(LoggerCore, LinkStatesAndTransportHints)
{
    LoggerCore core;
    Behaviour b;
    b.noConnection = true;
    core.setBehaviour(b);
    // With noConnection, pings and requests alike get the down reply.
    const Bytes down{0x04, 0x40, 0x40, 0x20};
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{down});
    EXPECT_EQ(blocks(core, request({0xDC, 0x00})), std::vector<Bytes>{down});

    b = {};
    b.silent = true;
    core.setBehaviour(b);
    // silent gives no block at all, not even a status.
    EXPECT_TRUE(blocks(core, request({0xDC, 0x00})).empty());

    b = {};
    b.dropOnNextMessage = true;
    b.replyDelay = 40ms;
    b.splitReplies = 3;
    // Drop, delay and split are hints for the transport: the core reports them on the response
    // instead of waiting or splitting the reply itself.
    core.setBehaviour(b);
    const auto dropped = core.handle(kPing);
    EXPECT_TRUE(dropped.dropConnection);
    EXPECT_TRUE(dropped.blocks.empty());
    const auto next = core.handle(kPing);  // the drop happens once
    EXPECT_FALSE(next.dropConnection);
    EXPECT_EQ(next.blocks, std::vector<Bytes>{kIdle});
    EXPECT_EQ(next.delay, 40ms);
    EXPECT_EQ(next.splitInto, 3u);

    // Every message was recorded, answered or not.
    const auto received = core.received();
    // Five messages: the ping and firmware request while down, the silent firmware request, and
    // the two pings of the drop case.
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[2].bytes, request({0xDC, 0x00}));
    core.clearReceived();
    EXPECT_TRUE(core.received().empty());
    // clearReceived empties the log, but messageCount keeps counting everything handled.
    EXPECT_EQ(core.messageCount(), 5u);
}

TEST(LoggerCore, ReceivedKeepsTheNewestUpToItsLimit)
{
    LoggerOptions options;
    options.receivedLimit = 2;
    LoggerCore core("CX", options);
    // With a limit of 2, the oldest message, 0x10, is dropped and the log keeps 0x14 and 0x18.
    for (std::uint8_t c : {0x10, 0x14, 0x18})
        core.handle(request({c}));
    const auto received = core.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].bytes, request({0x14}));
    EXPECT_EQ(core.messageCount(), 3u);
}

TEST(LoggerCore, HandlersAndSubHandlersLaterRegistrationWins)
{
    LoggerCore core;
    core.registerHandler(0xB0, [](auto) { return makeReply(0xB0, Bytes{0xAA}); });
    core.registerSubHandler(0xB0, 0x40, [](auto) { return makeReply(0xB0, Bytes{0x40}); });
    // The sub handler for B0 40 beats the whole-command handler; any other second byte, or none,
    // falls back to the whole-command handler.
    EXPECT_EQ(blocks(core, request({0xB0, 0x40})), std::vector<Bytes>{makeReply(0xB0, Bytes{0x40})});
    EXPECT_EQ(blocks(core, request({0xB0, 0x85})), std::vector<Bytes>{makeReply(0xB0, Bytes{0xAA})});
    EXPECT_EQ(blocks(core, request({0xB0})), std::vector<Bytes>{makeReply(0xB0, Bytes{0xAA})});

    // A whole-command handler registered later takes over the built-in records.
    core.registerHandler(0xBC, [](auto) { return makeReply(0xBC, Bytes{0x77}); });
    EXPECT_EQ(blocks(core, withPayload({0xBC, 0x02}, Bytes(17))), std::vector<Bytes>{makeReply(0xBC, Bytes{0x77})});
    // ...until a sub handler comes after it.
    core.registerSubHandler(0xBC, 0x02, [](auto) { return makeReply(0xBC, Bytes{0x02}); });
    EXPECT_EQ(blocks(core, withPayload({0xBC, 0x02}, Bytes(17))), std::vector<Bytes>{makeReply(0xBC, Bytes{0x02})});

    // An empty answer sends nothing; handlers may call the core.
    core.registerHandler(0x70, [&core](auto) {
        // The message is already in received() when the handler runs, and a handler may call into
        // the core while handle() is still running.
        EXPECT_FALSE(core.received().empty());
        return Bytes{};
    });
    EXPECT_TRUE(blocks(core, request({0x70})).empty());

    // The handler sees the message with its length byte and sum.
    Bytes seen;
    core.registerHandler(0x20, [&seen](std::span<const std::uint8_t> m) {
        seen.assign(m.begin(), m.end());
        return makeReply(0x20, Bytes{0});
    });
    blocks(core, request({0x20, 0x01, 0x02}));
    EXPECT_EQ(seen, request({0x20, 0x01, 0x02}));
}

TEST(LoggerCore, ShortHandlersTakeOnlyTheirThreeByteMessage)
{
    LoggerCore core;
    core.registerShortHandler(0xBC, 0x12, [](auto) { return makeReply(0xBC, Bytes{0x12}); });
    core.registerHandler(0xBC, [](auto) { return makeReply(0xBC, Bytes{0x77}); });  // later, still loses
    // Only the exact three-byte message 03 BC 12 reaches the short handler; 03 BC 14 goes to the
    // whole-command handler.
    EXPECT_EQ(blocks(core, Bytes{0x03, 0xBC, 0x12}), std::vector<Bytes>{makeReply(0xBC, Bytes{0x12})});
    EXPECT_EQ(blocks(core, Bytes{0x03, 0xBC, 0x14}), std::vector<Bytes>{makeReply(0xBC, Bytes{0x77})});
    // A longer message with the same byte after the command is no short message.
    EXPECT_EQ(blocks(core, request({0xBC, 0x12})), std::vector<Bytes>{makeReply(0xBC, Bytes{0x77})});
}

TEST(LoggerCore, ThrowingHandlerLeavesTheRequestUnanswered)
{
    LoggerCore core;
    core.registerHandler(0x5C, [](auto) -> Bytes { throw std::runtime_error("broken module"); });
    // The exception is caught inside handle(), which returns no blocks, and the following ping
    // gets the idle reply, so nothing is left pending.
    EXPECT_TRUE(blocks(core, request({0x5C, 0x01})).empty());
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{kIdle});
}

TEST(LoggerCore, HeldAnswerComesFromARegisteredHandler)
{
    LoggerCore core;
    std::atomic<int> calls{0};
    core.registerSubHandler(0xB0, 0x99, [&calls](auto) {
        ++calls;
        return makeReply(0xB0, Bytes{0, 0, 0, 1, 0, 0, 0, 2});
    });
    Behaviour b;
    b.pingsBeforeAnswer = 1;
    core.setBehaviour(b);
    // The handler runs once, when the request is taken; its answer is kept and handed out on the
    // second ping without calling it again, as calls stays 1.
    core.handle(request({0xB0, 0x99}));
    core.handle(kPing);
    EXPECT_EQ(blocks(core, kPing), std::vector<Bytes>{makeReply(0xB0, Bytes{0, 0, 0, 1, 0, 0, 0, 2})});
    EXPECT_EQ(calls, 1);
}

TEST(LoggerCore, EchoIsCutToTheLargestReply)
{
    LoggerCore core;
    // Echoing a 124-byte payload would take length, echo, the 0 byte, 124 payload bytes and sum,
    // 128 bytes in all, so the reply is cut to 127 and its length byte says 127.
    const auto answer = blocks(core, withPayload({0x5C}, Bytes(124, 0x11)));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].size(), 127u);
    EXPECT_EQ(answer[0][0], 127);
}

TEST(LoggerCore, FirmwareTextIsConfigurableAndCutTo23Bytes)
{
    LoggerOptions options;
    options.firmwareVersion = "ARM4_L1085";
    LoggerCore core("CX", options);
    auto answer = blocks(core, request({0xDC, 0x00}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].size(), 26u);
    // The 26-byte reply is length, echo, 23 text bytes and sum; shorter text is zero-padded, so
    // the string read from byte 2 ends after ARM4_L1085.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer[0].data() + 2)), "ARM4_L1085");

    // Thirty characters are cut to 23, so byte 24, the last text byte, is still a 'v' and the size
    // stays 26.
    core.setFirmwareVersion(std::string(30, 'v'));
    answer = blocks(core, request({0xDC, 0x00}));
    EXPECT_EQ(answer[0].size(), 26u);
    EXPECT_EQ(answer[0][24], 'v');
}

class LoggerStateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder from testFolderPath, and TearDown removes it again.
        dir_ = corax::testing::testFolderPath("corax-sim-state");
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "logger.state";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::filesystem::path file_;
};

TEST_F(LoggerStateFile, RecordsAndClockSurviveARestart)
{
    auto now = fixedTime();
    LoggerOptions options;
    options.stateFile = file_;
    options.clock = [&now] { return now; };
    const Bytes user(25, 'u');
    {
        LoggerCore core("CX", options);
        EXPECT_TRUE(std::filesystem::exists(file_));  // a fresh logger writes its defaults
        blocks(core, withPayload({0xBC, 0x03}, user));
        blocks(core, withPayload({0xD8}, Bytes{0x02, 0, 0, 12, 1, 1, 6, 20}));
    }
    // The first core is gone before now moves; the second opens the same file, and 12:00:00 set
    // before the restart plus 10 s gives 12:00:10, so what the file keeps is the clock's offset
    // from the injected clock.
    now += 10s;
    LoggerCore again("CX", options);
    EXPECT_EQ(again.record(Record::User), user);
    EXPECT_EQ(again.clockFields(), (std::array<std::uint8_t, 7>{10, 0, 12, 1, 1, 6, 20}));
}

TEST_F(LoggerStateFile, MalformedFileIsReportedNotIgnored)
{
    // A user value that cannot be read makes the constructor throw instead of falling back to
    // defaults.
    std::ofstream(file_) << "user=zz\n";
    LoggerOptions options;
    options.stateFile = file_;
    EXPECT_THROW(LoggerCore("CX", options), std::runtime_error);
}

TEST(LoggerStateText, RoundTripsAndSkipsUnknownKeys)
{
    auto state = defaultLoggerState("CX");
    state.system = {1, 2, 3, 4, 5, 6, 7};
    state.clockOffsetSeconds = -3600;
    // Unknown keys, blank lines and '#' lines after the formatted state must all be skipped.
    const auto text = formatLoggerState(state) + "future_key=1\n\n# comment\n";
    // parseLoggerState starts from the state it is given, a default LoggerState here, so each
    // compared field must come from the text.
    const auto parsed = parseLoggerState(text, LoggerState{});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->system, state.system);
    EXPECT_EQ(parsed->manufacturing, state.manufacturing);
    EXPECT_EQ(parsed->clockOffsetSeconds, -3600);

    std::string error;
    // Eight bytes for the 7-byte system record are refused; the error names the 1-based line and
    // the key.
    EXPECT_FALSE(parseLoggerState("system=01020304050607ff\n", LoggerState{}, &error));
    EXPECT_EQ(error, "line 1: bad value for system");
    EXPECT_FALSE(parseLoggerState("\nclock_offset=12x\n", LoggerState{}, &error));
    EXPECT_EQ(error, "line 2: bad value for clock_offset");
    // A line without '=' fails, and the error pointer may be left out.
    EXPECT_FALSE(parseLoggerState("garbage\n", LoggerState{}));
}
