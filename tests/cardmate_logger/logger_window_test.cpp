// The logger buttons' windows on the offscreen platform, over devhub, the
// LiveSpool relay and the simulated logger; and the theme's look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <functional>

#include "devhub_peer.hpp"
#include "logger/devhub_link.hpp"
#include "logger/form_hxu_time.hpp"
#include "logger/qt_logger_actions.hpp"
#include "service_handlers.hpp"
#include "theme/theme.hpp"
#include "wire.hpp"

namespace corax::cardmate {
namespace {

using devhub::testing::Peer;
using devhub::testing::wire;
using ui::MessageButton;
using namespace std::chrono_literals;

// The one application object of this test program (made in main()).
QApplication& app() { return *qApp; }

// Lets the window's events run until `done` or a safety time-out.
bool runUntil(const std::function<bool()>& done)
{
    // The twenty-second limit turns a hung format or dialog into a failed ASSERT instead of a test
    // that never ends.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        // Each pass handles pending events for up to 10 ms, so timers such as the 20 ms poll
        // interval and queued replies get to run between checks of `done`.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs `step` on the modal window once it shows.
void onModal(std::function<void(QWidget*)> step)
{
    // Parented to the application so it outlives this call. It must be started before the call
    // that opens the modal window, because that call blocks in the dialog's own event loop until
    // the window closes.
    auto* poller = new QTimer(&app());
    QObject::connect(poller, &QTimer::timeout, [poller, step] {
        // Checked every 5 ms from inside that nested loop. The timer stops and is queued for
        // deletion before `step` runs, so `step` runs only once even if it opens or closes
        // windows.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poller->stop();
            poller->deleteLater();
            step(modal);
        }
    });
    poller->start(5);
}

// The exact frame that statusRequests() counts; only requests equal to it are counted.
const sim::Bytes kFormatStatus = {0x03, 0x70, 0x70};

// Parameterised over the peer kind (only LiveSpool here), with a real QtLoggerActions driving a
// DevhubLoggerLink against the simulated logger.
class LoggerWindowOverRelay : public devhub::testing::PeerFixture {
protected:
    // Simulated service state that tests change through with(), such as how many status polls a
    // format takes.
    std::unique_ptr<sim::ServiceState> services;
    QWidget window;
    // Answers queued with answer() are given out in order, and every message shown is kept for
    // shown().
    ui::ScriptedMessageBox box;
    // One entry per showFormattingPanel call, so {true, false} means shown once and then hidden
    // once.
    std::vector<bool> panel;
    std::unique_ptr<QtLoggerActions> actions;

    LoggerWindowOverRelay() { app(); }

    void addHandlers() override
    {
        // Handlers are registered on the peer's simulated logger, so devhub requests are answered
        // from `services`.
        services = std::make_unique<sim::ServiceState>(sim::ServiceState::Options{sim::LinkKind::Network, nullptr});
        sim::registerServiceHandlers(*logger, *services);
    }

    void SetUp() override
    {
        PeerFixture::SetUp();
        QtLoggerActions::Options options;
        options.showFormattingPanel = [this](bool visible) { panel.push_back(visible); };
        // A no-op sleep keeps any waits inside the actions from slowing the test.
        options.sleep = [](std::chrono::milliseconds) {};
        // 20 ms between status polls keeps a multi-step format well inside the runUntil limit.
        options.pollInterval = 20ms;
        // The link is built with no arguments and reaches the logger through devhub, which
        // PeerFixture::SetUp has prepared just above.
        actions =
            std::make_unique<QtLoggerActions>(&window, box, std::make_unique<DevhubLoggerLink>(), std::move(options));
        window.resize(400, 300);
        // Shown so that isVisible() on the Cancel button can be true; a hidden parent makes it
        // false.
        window.show();
    }

    void TearDown() override
    {
        // The actions go first, while the peer they talk to is still in place.
        actions.reset();
        PeerFixture::TearDown();
    }

    std::size_t statusRequests() const
    {
        // requests() lists every frame the logger received; the count picks out the status polls
        // from the other traffic.
        const auto all = requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), kFormatStatus));
    }

    std::vector<std::string> texts() const
    {
        // Message texts in the order they were shown, so whole dialog sequences can be compared.
        std::vector<std::string> out;
        for (const auto& m : box.shown()) {
            out.push_back(m.text);
        }
        return out;
    }
};

// Runs each TEST_P once per listed peer, named through peerName.
INSTANTIATE_TEST_SUITE_P(Relay, LoggerWindowOverRelay, ::testing::Values(Peer::LiveSpool), devhub::testing::peerName);

TEST_P(LoggerWindowOverRelay, RemoteFormatPollsWithoutBlockingTheWindow)
{
    // With three steps, the simulated format reports done on the third status poll, which matches
    // the counts checked below.
    services->with([](sim::ServiceData& d) { d.formatSteps = 3; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    // Replaces the fixture's actions with ones that also report progress. No sleep hook is given
    // this time.
    QtLoggerActions::Options options;
    options.showFormattingPanel = [this](bool visible) { panel.push_back(visible); };
    options.showFormattingProgress = [&progress](std::uint32_t done, std::uint32_t total) {
        progress.emplace_back(done, total);
    };
    options.pollInterval = 20ms;
    actions = std::make_unique<QtLoggerActions>(&window, box, std::make_unique<DevhubLoggerLink>(), std::move(options));
    bool ended = false;
    QObject::connect(actions.get(), &QtLoggerActions::formatEnded, [&] { ended = true; });
    // Answers are used in order: Yes to the format question, then No to the erase question that
    // follows it.
    box.answer(MessageButton::Yes);  // format
    box.answer(MessageButton::No);   // keep the configuration

    // Returns once polling is scheduled. No status request has gone out yet, as the zero count
    // shows.
    actions->formatLogger();
    // Back in the window's hands at once, the panel and its Cancel showing.
    EXPECT_TRUE(actions->formatting());
    EXPECT_EQ(panel, (std::vector<bool>{true}));
    EXPECT_TRUE(actions->cancelButton()->isVisible());
    EXPECT_EQ(statusRequests(), 0U);
    // A second press while it runs starts nothing.
    actions->formatLogger();
    // The box still holds only the first question, so the second press asked nothing.
    EXPECT_EQ(box.shown().size(), 1U);

    // Polls run only while events are processed, so this loop drives the whole format.
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_FALSE(actions->formatting());
    EXPECT_EQ(panel, (std::vector<bool>{true, false}));
    EXPECT_FALSE(actions->cancelButton()->isVisible());
    // One poll per step gives three steps, three requests and, below, three progress reports.
    EXPECT_EQ(statusRequests(), 3U);
    EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kEraseQuestion, kFormatCompleted}));
    // Each poll's done/total reached the panel, the last one complete.
    ASSERT_EQ(progress.size(), 3U);
    // `done` grows from poll to poll, and the last report equals `total`.
    EXPECT_LT(progress.front().first, progress.back().first);
    EXPECT_EQ(progress.back().first, progress.back().second);
}

TEST_P(LoggerWindowOverRelay, CancelStopsPollingAndSaysTheLoggerMayStillBeFormatting)
{
    // So many steps that the format never finishes on its own during the test.
    services->with([](sim::ServiceData& d) { d.formatSteps = 1000000; });
    box.answer(MessageButton::Yes);
    actions->formatLogger();
    // Two polls show that the repeating poll is running before Cancel is pressed.
    ASSERT_TRUE(runUntil([&] { return statusRequests() >= 2; }));

    actions->cancelButton()->click();
    // With no request in flight, Cancel acts at once: formatting ends, the panel hides and the
    // cancelled notice shows, with no further events needed.
    EXPECT_FALSE(actions->formatting());
    EXPECT_EQ(panel, (std::vector<bool>{true, false}));
    EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kFormatCancelled}));

    const std::size_t sent = statusRequests();
    int ticks = 0;
    // Waits 200 ms (ten poll intervals) with events running; any surviving poll timer would add
    // status requests.
    QTimer::singleShot(200, [&] { ticks = 1; });
    ASSERT_TRUE(runUntil([&] { return ticks == 1; }));
    EXPECT_EQ(statusRequests(), sent) << "no polling after Cancel";
}

// devhub lets the window's events run while it waits for an answer, so
// Cancel can be pressed in the middle of a status request.
class PumpingLink final : public DevhubLoggerLink {
public:
    std::function<void()> whileWaiting;
    // Runs the hook before the real request, so the test can act while a poll is under way.
    bool requestFormatStatus(std::uint32_t& total, std::uint32_t& done) override
    {
        if (whileWaiting) {
            whileWaiting();
        }
        return DevhubLoggerLink::requestFormatStatus(total, done);
    }
};

TEST_P(LoggerWindowOverRelay, CancelPressedDuringAStatusRequestTakesEffectAfterIt)
{
    services->with([](sim::ServiceData& d) { d.formatSteps = 1000000; });
    // The reference is taken before the link is moved into the actions, so the hook can still be
    // set afterwards.
    auto link = std::make_unique<PumpingLink>();
    PumpingLink& pumping = *link;
    QtLoggerActions::Options options;
    options.showFormattingPanel = [this](bool visible) { panel.push_back(visible); };
    options.pollInterval = 20ms;
    // Built on the stack with its own link, and destroyed at the end of the test before the
    // fixture's TearDown.
    QtLoggerActions pumped(&window, box, std::move(link), std::move(options));
    bool ended = false;
    QObject::connect(&pumped, &QtLoggerActions::formatEnded, [&] { ended = true; });

    box.answer(MessageButton::Yes);
    pumped.formatLogger();
    // Set after formatLogger, so the hook only sees the polls.
    pumping.whileWaiting = [&] {
        // The hook runs before each request is sent, so a count of 1 means the second poll. Cancel
        // is pressed there, and that poll still goes out.
        if (statusRequests() == 1) {
            pumped.cancelButton()->click();
            // Still the request's turn: nothing is torn down under it.
            EXPECT_TRUE(pumped.formatting());
            EXPECT_EQ(box.shown().size(), 1U);
        }
    };
    ASSERT_TRUE(runUntil([&] { return ended; }));
    // Exactly two: the poll under way at Cancel completes, and none follows it.
    EXPECT_EQ(statusRequests(), 2U);
    EXPECT_EQ(panel, (std::vector<bool>{true, false}));
    EXPECT_EQ(texts(), (std::vector<std::string>{kFormatQuestion, kFormatCancelled}));
}

TEST_P(LoggerWindowOverRelay, ClockWindowSetsTheLoggerClock)
{
    // A date that does not exist keeps the window open with a notice; then
    // a real one closes it and reaches the logger.
    onModal([&](QWidget* modal) {
        // Child widgets are found by object name, so renaming them in the form breaks this test.
        auto* date = modal->findChild<QLineEdit*>(QStringLiteral("edtDate"));
        auto* time = modal->findChild<QLineEdit*>(QStringLiteral("edtTime"));
        auto* ok = modal->findChild<QPushButton*>(QStringLiteral("btnOK"));
        ASSERT_TRUE(date && time && ok);
        // 30 February fails the date check, so OK leaves the window open and shows kInvalidClock.
        date->setText(QStringLiteral("30/02/2026"));
        time->setText(QStringLiteral("14:05:09"));
        ok->click();
        EXPECT_TRUE(modal->isVisible());
        EXPECT_EQ(texts(), (std::vector<std::string>{kInvalidClock}));
        date->setText(QStringLiteral("07/03/2026"));
        ok->click();
    });
    // Blocks in the modal window until the onModal step clicks OK the second time.
    actions->setTime();
    // Three frames arrive in order. The first and last are the same, and the middle one differs
    // and holds the accepted entry; the rejected date sent nothing.
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{wire(true, {0xD8, 1, 0, 0, 0, 0, 0, 0, 0}),
                                                   wire(true, {0xD8, 2, 9, 5, 14, 6, 7, 3, 26}),
                                                   wire(true, {0xD8, 1, 0, 0, 0, 0, 0, 0, 0})}));
    // The time read back afterwards starts with the date that was typed.
    EXPECT_EQ(actions->operations().loggerTimeText().substr(0, 10), "07/03/2026");
    ASSERT_EQ(texts().size(), 2U);
    // rfind at position 0 checks that the second message begins with kClockSet.
    EXPECT_EQ(texts()[1].rfind(kClockSet, 0), 0U) << "a set clock is said so";

    // Cancel writes nothing.
    box.clear();
    // Empties the logger's record of received frames, so the next check sees only this run's
    // requests.
    logger->clearReceived();
    onModal([](QWidget* modal) { modal->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click(); });
    actions->setTime();
    // Cancel still leaves the first frame, which was sent before the window opened.
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{wire(true, {0xD8, 1, 0, 0, 0, 0, 0, 0, 0})}));
    EXPECT_TRUE(box.shown().empty());

    // A clock that cannot be read: said, and no window.
    auto* core = logger.get();
    // Replaces the clock handler so the request gets no answer, and the logger drops the
    // connection on the message after it.
    logger->registerHandler(0xD8, [core](auto) {
        auto behaviour = core->behaviour();
        behaviour.dropOnNextMessage = true;  // no answer, and gone by the next message
        core->setBehaviour(behaviour);
        return sim::Bytes{};
    });
    bool opened = false;
    onModal([&](QWidget*) { opened = true; });
    actions->setTime();
    // With no answer the window never opens, and kClockNotRead is the only message.
    EXPECT_FALSE(opened);
    EXPECT_EQ(texts(), (std::vector<std::string>{kClockNotRead}));
}

TEST_P(LoggerWindowOverRelay, SettingsOpensTheInformationWindowAfterTheCheck)
{
    // Without the logger information window in this build: a notice.
    actions->settings();
    ASSERT_EQ(box.shown().size(), 1U);
    EXPECT_EQ(box.shown()[0].icon, ui::MessageIcon::Information);
    // It is not the connection notice, since a logger is present.
    EXPECT_NE(box.shown()[0].text, kLoggerNotDetected);

    // With it: opened over the main window, no notice.
    box.clear();
    QWidget* owner = nullptr;
    QtLoggerActions::Options options;
    options.openLoggerInfo = [&](QWidget* w) { owner = w; };
    // A second actions object with openLoggerInfo set, on the same window and box.
    QtLoggerActions withInfo(&window, box, std::make_unique<DevhubLoggerLink>(), std::move(options));
    withInfo.settings();
    // The window given to the constructor is the one passed to openLoggerInfo.
    EXPECT_EQ(owner, &window);
    EXPECT_TRUE(box.shown().empty());

    // No logger: only the connection notice.
    owner = nullptr;
    // Resetting the fixture's `link` leaves no logger to find, so settings() stops at the check.
    link.reset();
    withInfo.settings();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(texts(), (std::vector<std::string>{kLoggerNotDetected}));
}

TEST(ClockWindow, ShowsTheLoggerTimeAndPresetsThePcTime)
{
    app();
    ui::ScriptedMessageBox box;
    QDateTime pc(QDate(2026, 12, 13), QTime(9, 4, 3));
    // The form takes the logger's time text, a function that reads the PC time, and the box for
    // its notices.
    TFormHXUTime form(
        QStringLiteral("07/03/2016  14:05:09"), [&pc] { return pc; }, box);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Corax Time"));
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblCurrentTime"))->text(),
              QStringLiteral("Current Corax Time:   07/03/2016  14:05:09"));
    auto* date = form.findChild<QLineEdit*>(QStringLiteral("edtDate"));
    auto* time = form.findChild<QLineEdit*>(QStringLiteral("edtTime"));
    // Both fields are preset from the PC clock, as dd/MM/yyyy and HH:mm:ss.
    EXPECT_EQ(date->displayText(), QStringLiteral("13/12/2026"));
    EXPECT_EQ(time->displayText(), QStringLiteral("09:04:03"));

    // The preset follows the PC's clock while the window is open, until the
    // person edits a field; an edited field keeps what was typed.
    auto* follow = form.findChild<QTimer*>(QStringLiteral("tmrPcClock"));
    ASSERT_NE(follow, nullptr);
    EXPECT_TRUE(follow->isActive());
    pc = QDateTime(QDate(2026, 12, 14), QTime(0, 0, 1));
    // Called directly instead of waiting for tmrPcClock to fire.
    form.followPcClock();
    EXPECT_EQ(date->displayText(), QStringLiteral("14/12/2026"));
    EXPECT_EQ(time->displayText(), QStringLiteral("00:00:01"));
    time->setFocus();
    time->selectAll();
    // Typing marks the time field as edited, so the next follow leaves it as typed.
    QTest::keyClicks(time, QStringLiteral("120000"));
    // Five seconds later on the same day, so the date reads 14/12/2026 either way; only the time
    // shows whether the edit is kept.
    pc = pc.addSecs(5);
    form.followPcClock();
    EXPECT_EQ(time->displayText(), QStringLiteral("12:00:00"));
    EXPECT_EQ(date->displayText(), QStringLiteral("14/12/2026"));

    // The keyboard goes date, time, OK, Cancel and round again.
    form.show();
    // Made active by hand so that focus and Tab work on the offscreen platform.
    QApplication::setActiveWindow(&form);
    date->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QWidget* order[] = {date, time, form.findChild<QPushButton*>(QStringLiteral("btnOK")),
                        form.findChild<QPushButton*>(QStringLiteral("btnCancel")), date};
    // The last entry is the date field again, which checks that Tab from Cancel wraps round.
    for (QWidget* expected : order) {
        EXPECT_EQ(QApplication::focusWidget(), expected) << qPrintable(expected->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    form.hide();
    // Puts back a complete time after the Tab walk.
    time->setText(QStringLiteral("12:00:00"));
    EXPECT_EQ(date->maxLength(), 10);
    EXPECT_EQ(time->maxLength(), 8);
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("btnOK"))->isDefault());

    // The masks keep letters out; a cleared hour digit is a blank.
    date->setText(QStringLiteral("ab/cd/efgh"));
    // The input mask drops each letter, leaving only the separators and blanks.
    EXPECT_EQ(date->displayText(), QStringLiteral("  /  /    "));
    time->setText(QStringLiteral(" 9:04:03"));
    // Both fields are incomplete here: the date is blanked by the mask, and the hour has a blank
    // digit.
    form.accept();
    // Only one notice is shown, even though both fields are incomplete.
    ASSERT_TRUE(box.shown().size() == 1);
    date->setText(QStringLiteral("13/12/2026"));
    // With only the date put right, accept() succeeds, so the blank hour digit is accepted.
    form.accept();
    ASSERT_TRUE(form.record());
    EXPECT_EQ(*form.record(), (ClockRecord{2, 3, 4, 9, 7, 13, 12, 26}));
}

TEST(Theme, ShiftClampsEachChannel)
{
    using theme::Rgb;
    using theme::shift;
    // Each case is colour, delta and result. Every channel gets the delta added and is clamped to
    // 0..255: 29-50 gives 0, 52-50 gives 2, 68-50 gives 18, and 181+100 gives 255.
    const std::tuple<Rgb, int, Rgb> cases[] = {
        {{255, 255, 255}, -40, {215, 215, 215}}, {{255, 255, 255}, 30, {255, 255, 255}},
        {{0, 181, 173}, 100, {100, 255, 255}},   {{29, 52, 68}, -50, {0, 2, 18}},
        {{10, 20, 30}, 0, {10, 20, 30}},
    };
    for (const auto& [colour, delta, expected] : cases) {
        EXPECT_EQ(shift(colour, delta), expected) << delta;
    }
}

// Samples the middle pixel of the widget as drawn, away from its frame.
QColor centre(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(Theme, WidgetsTakeThePaletteByClass)
{
    app();
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* plain = new QLineEdit(&form);
    auto* readOnly = new QLineEdit(&form);
    readOnly->setReadOnly(true);
    auto* progress = new QProgressBar(&form);
    progress->setTextVisible(false);
    progress->setValue(100);
    auto* checked = new QPushButton(&form);
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* button = new QPushButton(&form);
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(readOnly), static_cast<QWidget*>(progress),
                       static_cast<QWidget*>(checked), static_cast<QWidget*>(button)}) {
        w->setMinimumSize(80, 24);
        layout->addWidget(w);
    }
    // The style is applied to the parent form only, and each child takes its look from its class.
    theme::applyStyle(&form);
    form.show();
    QApplication::processEvents();

    EXPECT_EQ(centre(plain), QColor(255, 255, 255));
    // A read-only field is drawn a shade off white, unlike the plain field.
    EXPECT_EQ(centre(readOnly), QColor(247, 247, 247));
    // The full bar is filled with the colour that is also checked below as the palette's
    // Highlight.
    EXPECT_EQ(centre(progress), QColor(0, 181, 173));
    // Buttons a step below white (brighter steps of white stay white, and a
    // button would not show as one); checked in the selected colour.
    EXPECT_EQ(centre(button), theme::toQColor(theme::kButtonFace));
    EXPECT_EQ(centre(checked), QColor(0, 181, 173));
    EXPECT_EQ(form.palette().color(QPalette::Highlight), QColor(0, 181, 173));
    // Pixel (1,1) is the form's own background, outside every child.
    EXPECT_EQ(form.grab().toImage().pixelColor(1, 1), QColor(255, 255, 255));
}

// Each state a person must see draws differently: hover, pressed, focus
// and disabled buttons; disabled, read-only and focused fields; a ticked box
// that is disabled.
TEST(Theme, EveryStateIsVisible)
{
    app();
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    // A fixed minimum size makes the pixels sampled at x=0 and x=8 land on the frame and the face.
    const auto add = [&](auto* w) {
        w->setMinimumSize(120, 28);
        layout->addWidget(w);
        return w;
    };
    auto* normal = add(new QPushButton(QStringLiteral("a"), &form));
    auto* hovered = add(new QPushButton(QStringLiteral("a"), &form));
    auto* pressed = add(new QPushButton(QStringLiteral("a"), &form));
    auto* focused = add(new QPushButton(QStringLiteral("a"), &form));
    auto* disabled = add(new QPushButton(QStringLiteral("a"), &form));
    auto* field = add(new QLineEdit(&form));
    auto* readOnly = add(new QLineEdit(&form));
    auto* off = add(new QLineEdit(&form));
    auto* focusedField = add(new QLineEdit(&form));
    auto* boxOn = add(new QCheckBox(QStringLiteral("LAN"), &form));
    auto* boxOff = add(new QCheckBox(QStringLiteral("LAN"), &form));
    readOnly->setReadOnly(true);
    off->setEnabled(false);
    disabled->setEnabled(false);
    boxOn->setChecked(true);
    // Both boxes are ticked, so the disabled state is the only difference left between them.
    boxOff->setChecked(true);
    boxOff->setEnabled(false);
    theme::applyStyle(&form);
    form.show();
    QApplication::setActiveWindow(&form);
    QApplication::processEvents();
    // setDown after show draws the button as pressed without any mouse press.
    pressed->setDown(true);

    // The frame's colour at the left edge, the face's beside it (the
    // caption sits in the middle).
    const auto edge = [](QWidget* w) { return w->grab().toImage().pixelColor(0, w->height() / 2); };
    const auto inside = [](QWidget* w) { return w->grab().toImage().pixelColor(8, w->height() / 2); };
    // Focus goes to `field` first, so no button has it while the faces are compared.
    field->setFocus();
    // The cursor is moved over the button and a move event is sent, so the button takes its hover
    // state.
    QCursor::setPos(hovered->mapToGlobal(hovered->rect().center()));
    QTest::mouseMove(hovered);
    QApplication::processEvents();
    ASSERT_TRUE(hovered->underMouse());
    const QColor face = inside(normal);
    EXPECT_EQ(face, theme::toQColor(theme::kButtonFace));
    // Hover, pressed and disabled must each change the face, and pressed must also differ from
    // hover.
    EXPECT_NE(inside(hovered), face);
    EXPECT_NE(inside(pressed), face);
    EXPECT_NE(inside(pressed), inside(hovered));
    EXPECT_NE(inside(disabled), face);

    const QColor frame = edge(normal);
    focused->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(focused->hasFocus());
    EXPECT_EQ(edge(focused), theme::toQColor(theme::kFocus));
    EXPECT_NE(edge(focused), frame);
    focusedField->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(edge(focusedField), theme::toQColor(theme::kFocus));
    // The field that lost focus no longer shows the focus colour.
    EXPECT_NE(edge(field), theme::toQColor(theme::kFocus));

    EXPECT_NE(centre(readOnly), centre(field));
    EXPECT_NE(centre(off), centre(field));
    EXPECT_NE(centre(off), centre(readOnly));
    // The whole images are compared, so any visible difference counts.
    EXPECT_NE(boxOn->grab().toImage(), boxOff->grab().toImage()) << "a ticked box that is disabled reads so";
}

TEST(Theme, ToolbarKeepsItsButtonsInTheSameRoom)
{
    // Styled, the toolbar's buttons take no more room than before: the
    // last ones must not move behind the overflow arrow.
    QMainWindow window;
    auto* bar = new QToolBar(&window);
    window.addToolBar(bar);
    std::vector<QWidget*> buttons;
    for (const char* caption : {"Refresh", "Set Configuration To SD", "Format SD Card", "Reflash Corax",
                                "Set Corax Time", "Settings", "Format Logger SD"}) {
        buttons.push_back(bar->widgetForAction(bar->addAction(QString::fromLatin1(caption))));
    }
    // Four pixels more than the bar's own size hint, so any growth from the style would push the
    // last button into the overflow.
    window.resize(bar->sizeHint().width() + 4, 200);
    window.show();
    QApplication::processEvents();
    // Before styling, the last button fits.
    ASSERT_TRUE(buttons.back()->isVisible());

    theme::applyToolbarStyle(bar);
    QApplication::processEvents();
    for (QWidget* button : buttons) {
        EXPECT_TRUE(button->isVisible()) << qPrintable(static_cast<QToolButton*>(button)->text());
    }
    // Near the top right corner, the styled bar's background is white.
    EXPECT_EQ(bar->grab().toImage().pixelColor(bar->width() - 2, 2), QColor(255, 255, 255));
}

}  // namespace
}  // namespace corax::cardmate

int main(int argc, char** argv)
{
    // Set before QApplication is built, because the platform is chosen when the application object
    // is made; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
