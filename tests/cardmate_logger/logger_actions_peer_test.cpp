// The logger actions over devhub, LiveSpool relay and the simulated logger
// on loopback: what the person is told and asked, and what reached the
// logger.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "devhub_peer.hpp"
#include "logger/devhub_link.hpp"
#include "logger/logger_operations.hpp"
#include "service_handlers.hpp"
#include "wire.hpp"

namespace corax::cardmate {
namespace {

using devhub::testing::Peer;
using devhub::testing::wire;
using ui::MessageButton;
using ui::MessageIcon;
using namespace std::chrono_literals;

// The real link, except devhub's window, whose answer the test chooses.
class WindowlessLink final : public DevhubLoggerLink {
public:
    // The value openSettings returns, set by each test to pretend devhub's window did or did not
    // open.
    bool openSettingsAnswer = false;
    // Every settings page that was asked for, in order.
    std::vector<std::uint8_t> pagesOpened;
    bool openSettings(std::uint8_t page) override
    {
        pagesOpened.push_back(page);
        return openSettingsAnswer;
    }
};

// Request frames that count() looks for among the requests the logger received. Some are wrapped
// with wire(true, …) and others are given as raw bytes, each matching how it reaches the logger.
const sim::Bytes kFormatSd = wire(true, {0xB0, 0x70});
const sim::Bytes kFormatStatus = {0x03, 0x70, 0x70};
const sim::Bytes kEraseActive = wire(true, {0x50});
const sim::Bytes kReconfigure = {0x03, 0x80, 0x80};
const sim::Bytes kVersion = wire(true, {0xDC, 0x00});

// Runs LoggerOperations over the real devhub link to a simulated logger. The link, logger and
// requests() come from PeerFixture.
class LoggerActionsOverRelay : public devhub::testing::PeerFixture {
protected:
    // Created in addHandlers, together with the service handlers that read and change it.
    std::unique_ptr<sim::ServiceState> services;
    WindowlessLink devhubLink;
    ui::ScriptedMessageBox box;
    // The waits the operations ask for are recorded instead of slept, so the tests run fast and
    // can check each wait.
    std::vector<std::chrono::milliseconds> pauses;
    // Declared after devhubLink and box, which are initialised first, so the references that
    // actions holds are valid.
    LoggerOperations actions{devhubLink, box, [this](std::chrono::milliseconds d) { pauses.push_back(d); }};

    LoggerActionsOverRelay()
    {
        // A logger clock that stands still, so that readings compare.
        sim::LoggerOptions options;
        // A fixed instant, so that the clock fields read twice compare equal.
        options.clock = [] { return std::chrono::system_clock::time_point(1700000000s); };
        logger = std::make_shared<sim::LoggerCore>("CORAX-PEER", options);
    }

    void addHandlers() override
    {
        services = std::make_unique<sim::ServiceState>(sim::ServiceState::Options{sim::LinkKind::Network, nullptr});
        sim::registerServiceHandlers(*logger, *services);
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : box.shown()) {
            out.push_back(m.text);
        }
        return out;
    }

    // Counts the received requests that equal `frame` byte for byte.
    std::size_t count(const sim::Bytes& frame) const
    {
        const auto all = requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), frame));
    }

    // The logger answers `command` no more and is gone by the next message.
    static sim::Bytes vanish(sim::LoggerCore& core)
    {
        auto behaviour = core.behaviour();
        behaviour.dropOnNextMessage = true;
        core.setBehaviour(behaviour);
        return {};
    }

    // Status requests answered before the logger vanishes.
    void failFormatStatusAfter(int answered)
    {
        auto left = std::make_shared<int>(answered);
        auto state = services.get();
        auto* core = logger.get();
        logger->registerHandler(0x70, [left, state, core](std::span<const std::uint8_t>) -> sim::Bytes {
            if ((*left)-- <= 0) {
                return vanish(*core);
            }
            return state->with([](sim::ServiceData& d) {
                d.formatDone = std::min(d.formatDone + 1, d.formatTotal);
                // Total goes in byte 3 and done in byte 7 of the payload, each cut to its low byte
                // by the cast.
                return sim::makeReply(0x70, sim::Bytes{0, 0, 0, static_cast<std::uint8_t>(d.formatTotal), 0, 0, 0,
                                                       static_cast<std::uint8_t>(d.formatDone)});
            });
        });
    }
};

// Runs only over the LiveSpool relay.
INSTANTIATE_TEST_SUITE_P(Relay, LoggerActionsOverRelay, ::testing::Values(Peer::LiveSpool), devhub::testing::peerName);

TEST_P(LoggerActionsOverRelay, NoLoggerStopsEveryActionWithOneNotice)
{
    // Without a link, each action must stop at one Information notice and send nothing to the
    // logger.
    link.reset();  // the logger leaves the relay
    RemoteFormat format(actions);
    const std::vector<std::pair<const char*, std::function<bool()>>> actionsToTry{
        {"check", [&] { return actions.connectionCheck(); }},
        {"reflash", [&] { return actions.reflash(); }},
        {"format", [&] { return format.start(); }},
    };
    for (const auto& [name, run] : actionsToTry) {
        SCOPED_TRACE(name);
        // Cleared for each action, so that every action is checked to show exactly one notice.
        box.clear();
        logger->clearReceived();
        EXPECT_FALSE(run());
        ASSERT_EQ(box.shown().size(), 1U);
        EXPECT_EQ(box.shown()[0].text, "Logger not detected. Please connect a logger first.");
        EXPECT_EQ(box.shown()[0].icon, MessageIcon::Information);
        EXPECT_TRUE(requests().empty());
    }
    EXPECT_TRUE(devhubLink.pagesOpened.empty());
    // The failed version read adds no message, so the one notice from the last action remains.
    EXPECT_EQ(actions.readLoggerFirmwareVersion(), 0);
    EXPECT_EQ(box.shown().size(), 1U) << "the version read tells nobody";
}

TEST_P(LoggerActionsOverRelay, ReflashOpensTheFirmwarePageAndShowsARefusal)
{
    EXPECT_TRUE(actions.connectionCheck());
    // The connection check reports interface code 10 and shows no message when it succeeds.
    EXPECT_EQ(actions.interfaceCode(), 10);
    EXPECT_TRUE(box.shown().empty());

    // devhub answers false when it cannot show its window (no window
    // library, no display).
    devhubLink.openSettingsAnswer = false;
    EXPECT_FALSE(actions.reflash());
    // Reflash asks for settings page 1. A false answer ends in kReflashNotAvailable.
    EXPECT_EQ(devhubLink.pagesOpened, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(texts(), (std::vector<std::string>{kReflashNotAvailable}));

    box.clear();
    devhubLink.openSettingsAnswer = true;
    EXPECT_TRUE(actions.reflash());
    EXPECT_TRUE(box.shown().empty());
}

TEST_P(LoggerActionsOverRelay, ClockIsReadAsTextAndWrittenAsRecordBytes)
{
    ASSERT_TRUE(actions.readLoggerTime());
    const auto f = logger->clockFields();  // seconds, minutes, hours, weekday, day, month, year
    char expected[32];
    // The fields are seconds, minutes, hours, weekday, day, month, year, so the text is
    // day/month/(2000+year), two spaces, then hours:minutes:seconds.
    std::snprintf(expected, sizeof expected, "%02u/%02u/%04u  %02u:%02u:%02u", f[4], f[5], 2000U + f[6], f[2], f[1],
                  f[0]);
    EXPECT_EQ(actions.loggerTimeText(), expected);
    // The read request is a record that starts with 1 and is otherwise zero.
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{wire(true, {0xD8, 1, 0, 0, 0, 0, 0, 0, 0})}));

    // Saturday 7 March 2026, 14:05:09.
    const auto record = clockWriteRecord("07/03/2026", "14:05:09");
    ASSERT_TRUE(record);
    logger->clearReceived();
    EXPECT_TRUE(actions.writeLoggerTime(*record));
    // A write is followed by a read-back, which is why there are two requests. The read-back gives
    // the time shown in the kClockSet message.
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{wire(true, {0xD8, 2, 9, 5, 14, 6, 7, 3, 26}),
                                                   wire(true, {0xD8, 1, 0, 0, 0, 0, 0, 0, 0})}));
    EXPECT_EQ(logger->clockFields(), (std::array<std::uint8_t, 7>{9, 5, 14, 6, 7, 3, 26}));
    EXPECT_EQ(actions.loggerTimeText(), "07/03/2026  14:05:09");
    EXPECT_EQ(texts(), (std::vector<std::string>{std::string(kClockSet) + "07/03/2026  14:05:09."}));
}

TEST_P(LoggerActionsOverRelay, UnansweredClockReadIsNotSet)
{
    auto* core = logger.get();
    // The clock handler vanishes, so the read gets no answer: the text becomes "Not Set!" and no
    // box is shown.
    logger->registerHandler(0xD8, [core](auto) { return vanish(*core); });
    EXPECT_FALSE(actions.readLoggerTime());
    EXPECT_EQ(actions.loggerTimeText(), "Datalogger Time : Not Set!");
    EXPECT_TRUE(box.shown().empty());
}

TEST_P(LoggerActionsOverRelay, RemoteFormatWithProgressAsksToEraseTheConfiguration)
{
    // Runs once with Yes and once with No to the erase question. Yes sends kEraseActive and No
    // sends kReconfigure, never both.
    for (const bool erase : {true, false}) {
        SCOPED_TRACE(erase);
        box.clear();
        pauses.clear();
        logger->clearReceived();
        services->with([](sim::ServiceData& d) { d.formatSteps = 4; });
        RemoteFormat format(actions);
        box.answer(MessageButton::Yes);
        ASSERT_TRUE(format.start());
        int polls = 0;
        while (format.poll() == RemoteFormat::State::Polling) {
            ++polls;
            // Bounds the loop, so a format that never ends fails the test instead of hanging it.
            ASSERT_LT(polls, 10);
        }
        EXPECT_EQ(format.state(), RemoteFormat::State::Succeeded);
        EXPECT_EQ(format.done(), 4U);
        EXPECT_EQ(format.total(), 4U);
        box.answer(erase ? MessageButton::Yes : MessageButton::No);
        format.finish();

        EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kEraseQuestion, kFormatCompleted}));
        EXPECT_EQ(box.shown()[0].icon, MessageIcon::Question);
        EXPECT_EQ(box.shown()[2].icon, MessageIcon::Information);
        EXPECT_EQ(count(kFormatSd), 1U);
        // formatSteps = 4 gives one status request per step until done reaches the total of 4.
        EXPECT_EQ(count(kFormatStatus), 4U);
        EXPECT_EQ(count(kEraseActive), erase ? 1U : 0U);
        EXPECT_EQ(count(kReconfigure), erase ? 0U : 1U);
        // A single one-second wait per format.
        EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms}));
    }
}

// The three scenarios share one fixture, so each resets what the one before changed: the box, the
// card and the handler.
TEST_P(LoggerActionsOverRelay, RemoteFormatStopsAtNoAnswerNoCardOrFailure)
{
    {
        SCOPED_TRACE("the person says No");
        RemoteFormat format(actions);
        box.answer(MessageButton::No);
        // No stops before any format request.
        EXPECT_FALSE(format.start());
        EXPECT_EQ(count(kFormatSd), 0U);
    }
    {
        SCOPED_TRACE("no card");
        box.clear();
        // With no card, start shows kNoSdCard as an Error and never polls the status.
        services->with([](sim::ServiceData& d) { d.cardPresent = false; });
        RemoteFormat format(actions);
        box.answer(MessageButton::Yes);
        EXPECT_FALSE(format.start());
        EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kNoSdCard}));
        EXPECT_EQ(box.shown()[1].icon, MessageIcon::Error);
        EXPECT_EQ(count(kFormatStatus), 0U);
    }
    {
        SCOPED_TRACE("the logger stops answering mid-way");
        box.clear();
        logger->clearReceived();
        services->with([](sim::ServiceData& d) {
            d.cardPresent = true;
            d.formatSteps = 5;
        });
        // Two status answers, then silence: the third poll fails, finish shows kFormatFailed, and
        // nothing is erased or reconfigured.
        failFormatStatusAfter(2);
        RemoteFormat format(actions);
        box.answer(MessageButton::Yes);
        ASSERT_TRUE(format.start());
        EXPECT_EQ(format.poll(), RemoteFormat::State::Polling);
        EXPECT_EQ(format.poll(), RemoteFormat::State::Polling);
        EXPECT_EQ(format.poll(), RemoteFormat::State::Failed);
        format.finish();
        EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kFormatFailed}));
        EXPECT_EQ(box.shown()[1].icon, MessageIcon::Error);
        EXPECT_EQ(count(kEraseActive) + count(kReconfigure), 0U);
    }
}

TEST_P(LoggerActionsOverRelay, CancelStopsPollingALoggerThatNeverFinishes)
{
    // A format too long to finish, so only cancel can end it.
    services->with([](sim::ServiceData& d) { d.formatSteps = 1000000; });
    RemoteFormat format(actions);
    box.answer(MessageButton::Yes);
    ASSERT_TRUE(format.start());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(format.poll(), RemoteFormat::State::Polling);
    }
    EXPECT_EQ(format.done(), 3U);
    // After cancel, poll stays Cancelled and sends no more status requests. The count stays at the
    // three made before.
    format.cancel();
    EXPECT_EQ(format.state(), RemoteFormat::State::Cancelled);
    EXPECT_EQ(format.poll(), RemoteFormat::State::Cancelled);
    format.finish();
    EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kFormatCancelled}));
    EXPECT_EQ(box.shown()[1].icon, MessageIcon::Warning);
    EXPECT_EQ(count(kFormatStatus), 3U);
    EXPECT_EQ(count(kEraseActive) + count(kReconfigure), 0U);
}

// Each case gives the version text, the number expected, and how many version requests are made. A
// usable text needs one request. Texts that give 0 are retried up to three requests.
TEST_P(LoggerActionsOverRelay, FirmwareVersionNumber)
{
    struct Case {
        const char* text;
        int number;
        std::size_t requests;
    };
    const Case cases[] = {
        {"AB01_CD_1081xx", 1081, 1},  // the "_" at the fifth place is too early
        {"CORAX_L1045", 1045, 1},
        {"ABCDE_1a081x", 1081, 1},  // digits collected past other characters
        {"123456789", 123456, 1},   // no "_": the first six characters
        {"AB01_CD_108", 0, 3},      // three digits
        {"ABCDEFGHIJ_1234", 0, 3},  // the fourth digit is past the 14th character
        {"", 0, 3},
        {" \t ", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        logger->setFirmwareVersion(c.text);
        logger->clearReceived();
        pauses.clear();
        EXPECT_EQ(actions.readLoggerFirmwareVersion(), c.number);
        EXPECT_EQ(count(kVersion), c.requests);
        // There is one pause between tries and none after the last, so pauses are one fewer than
        // requests.
        EXPECT_EQ(pauses.size(), c.requests - 1);
    }
    // Version reads never show a message, even when they give 0.
    EXPECT_TRUE(box.shown().empty());
}

}  // namespace
}  // namespace corax::cardmate
