// The exchange's rules, driven through the simulated logger's core in
// process: what is written, when it pings, how it ends, what the host sees.
#include <gtest/gtest.h>

#include "engine/event_log.hpp"
#include "engine_fixture.hpp"

namespace corax::devhub::testing {
namespace {

// Each case names one link: the test-name suffix and the interface code passed to make.
struct LinkCase {
    const char* name;
    std::int32_t code;
};

class ExchangeOnEveryLink : public EngineFixture, public ::testing::WithParamInterface<LinkCase> {};

// The name generator turns each case's name into the test's suffix, such as USB.
INSTANTIATE_TEST_SUITE_P(Links, ExchangeOnEveryLink,
                         ::testing::Values(LinkCase{"USB", kInterfaceUsb}, LinkCase{"LiveSpool", kInterfaceLiveSpool},
                                           LinkCase{"GPRS", kInterfaceGprs}),
                         [](const auto& info) { return std::string(info.param.name); });

// An immediate answer takes one request and no ping and yields the six-byte data reply: length,
// echo 0x74, 00 11 22 and the sum, as dataReply builds it. Afterwards the exchange is not busy and
// CloseAcknowledged is set.
TEST_P(ExchangeOnEveryLink, ImmediateAnswerIsOneTxOneRxAndNoPing)
{
    make(GetParam().code);
    ASSERT_TRUE(exchange({kCommand, 0x01}));
    EXPECT_EQ(engine->ReplyLength, 6);
    EXPECT_EQ(engine->ReplyBuffer[1], kCommand);
    EXPECT_EQ(engine->ReplyBuffer[2], 0x00);
    EXPECT_EQ(engine->ReplyBuffer[3], 0x11);
    EXPECT_EQ(engine->ReplyBuffer[4], 0x22);
    const auto lines = events();
    EXPECT_EQ(countPrefix(lines, "Tx : "), 1);
    EXPECT_EQ(countPrefix(lines, "Rx: "), 1);
    EXPECT_EQ(countPrefix(lines, "Timestamp: "), 2);
    EXPECT_FALSE(contains(lines, "Check Corax status"));
    // The written request is length 4, then 74 01, then the sum 0x74+0x01 = 0x75.
    EXPECT_TRUE(contains(lines, "Tx : 04 74 01 75 "));
    EXPECT_EQ(pingsSeen(), 0);
    ASSERT_EQ(requestsSeen().size(), 1u);
    EXPECT_EQ(requestsSeen()[0], (sim::Bytes{0x04, 0x74, 0x01, 0x75}));
    EXPECT_FALSE(engine->ExchangeBusy());
    EXPECT_TRUE(engine->CloseAcknowledged);
}

// With three busy answers the request is written once and four pings go out, one more than
// pingsBeforeAnswer. The progress text is shown once, then updated with one more dot each time.
TEST_P(ExchangeOnEveryLink, BusyLoggerIsPolledAndTheProgressTextGrows)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 3;
    core.setBehaviour(behaviour);
    ASSERT_TRUE(exchange());
    EXPECT_EQ(requestsSeen().size(), 1u);  // written once, then only pings
    EXPECT_EQ(pingsSeen(), 4);
    EXPECT_EQ(engine->ReplyBuffer[1], kCommand);
    EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{"Operation in progress"});
    EXPECT_EQ(HostCapture::updatedTexts(),
              (std::vector<std::string>{"Operation in progress.", "Operation in progress.."}));
    // One "Check Corax status" line is logged per ping.
    EXPECT_EQ(countPrefix(events(), "Check Corax status"), 4);
}

TEST_P(ExchangeOnEveryLink, LoggerHoldingNothingGetsTheRequestAgain)
{
    make(GetParam().code);
    // Safety net: the host gives up on an exchange that only pings.
    HostCapture::onKeepAlive = [this](std::uint8_t* abort) {
        if (pingsSeen() > 3) {
            *abort = 1;
        }
    };
    // 04 40 00 00 (nothing held) and 04 40 40 00 (idle) alike.
    for (const std::uint8_t state : {0x00, 0x40}) {
        // SCOPED_TRACE adds the state to any failure message, so the two passes can be told apart.
        SCOPED_TRACE(int{state});
        // Clearing before each pass makes the counts below cover this pass only.
        core.clearReceived();
        sim::Behaviour behaviour;
        behaviour.emptyStatusCount = 1;
        behaviour.emptyState = state;
        core.setBehaviour(behaviour);
        ASSERT_TRUE(exchange({kCommand, 0x01}, 1000));
        // The request is written twice: once at the start and once after the empty status.
        EXPECT_EQ(requestsSeen().size(), 2u);
        // The request written again waits as long as the ping did.
        EXPECT_EQ(transports->readWaits().back(), GetParam().code == kInterfaceUsb ? 3000 : 5000);
    }
}

// 04 40 40 01: the logger took a request and is idle again without an answer,
// as when it drops a 4096-byte card block. Only a large read writes the
// request again; otherwise the acknowledge says it is held and only pings go.
TEST_P(ExchangeOnEveryLink, IdleWithAcknowledgeOneGetsTheRequestAgainOnlyInLargeReads)
{
    make(GetParam().code);
    // Safety net: the host gives up on an exchange that only pings.
    HostCapture::onKeepAlive = [this](std::uint8_t* abort) {
        if (pingsSeen() > 3) {
            *abort = 1;
        }
    };
    // Both passes use one engine; only LargeReads changes between them.
    for (const bool large : {true, false}) {
        SCOPED_TRACE(large ? "large reads" : "normal reads");
        core.clearReceived();
        sim::Behaviour behaviour;
        behaviour.emptyStatusCount = 1;
        behaviour.emptyState = 0x40;
        behaviour.emptyAck = 0x01;
        core.setBehaviour(behaviour);
        engine->LargeReads = large;
        // In large reads the request is sent again and answered, so the exchange succeeds;
        // otherwise it fails.
        EXPECT_EQ(exchange(), large);
        if (large) {
            // Request, one ping answered idle, the request again, its data.
            ASSERT_EQ(core.received().size(), 3u);
            EXPECT_TRUE(isPing(core.received()[1].bytes));
            EXPECT_EQ(requestsSeen().size(), 2u);
            EXPECT_EQ(engine->ReplyBuffer[1], kCommand);
        } else {
            EXPECT_EQ(requestsSeen().size(), 2u) << "the request and the stop frame";
            EXPECT_EQ(requestsSeen().back(), (sim::Bytes{0x03, 0x10, 0x10}));
            // There are four pings because the keep-alive aborts once pingsSeen() exceeds 3, after
            // which only the stop frame is written.
            EXPECT_EQ(pingsSeen(), 4);
        }
    }
}

// A second exchange started from the keep-alive fails at once. Only the first request, with 0x01
// in its third byte, reaches the logger, and the refusal is both logged and shown.
TEST_P(ExchangeOnEveryLink, ReEntryWhileBusyIsRefusedWithoutTouchingTheLink)
{
    make(GetParam().code);
    bool nestedResult = true;
    bool nestedRan = false;
    HostCapture::onKeepAlive = [&](std::uint8_t*) {
        if (!nestedRan) {
            nestedRan = true;
            nestedResult = exchange({kCommand, 0x02});
        }
    };
    EXPECT_TRUE(exchange({kCommand, 0x01}));
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(nestedResult);
    ASSERT_EQ(requestsSeen().size(), 1u);
    EXPECT_EQ(requestsSeen()[0][2], 0x01);
    EXPECT_TRUE(contains(events(), "Command in progress"));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "Previous operation is in progress"));
}

// An abort set through the keep-alive after more than five calls ends a long busy exchange with
// false, fewer than five pings and a final stop frame, 03 10 10.
TEST_P(ExchangeOnEveryLink, AbortThroughTheKeepAliveEndsTheExchange)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 1000000;
    core.setBehaviour(behaviour);
    if (GetParam().code == kInterfaceUsb) {
        // A USB read runs until the pipes are aborted, so the abort comes
        // while the engine waits for it.
        transports->stuckReads = true;
        // Reads may wait up to a minute, longer than this case runs, so only the abort can end
        // them.
        transports->readWaitCap = std::chrono::milliseconds(60000);
    }
    HostCapture::onKeepAlive = [&](std::uint8_t* abort) {
        if (HostCapture::keepAliveCalls > 5) {
            *abort = 1;
        }
    };
    EXPECT_FALSE(exchange());
    EXPECT_FALSE(engine->ExchangeBusy());
    EXPECT_TRUE(engine->CloseAcknowledged);
    EXPECT_LT(pingsSeen(), 5);
    EXPECT_EQ(core.received().back().bytes, (sim::Bytes{0x03, 0x10, 0x10}));  // the logger is told to stop
    if (GetParam().code == kInterfaceUsb) {
        // At least two pipe aborts are expected on USB; the exact count is not checked.
        EXPECT_GE(transports->count("USBAbortPipe"), 2);
    }
}

// The abort is set once the second ping has gone out, so the exchange fails even though that
// ping's answer still brings the data after 50 ms.
TEST_P(ExchangeOnEveryLink, AbortDuringAPingWhoseAnswerStillComesIsAFailure)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 1;  // the request and the first ping get a status reply, the second ping the data
    behaviour.replyDelay = std::chrono::milliseconds(50);
    core.setBehaviour(behaviour);
    HostCapture::onKeepAlive = [this](std::uint8_t* abort) {
        if (pingsSeen() > 1) {
            *abort = 1;
        }
    };
    EXPECT_FALSE(exchange());
    EXPECT_EQ(pingsSeen(), 2);
    EXPECT_FALSE(engine->ExchangeBusy());
}

// A close request made from the keep-alive ends the running exchange and stays in force: the next
// exchange writes only stop frames, never the request.
TEST_P(ExchangeOnEveryLink, CloseRequestStopsThisAndEveryLaterExchange)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 1000000;
    core.setBehaviour(behaviour);
    HostCapture::onKeepAlive = [&](std::uint8_t*) {
        if (HostCapture::keepAliveCalls > 5) {
            engine->closeRequest();
        }
    };
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(engine->CloseAcknowledged);
    EXPECT_FALSE(engine->ExchangeBusy());

    core.clearReceived();
    EXPECT_FALSE(exchange());
    // Only the stop frame goes out; the request is never written.
    EXPECT_FALSE(core.received().empty());
    for (const auto& message : core.received()) {
        EXPECT_EQ(message.bytes, (sim::Bytes{0x03, 0x10, 0x10}));
    }
}

// In debug mode a normal request is refused before any write, while a request starting with 0x49
// is sent.
TEST_P(ExchangeOnEveryLink, DebugTraceRefusesEverythingButDebugRequests)
{
    make(GetParam().code);
    engine->DebugMode = true;
    EXPECT_FALSE(exchange({kCommand, 0x01}));
    EXPECT_TRUE(core.received().empty());
    EXPECT_TRUE(exchange({0x49, 0x02, 0x00, 0x07}));
    ASSERT_EQ(requestsSeen().size(), 1u);
    EXPECT_EQ(requestsSeen()[0][1], 0x49);
}

// A logger that drops off at the next message ends the exchange with false; on LiveSpool and GPRS
// the event log also reads "No connection".
TEST_P(ExchangeOnEveryLink, LoggerThatVanishesMidExchangeEndsIt)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.dropOnNextMessage = true;
    core.setBehaviour(behaviour);
    EXPECT_FALSE(exchange());
    EXPECT_FALSE(engine->ExchangeBusy());
    if (GetParam().code != kInterfaceUsb) {
        EXPECT_TRUE(contains(events(), "No connection"));
    }
}

// A silent logger ends the exchange at the first ping: one ping, a ping timeout logged, and on the
// network links the no-connection flag set.
TEST_P(ExchangeOnEveryLink, SilentLoggerEndsTheExchangeAtTheFirstUnansweredPing)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.silent = true;
    core.setBehaviour(behaviour);
    // Safety net: the host gives up on an exchange that keeps pinging.
    HostCapture::onKeepAlive = [this](std::uint8_t* abort) {
        if (pingsSeen() > 3) {
            *abort = 1;
        }
    };
    EXPECT_FALSE(exchange());
    EXPECT_EQ(pingsSeen(), 1);
    EXPECT_TRUE(contains(events(), "Ping timeout"));
    if (GetParam().code != kInterfaceUsb) {
        EXPECT_TRUE(contains(events(), "No connection"));
        EXPECT_TRUE(linkFlags().noConnection);
    }
}

// With busy state 0x56 the exchange ends after the first ping and shows the not-reprogrammed text
// rather than going on to the five busy answers.
TEST_P(ExchangeOnEveryLink, NotReprogrammedStateEndsWithItsText)
{
    make(GetParam().code);
    sim::Behaviour behaviour;
    behaviour.pingsBeforeAnswer = 5;
    behaviour.busyState = 0x56;
    core.setBehaviour(behaviour);
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "Corax is not reprogrammed successfully."));
    EXPECT_EQ(pingsSeen(), 1);
}

TEST_F(EngineFixture, NoConnectionAcknowledgeEndsLiveSpoolWithNoConnection)
{
    make(kInterfaceLiveSpool);
    sim::Behaviour behaviour;
    behaviour.noConnection = true;  // every message gets 04 40 40 20
    core.setBehaviour(behaviour);
    EXPECT_FALSE(exchange());
    const auto lines = events();
    EXPECT_TRUE(contains(lines, "Ping timeout"));
    EXPECT_TRUE(contains(lines, "No connection"));
    EXPECT_EQ(pingsSeen(), 1);
    // The acknowledge byte of the last status, 0x20, is kept in the link flags.
    EXPECT_EQ(linkFlags().lastAck, 0x20);
}

// The same acknowledge on USB is not treated as a lost connection: the exchange ends as a ping
// timeout and sets the cancelled flag.
TEST_F(EngineFixture, NoConnectionAcknowledgeOnUsbEndsAsAPingTimeout)
{
    make(kInterfaceUsb);
    sim::Behaviour behaviour;
    behaviour.noConnection = true;
    core.setBehaviour(behaviour);
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(contains(events(), "Ping timeout"));
    EXPECT_FALSE(contains(events(), "No connection"));
    EXPECT_TRUE(linkFlags().cancelled);
}

// A reply time-out of 0 is replaced by 2000 ms, and the NormalRequest flag is read and then
// cleared by the exchange.
TEST_F(EngineFixture, ZeroReplyTimeoutMeansTwoSeconds)
{
    make(kInterfaceUsb);
    engine->ReplyTimeout = 0;
    engine->NormalRequest = true;
    const std::array<std::uint8_t, 3> body{kCommand, 0x01, 0x75};
    ASSERT_TRUE(engine->SendAndWait(body));
    EXPECT_EQ(engine->ReplyTimeout, 2000);
    EXPECT_FALSE(engine->NormalRequest);  // read and cleared by the exchange
}

// Without the normal mark the length byte gets bit seven: 0x04 | 0x80 = 0x84.
TEST_F(EngineFixture, RequestWithoutTheNormalMarkSetsBitSeven)
{
    make(kInterfaceUsb);
    ASSERT_TRUE(engine->sendAndWait(std::vector<std::uint8_t>{kCommand, 0x01}, 1000, false));
    EXPECT_EQ(requestsSeen()[0][0], 0x84);
}

struct PipeCase {
    int pipes;
    bool writes;
};

class UsbPipeCount : public EngineFixture, public ::testing::WithParamInterface<PipeCase> {};

// Only a count of exactly two pipes lets an exchange write; 0, 3 and 255 are all refused without a
// USBWrite.
INSTANTIATE_TEST_SUITE_P(Pipes, UsbPipeCount,
                         ::testing::Values(PipeCase{0, false}, PipeCase{3, false}, PipeCase{255, false},
                                           PipeCase{2, true}));

TEST_P(UsbPipeCount, OnlyTwoPipesCarryAnExchange)
{
    make(kInterfaceUsb);
    transports->pipes = GetParam().pipes;
    EXPECT_EQ(exchange(), GetParam().writes);
    EXPECT_EQ(transports->count("USBWrite") > 0, GetParam().writes);
    EXPECT_FALSE(engine->ExchangeBusy());
}

// With one pipe the engine keeps asking while it pumps. The hook raises the count to two on the
// third pump, and the initialisation text is shown once.
TEST_F(EngineFixture, UsbInitialisingKeepsAskingUntilTwoPipes)
{
    make(kInterfaceUsb);
    transports->pipes = 1;
    int pumps = 0;
    engine->setPumpHook([&] {
        if (++pumps == 3) {
            transports->pipes = 2;
        }
    });
    EXPECT_TRUE(exchange());
    EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{"USB Communication initialisation . . ."});
    EXPECT_GE(pumps, 3);
}

// If the pipe count never reaches two, the exchange gives up without writing.
TEST_F(EngineFixture, UsbInitialisingGivesUpInTheEnd)
{
    make(kInterfaceUsb);
    transports->pipes = 1;
    EXPECT_FALSE(exchange());
    EXPECT_EQ(transports->count("USBWrite"), 0);
}

// A failed write on LiveSpool logs "No connection" and sets the no-connection flag.
TEST_F(EngineFixture, WriteFailureOnLiveSpoolEndsWithNoConnection)
{
    make(kInterfaceLiveSpool);
    transports->failWrites = true;
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(contains(events(), "No connection"));
    EXPECT_TRUE(linkFlags().noConnection);
}

// Bluetooth has no transport, so the exchange fails without any call and logs "No connection".
TEST_F(EngineFixture, BluetoothCarriesNothing)
{
    make(kInterfaceBluetooth);
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(transports->calls().empty());
    EXPECT_TRUE(contains(events(), "No connection"));
}

// make(kInterfaceNone) skips the GPRS call-in that make otherwise simulates. Switching the code
// afterwards leaves GPRS with no socket, so nothing is written.
TEST_F(EngineFixture, GprsWithoutALoggerThatCalledInRefusesToSend)
{
    make(kInterfaceNone);
    engine->InterfaceCode = kInterfaceGprs;
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(transports->written().empty());
}

TEST_F(EngineFixture, NoInterfaceRefusesToSend)
{
    make(kInterfaceNone);
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(transports->calls().empty());
}

TEST_F(EngineFixture, SlowAnswerOnUsbIsCutByAbortingThePipesThenPolled)
{
    make(kInterfaceUsb);
    // The 5 s cap lets the stuck read outlast the 100 ms reply time-out, so only the pipe abort
    // ends it.
    transports->readWaitCap = std::chrono::milliseconds(5000);
    transports->stuckReads = true;  // a read that overruns its own limit
    sim::Behaviour behaviour;
    behaviour.replyDelay = std::chrono::milliseconds(400);
    core.setBehaviour(behaviour);
    // The reply time-out (100 ms) passes first: the pipes are aborted, the
    // read ends empty, and the answer arrives through a ping.
    EXPECT_TRUE(exchange({kCommand, 0x01}, 100));
    EXPECT_GE(transports->count("USBAbortPipe"), 2);
    EXPECT_GE(pingsSeen(), 1);
    EXPECT_EQ(engine->ReplyBuffer[1], kCommand);
}

TEST_F(EngineFixture, EventLoggingOffRecordsNothing)
{
    make(kInterfaceUsb);
    engine->LogEnabled = false;
    ASSERT_TRUE(exchange());
    EXPECT_EQ(engine->events().size(), 0u);
}

// formatTx puts 19 bytes after "Tx : " on its first line and the rest on "...." lines, so 25 bytes
// give 19 then 6. formatRx starts with "Rx: ", repeats the first byte, and breaks after ten
// values.
TEST(EventList, FrameFormats)
{
    EXPECT_EQ(formatTx(std::vector<std::uint8_t>{0x03, 0x40, 0x40}), std::vector<std::string>{"Tx : 03 40 40 "});
    std::vector<std::uint8_t> long_(25, 0xAB);
    const auto tx = formatTx(long_);
    ASSERT_EQ(tx.size(), 2u);
    // The expected width is 5 characters for "Tx : " plus three per byte ("AB ") for 19 bytes.
    EXPECT_EQ(tx[0].size(), 5u + 19 * 3);
    EXPECT_EQ(tx[1], ".... : AB AB AB AB AB AB ");

    std::vector<std::uint8_t> reply{0x0C, 0x74, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(formatRx(reply), (std::vector<std::string>{"Rx: 0C 0C 74 01 02 03 04 05 06 07 ", ".... : 08 09 0A "}));
}

// Which frames carry network secrets, and how a masked frame reads: its
// length and layout stay, the masked bytes read "**".
TEST(EventList, SecretsAreMaskedKeepingTheCommandBytes)
{
    // Each case gives a frame body with how many request and answer bytes stay readable; kShowAll
    // means none is masked.
    struct Case {
        std::vector<std::uint8_t> body;
        std::size_t requestShown;
        std::size_t answerShown;
    };
    // clang-format off
    const Case cases[] = {
        {{0xBC, 0x11, 1, 2}, 2, kShowAll}, {{0xBC, 0x13, 1}, 2, kShowAll},
        {{0xBC, 0x21, 0, 1}, 3, kShowAll}, {{0xBC, 0x23, 4, 1}, 3, kShowAll},
        {{0xBC, 0x12, 0}, kShowAll, 2},    {{0xBC, 0x14, 0}, kShowAll, 2},
        {{0xBC, 0x22, 1, 0}, kShowAll, 3}, {{0xBC, 0x24, 1, 0}, kShowAll, 3},
        {{0xB0, 0x96, 1, 2}, 2, kShowAll},
        {{0xBC, 0x01, 1}, kShowAll, kShowAll}, {{0xB0, 0x86, 1, 1}, kShowAll, kShowAll},
        {{0x40, 0x40}, kShowAll, kShowAll},    {{0xBC}, kShowAll, kShowAll}, {{}, kShowAll, kShowAll},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.body));
        // BC 11, BC 13 and B0 96 keep two request bytes, and BC 21 and BC 23 keep three. BC 12 and
        // BC 14 keep two answer bytes, and BC 22 and BC 24 keep three. The other bodies, short and
        // empty ones included, show everything.
        const auto d = disclosureOf(c.body);
        EXPECT_EQ(d.requestShown, c.requestShown);
        EXPECT_EQ(d.answerShown, c.answerShown);
    }
    // With 3 shown, 06 BC 11 stay readable and the three bytes after them read "**", keeping the
    // frame's length.
    EXPECT_EQ(formatTx(std::vector<std::uint8_t>{0x06, 0xBC, 0x11, 0x41, 0x42, 0x83}, 3),
              std::vector<std::string>{"Tx : 06 BC 11 ** ** ** "});
    std::vector<std::uint8_t> reply{0x0C, 0xBC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // In the reply the repeated length byte is not counted: 0C BC 01 are the three shown bytes,
    // and the nine after them are masked across both lines.
    EXPECT_EQ(formatRx(reply, 3), (std::vector<std::string>{"Rx: 0C 0C BC 01 ** ** ** ** ** ** ", ".... : ** ** ** "}));
}

// When the log already holds kMaxLines lines, the next add empties it first, leaving only the new
// line.
TEST(EventList, EmptiedBeforeItWouldPassTheLimit)
{
    EventLog log;
    for (std::size_t i = 0; i < EventLog::kMaxLines; ++i) {
        log.add("line");
    }
    EXPECT_EQ(log.size(), EventLog::kMaxLines);
    log.add("next");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.lines()[0], "next");
}

// showStatus drops text while no procedure is set, stops at a zero byte and cuts to 255
// characters; updateStatus keeps the zero byte and cuts to 256.
TEST(HostStatus, ShowStatusStopsAtZeroByteAndCutsAt255)
{
    HostCapture::reset();
    HostProcs procs;
    procs.showStatus("dropped: no procedure");
    procs.setMessageBox(&HostCapture::show);
    procs.setEditBox(&HostCapture::update);
    // The length 12 carries the embedded zero through the string_view, so the cut at "before" is
    // made by showStatus itself.
    procs.showStatus(std::string_view("before\0after", 12));
    procs.showStatus(std::string(300, 'x'));
    procs.updateStatus(std::string_view("a\0b", 3));
    procs.updateStatus(std::string(300, 'y'));
    const auto shown = HostCapture::shownTexts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "before");
    EXPECT_EQ(shown[1], std::string(255, 'x'));
    EXPECT_EQ(HostCapture::kinds[0], 2);
    const auto updated = HostCapture::updatedTexts();
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(updated[0], std::string("a\0b", 3));
    EXPECT_EQ(updated[1], std::string(256, 'y'));
}

}  // namespace
}  // namespace corax::devhub::testing
