// devhub's settings window in process, as a person drives it, over the whole
// library: netbridge to a relay on loopback with simulated loggers behind
// it, "mastp.ini" in a temporary folder, questions answered by a script.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSet>
#include <QTabBar>
#include <QRadioButton>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QToolButton>
#include <QtTest>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge.hpp"
#include "common/hex_text.hpp"
#include "devhub.h"
#include "engine/clock.hpp"
#include "engine/device.hpp"
#include "firmware_builder.hpp"
#include "protocol/commands.hpp"
#include "livespool_link.hpp"
#include "card.hpp"
#include "card_handlers.hpp"
#include "fat32/fat_image.hpp"
#include "gprs.h"
#include "library.hpp"
#include "logger_core.hpp"
#include "modem_simulator.hpp"
#include "relay_server.hpp"
#include "reprogramming/reprogramming_run.hpp"
#include "sim_fx2.hpp"
#include "usb_backend.hpp"
#include "usbbridge.h"
#include "settings_window.hpp"
#include "text_file.hpp"
#include "ui/settings_controller.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corax::devhub::currentEngine;
using corax::devhub::ui::Page;
using corax::devhub::ui::SettingsController;
using corax::devhub::ui::SettingsWindow;
using corax::ui::MessageButton;
using corax::ui::ScriptedMessageBox;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What devhub reports through the host's message-box procedure.
std::vector<std::string> hostReports;
void captureReport(const char* text, std::uint8_t, std::uint8_t length) { hostReports.emplace_back(text, length); }

bool reported(const std::string& text)
{
    return std::find(hostReports.begin(), hostReports.end(), text) != hostReports.end();
}

template <typename W>
W* find(QWidget& window, const char* name)
{
    auto* widget = window.findChild<W*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        qFatal("no widget named %s", name);
    }
    return widget;
}

}  // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT

    fs::path dir_;
    std::unique_ptr<corax::sim::RelayServer> relay_;
    std::vector<std::unique_ptr<corax::sim::LoggerCore>> loggers_;
    std::vector<std::unique_ptr<corax::sim::LiveSpoolLink>> links_;
    ScriptedMessageBox box_;
    std::unique_ptr<SettingsController> controller_;
    std::unique_ptr<SettingsWindow> window_;
    std::shared_ptr<corax::devhub::SkippingClock> clock_;
    bool usb_ = false;

    void addLogger(const std::string& name)
    {
        loggers_.push_back(std::make_unique<corax::sim::LoggerCore>(name));
        links_.push_back(std::make_unique<corax::sim::LiveSpoolLink>(*loggers_.back(), "127.0.0.1", relay_->port()));
        QVERIFY(links_.back()->waitRegistered(5s));
    }

    std::string relaySettings(const std::string& port = {}, const std::string& logger = {}) const
    {
        return "[Settings]\nCommunication=LiveSpool\nSerial Number=" + logger +
               "\n[GPRS]\nTCP/IP server=127.0.0.1\nTCP/IP port=" +
               (port.empty() ? std::to_string(relay_->port()) : port) + "\n";
    }

    // Opens the device on `settings` and shows the window on `page`;
    // `connect`: joins the LiveSpool logger first.
    void openWindow(const std::string& settings, std::uint8_t page = 0, bool connect = false)
    {
        std::ofstream(dir_ / "mastp.ini") << settings;
        OpenDevice();
        QVERIFY(currentEngine() != nullptr);
        hostReports.clear();
        SetVantorMessageBoxProcedure(&captureReport);
        if (connect) {
            currentEngine()->InterfaceCode = corax::devhub::kInterfaceLiveSpool;
            QVERIFY(currentEngine()->SelectInterface("LiveSpool"));
        }
        currentEngine()->setSettingsPage(page);
        controller_ = std::make_unique<SettingsController>(*currentEngine());
        window_ = std::make_unique<SettingsWindow>(*controller_, &box_);
        controller_->setPumpHook([] { QCoreApplication::processEvents(); });
        window_->prepare();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The run's fixed pauses (1 s after a kind-6 block, 5 s before the end
    // step) pass at once; what the run does stays the same.
    void skipPauses()
    {
        clock_ = std::make_shared<corax::devhub::SkippingClock>();
        corax::devhub::setClockForTesting(clock_);
    }

    // The firmware page over USB, Reprogram pressed and its question
    // ("Vantor will reprogram ...") answered with Yes.
    void pressReprogramOverUsb()
    {
        openWindow("[Settings]\nCommunication=USB\n", 1);
        box_.clear();
        box_.answer(MessageButton::Yes);
        click("ReprogButton");
    }

    SettingsWindow& window() { return *window_; }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(window(), name), Qt::LeftButton); }
    void type(const char* name, const QString& text)
    {
        auto* edit = find<QLineEdit>(window(), name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    std::vector<std::string> shownTexts() const
    {
        std::vector<std::string> out;
        for (const auto& message : box_.shown()) {
            out.push_back(message.text);
        }
        return out;
    }

    // The firmware folder beside the settings, with one file per model family.
    void addFirmware(const std::string& name, std::uint32_t stamp, std::size_t mainSize = 300)
    {
        corax::devhub::testing::FirmwareSpec spec;
        spec.stamp = stamp;
        spec.main.assign(mainSize, 0x5A);
        spec.secondary.assign(100, 0xA5);
        const auto bytes = corax::devhub::testing::buildFirmware(spec);
        fs::create_directories(dir_ / "Firmware");
        std::ofstream(dir_ / "Firmware" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A logger that names its model and takes firmware over the network:
    // start, 120-byte blocks acknowledged with 28, the sum of what came.
    struct FirmwareLogger {
        std::mutex mutex;
        std::uint32_t sum = 0;
        int blocks = 0;
        bool sumAsked = false;
    };
    std::shared_ptr<FirmwareLogger> addFirmwareLogger(const std::string& name, std::uint8_t hardwareType)
    {
        using corax::sim::makeReply;
        auto state = std::make_shared<FirmwareLogger>();
        addLogger(name);
        auto& core = *loggers_.back();
        core.setFirmwareVersion("Corax_L1200 test");
        core.registerHandler(0x94, [hardwareType](std::span<const std::uint8_t>) {
            const std::uint8_t data[] = {hardwareType};
            return makeReply(0x94, data);
        });
        // A data reply holds at least one byte after the echo.
        static constexpr std::uint8_t kDone[] = {0x00};
        core.registerHandler(corax::protocol::cmd::kLogging, [](std::span<const std::uint8_t>) {
            return makeReply(corax::protocol::cmd::kLogging, kDone);
        });
        core.registerHandler(0x84, [](std::span<const std::uint8_t>) { return makeReply(0x84, kDone); });
        core.registerHandler(0x78, [state](std::span<const std::uint8_t> message) {
            std::lock_guard lock(state->mutex);
            // length, 78 00 00 n, n data bytes (no sum)
            for (std::size_t i = 5; i < message.size(); ++i) {
                state->sum += message[i];
            }
            ++state->blocks;
            return makeReply(0x28, kDone);
        });
        core.registerHandler(0x88, [state](std::span<const std::uint8_t>) {
            std::lock_guard lock(state->mutex);
            state->sumAsked = true;
            const std::uint8_t data[] = {
                static_cast<std::uint8_t>(state->sum >> 24), static_cast<std::uint8_t>(state->sum >> 16),
                static_cast<std::uint8_t>(state->sum >> 8), static_cast<std::uint8_t>(state->sum)};
            return makeReply(0xC0, data);
        });
        core.registerHandler(0x62, [](std::span<const std::uint8_t>) { return makeReply(0x62, kDone); });
        return state;
    }

    // A logger on USB: the simulated FX2 controller behind usbbridge, running
    // the communication program (GetCoraxHW: ARM 4); its unlock program
    // answers the reprogramming job as `script` says. The controller
    // programs lie in the settings folder, usbbridge's program folder here;
    // the job's and the engine's waits are skipped.
    std::shared_ptr<corax::sim::SimFx2> plugUsbLogger(const corax::sim::ReprogramScript& script, bool realTime = false)
    {
        using namespace corax;
        auto core = std::make_shared<sim::LoggerCore>("CORAX-USB");
        core->setFirmwareVersion("Corax_L1200 test");
        static constexpr std::uint8_t kDone[] = {0x00};
        core->registerHandler(protocol::cmd::kLogging, [](std::span<const std::uint8_t>) {
            return sim::makeReply(protocol::cmd::kLogging, kDone);
        });
        sim::SimFx2::Options options;
        options.hardwareType = 0x83;
        options.realTime = realTime;
        auto fx2 = std::make_shared<sim::SimFx2>(core, options);
        fx2->setReprogramScript(script);
        usb::setBackendForTesting(std::make_shared<sim::SimUsbBackend>(std::vector{fx2}));
        fs::create_directories(dir_ / "HEX");
        for (const auto& [name, program] : {std::pair{"unlock1.hex", "CORAX-UNLOCK 1"},
                                            {"unlock2.hex", "CORAX-UNLOCK"},
                                            {"bootloader.hex", "CORAX-BOOTLOADER"}}) {
            std::ofstream(dir_ / "HEX" / name) << testing::hexProgram(program);
        }
        usb::setProgramFolderForTesting(dir_.string());
        usb::reprogram::JobTimings fast;
        for (auto* wait : {&fast.unlockWait, &fast.unlockRetryWait, &fast.unlockExtraWait, &fast.ackReadGap,
                           &fast.selectGap, &fast.selectReadGap, &fast.sumPause, &fast.cancelPause,
                           &fast.bootLoaderWait, &fast.restoreBootLoaderWait, &fast.restoreCommunicationWait}) {
            *wait = 0ms;
        }
        for (auto* wait : {&fast.ackReadWait, &fast.selectReadWait, &fast.sumReadWait, &fast.manufacturingReadWait}) {
            *wait = realTime ? 10000ms : 10ms;  // real time: a silent logger keeps the job waiting
        }
        usb::Bridge::instance().setJobTimings(fast);
        skipPauses();
        usb_ = true;
        return fx2;
    }

    // Only sector 1 is sent (one BOOT sector); the unlock program names `type`.
    static corax::sim::ReprogramScript oneBootSector(std::uint8_t type)
    {
        corax::sim::ReprogramScript script;
        script.hardwareType = type;
        for (auto& sector : script.sectors) {
            sector.send = false;
        }
        script.sectors[1] = {0, true};
        return script;
    }

    // Tab from `start` (at most `presses` times): every widget that took the focus.
    static QSet<QWidget*> tabThrough(QWidget* start, int presses)
    {
        QSet<QWidget*> reached;
        start->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < presses && QApplication::focusWidget() != nullptr; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return reached;
    }

    // The named controls are shown whole inside the window (inside every
    // widget around them) and none lies over another.
    void checkLayout(const QStringList& names)
    {
        std::vector<std::pair<QString, QRect>> placed;
        for (const QString& name : names) {
            auto* widget = find<QWidget>(window(), name.toLatin1().constData());
            QVERIFY2(widget->isVisible(), qPrintable(name + " is hidden"));
            const QSize least = widget->minimumSizeHint();
            QVERIFY2(widget->width() >= least.width() && widget->height() >= least.height(),
                     qPrintable(name + " is squeezed"));
            for (QWidget* outer = widget->parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
                const QRect inOuter(widget->mapTo(outer, QPoint(0, 0)), widget->size());
                QVERIFY2(outer->rect().contains(inOuter), qPrintable(name + " is cut off by " + outer->objectName() +
                                                                     " " + outer->metaObject()->className()));
                if (outer == &window()) {
                    placed.emplace_back(name, inOuter);
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < placed.size(); ++i) {
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                QVERIFY2(!placed[i].second.intersects(placed[j].second),
                         qPrintable(placed[i].first + " overlaps " + placed[j].first));
            }
        }
    }

    // Run at QT_SCALE_FACTOR=2 as well: the window is then drawn at 200 %.
    void checkScale()
    {
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
            QCOMPARE(window().devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        }
    }

    bool askedCompatibility() const
    {
        const auto& shown = box_.shown();
        return std::any_of(shown.begin(), shown.end(), [](const auto& m) { return m.caption == "Hardware control"; });
    }

private slots:
    void init()
    {
        dir_ = fs::temp_directory_path() /
               ("devhub-window-" + std::to_string(::getpid()) + "-" + QTest::currentTestFunction() + "-" +
                (QTest::currentDataTag() ? QTest::currentDataTag() : ""));
        fs::create_directories(dir_);
        corax::devhub::setSettingsPathForTesting(dir_ / "mastp.ini");
        relay_ = std::make_unique<corax::sim::RelayServer>(corax::sim::RelayServer::Options{});
        box_ = ScriptedMessageBox();
    }

    void cleanup()
    {
        if (usb_) {
            StopReprogramming();
            corax::usb::Bridge::instance().joinJob();
        }
        window_.reset();
        controller_.reset();
        HXUCloseDevice();
        corax::gprs::Library::instance().setTimings({});
        corax::devhub::setSettingsPathForTesting(std::nullopt);
        links_.clear();
        loggers_.clear();
        relay_.reset();
        if (usb_) {
            corax::usb::Bridge::instance().setJobTimings({});
            corax::usb::setProgramFolderForTesting("");
            corax::usb::setBackendForTesting(nullptr);
            usb_ = false;
        }
        corax::devhub::setClockForTesting(nullptr);
        clock_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Only "Yes" ticks "Use Proxy"; a port "0" leaves OK and discovery off
    // until a usable one is typed; OK writes the proxy port as a number.
    void settingsFileEdgeCasesAndOk()
    {
        openWindow(relaySettings("0") + "Use Proxy=yes\nProxy server=10.1.1.1\nProxy port=0080\n");
        QVERIFY(!find<QCheckBox>(window(), "DirectConn")->isChecked());
        QVERIFY(!find<QWidget>(window(), "ProxyBody")->isVisible());
        QVERIFY(!find<QPushButton>(window(), "bttnOK")->isEnabled());
        QVERIFY(!find<QPushButton>(window(), "Discovery")->isEnabled());
        QCOMPARE(find<QLineEdit>(window(), "server_port")->text(), QString("0"));

        type("server_port", QString::number(relay_->port()));
        QVERIFY(find<QPushButton>(window(), "bttnOK")->isEnabled());
        QVERIFY(find<QPushButton>(window(), "Discovery")->isEnabled());
        type("server_port", "x");
        QVERIFY(!find<QPushButton>(window(), "bttnOK")->isEnabled());
        type("server_port", QString::number(relay_->port()));

        // No logger chosen: the settings are saved, the window stays and says why.
        click("bttnOK");
        QVERIFY(window().isVisible());
        QCOMPARE(shownTexts(), std::vector<std::string>{corax::devhub::ui::kChooseLogger});
        const std::string saved = readFile(dir_ / "mastp.ini");
        QVERIFY2(saved.find("Proxy port=80\n") != std::string::npos, saved.c_str());
        QVERIFY2(saved.find("Use Proxy=No\n") != std::string::npos, saved.c_str());
        QVERIFY2(saved.find("Communication=LiveSpool\n") != std::string::npos, saved.c_str());
    }

    // Discovery keeps the first 11 characters and lists a name once, also
    // when the relay reports it twice or the button is pressed again; OK
    // with a logger joins it and closes the window.
    void discoveryAndOkJoinTheLogger()
    {
        addLogger("CORAX-WIN-0001");
        addLogger("CORAX-WIN-0002");
        addLogger("SECOND");
        openWindow(relaySettings());
        auto* loggers = find<QComboBox>(window(), "ComportComboBox");
        QVERIFY(loggers->isVisible());
        click("Discovery");
        click("Discovery");
        QStringList names;
        for (int i = 0; i < loggers->count(); ++i) {
            names << loggers->itemText(i);
        }
        names.sort();
        QCOMPARE(names, (QStringList{"CORAX-WIN-0", "SECOND"}));
        QVERIFY(box_.shown().empty());

        loggers->setCurrentIndex(loggers->findText("SECOND"));
        click("bttnOK");
        QVERIFY(!window().isVisible());
        QCOMPARE(window().result(), int(QDialog::Accepted));
        QVERIFY(currentEngine()->liveSpoolConnected());
        QCOMPARE(currentEngine()->InterfaceCode, corax::devhub::kInterfaceLiveSpool);
        const std::string saved = readFile(dir_ / "mastp.ini");
        QVERIFY2(saved.find("Serial Number=SECOND\n") != std::string::npos, saved.c_str());
        // The link works: the logger answers an exchange.
        char version[32] = {};
        QVERIFY(GetReadFirmwareVersion(reinterpret_cast<std::uint8_t*>(version), sizeof version));

        // Start and Stop Live Data reach the logger: the sleep-enable request,
        // then B0 98.
        auto& logger = *loggers_.back();
        logger.clearReceived();
        window().show();
        click("bttnStartLive");
        click("bttnStopLive");
        std::vector<std::uint8_t> commands;
        for (const auto& message : logger.received()) {
            if (message.bytes.size() > 2 && message.bytes[1] != corax::protocol::cmd::kPing) {
                commands.push_back(message.bytes[1]);
                if (message.bytes[1] == 0xB0) {
                    commands.push_back(message.bytes[2]);
                }
            }
        }
        QCOMPARE(commands, (std::vector<std::uint8_t>{corax::protocol::cmd::kSleepEnable, 0xB0, 0x98}));
    }

    void discoveryNeedsItsAddresses_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("message");
        QTest::newRow("no server") << "[Settings]\nCommunication=LiveSpool\n[GPRS]\nTCP/IP port=9\n"
                                   << "Please, enter Server IP address.";
        QTest::newRow("proxy without port")
            << "[Settings]\nCommunication=LiveSpool\n[GPRS]\nTCP/IP server=127.0.0.1\nTCP/IP port=9\n"
               "Use Proxy=Yes\nProxy server=127.0.0.1\n"
            << "Please, enter Proxy IP address and port.";
        QTest::newRow("proxy without address")
            << "[Settings]\nCommunication=LiveSpool\n[GPRS]\nTCP/IP server=127.0.0.1\nTCP/IP port=9\n"
               "Use Proxy=Yes\nProxy port=3128\n"
            << "Please, enter Proxy IP address and port.";
    }

    // A relay that cannot be reached and one without loggers both answer
    // with a notice instead of an empty list and nothing else.
    void discoveryThatFindsNothingSaysSo()
    {
        openWindow(relaySettings());
        click("Discovery");
        const std::string port = std::to_string(relay_->port());
        QCOMPARE(shownTexts().size(), std::size_t(1));
        QVERIFY2(shownTexts()[0].rfind("No logger was found at the relay server 127.0.0.1:" + port + ".", 0) == 0,
                 shownTexts()[0].c_str());
        QCOMPARE(find<QComboBox>(window(), "ComportComboBox")->count(), 0);
    }

    // The Status page shows the link and the logger's records; a logger
    // that does not answer is said so.
    void statusPageShowsTheLinkAndTheLogger()
    {
        addLogger("CORAX-ST");
        openWindow(relaySettings({}, "CORAX-ST"), 0, true);
        window().selectPage(Page::Status);
        const auto value = [this](const char* caption) {
            auto* label = window().findChild<QLabel*>(QStringLiteral("status_") + QString::fromLatin1(caption));
            return label != nullptr ? label->text() : QStringLiteral("(none)");
        };
        QCOMPARE(value("Interface"), QString("LiveSpool"));
        QCOMPARE(value("Logger"), QString("CORAX-ST"));
        QCOMPARE(value("Answers"), QString("yes"));
        QVERIFY(!value("Firmware").isEmpty() && value("Firmware") != QStringLiteral("(none)"));
        QVERIFY(value("Serial number") != QStringLiteral("(none)"));

        links_.clear();  // the logger goes away; Refresh says so
        loggers_.clear();
        click("bttnStatusRefresh");
        QVERIFY(value("Answers").startsWith("no"));
        QCOMPARE(value("Firmware"), QStringLiteral("(none)"));
    }

    void withAUsbLoggerTheInterfacePageTellsItsSpeed()
    {
        plugUsbLogger({});
        openWindow("[Settings]\nCommunication=USB\n");
        QVERIFY(find<QLabel>(window(), "lblSpeed")->text().endsWith("Speed communication"));
    }

    void discoveryNeedsItsAddresses()
    {
        QFETCH(QString, settings);
        QFETCH(QString, message);
        openWindow(settings.toStdString());
        click("Discovery");
        QCOMPARE(shownTexts(), std::vector<std::string>{message.toStdString()});
        QCOMPARE(find<QComboBox>(window(), "ComportComboBox")->count(), 0);
    }

    void proxyPanelAndInterfaceList()
    {
        openWindow("[Settings]\nCommunication=USB\n");
        QVERIFY(!find<QPushButton>(window(), "Discovery")->isVisible());
        QVERIFY(!find<QComboBox>(window(), "ComportComboBox")->isVisible());
        // Nothing on the cable: no speed to tell, and it says what to do.
        QCOMPARE(find<QLabel>(window(), "lblSpeed")->text(), QString(corax::devhub::ui::kNoUsbLogger));
        QTest::mouseClick(find<QToolButton>(window(), "ProxyPanel"), Qt::LeftButton);
        QCOMPARE(shownTexts(), std::vector<std::string>{"To use proxy,please uncheck direct connection."});
        auto* useProxy = find<QCheckBox>(window(), "DirectConn");
        QTest::mouseClick(useProxy, Qt::LeftButton, {}, QPoint(4, useProxy->height() / 2));
        QVERIFY(find<QWidget>(window(), "ProxyBody")->isVisible());
        QTest::mouseClick(find<QToolButton>(window(), "ProxyPanel"), Qt::LeftButton);
        QCOMPARE(box_.shown().size(), std::size_t(1));

        // Another interface than the one shown empties the logger list.
        auto* comms = find<QComboBox>(window(), "cbComms");
        QCOMPARE(comms->count(), 2);
        comms->setCurrentText("LiveSpool");
        QVERIFY(find<QPushButton>(window(), "Discovery")->isVisible());
        QVERIFY(!find<QPushButton>(window(), "bttnOK")->isEnabled());  // no server port
        QVERIFY(!find<QWidget>(window(), "GroupBoxDialUp")->isVisible());

        // Find Coraxes on an interface without discovery only asks.
        comms->setCurrentText("USB");
        QVERIFY(find<QPushButton>(window(), "bttnOK")->isEnabled());
        box_.answer(MessageButton::No);
        controller_->findLoggers();
        QCOMPARE(box_.shown().back().text, std::string("This process could take a few minutes !"));

        click("bttnCancel");
        QVERIFY(!window().isVisible());
        QCOMPARE(window().result(), int(QDialog::Rejected));
    }

    void pagesOfEachOpening_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QList<bool>>("visible");
        QTest::addColumn<QString>("opened");
        QTest::newRow("interface") << 0 << " Logger Communication"
                                   << QList<bool>{true, false, false, true, true, false, false}
                                   << "TabSheetCommSettings";
        QTest::newRow("reflash") << 1 << " Reflash" << QList<bool>{false, true, true, true, true, false, false}
                                 << "Reprog";
    }

    void pagesOfEachOpening()
    {
        QFETCH(int, page);
        QFETCH(QString, caption);
        QFETCH(QList<bool>, visible);
        QFETCH(QString, opened);
        openWindow(relaySettings(), static_cast<std::uint8_t>(page));
        QCOMPARE(window().windowTitle(), caption);
        auto* tabs = find<QTabWidget>(window(), "PageControl1");
        QList<bool> shown;
        for (int i = 0; i < tabs->count(); ++i) {
            shown << tabs->isTabVisible(i);
        }
        QCOMPARE(shown, visible);
        QCOMPARE(tabs->currentWidget()->objectName(), opened);
        QCOMPARE(tabs->tabText(2), QString(" Diagnostics    "));
        QCOMPARE(tabs->tabText(0), QString("  Interface "));
    }

    // Diagnostics over LiveSpool (the report needs USB), Clear and Save; the
    // event list with its Clear, Save and "Events Log Enabled".
    void diagnosticsAndEventsPages()
    {
        addLogger("CORAX-EV");
        openWindow(relaySettings({}, "CORAX-EV"), 1);
        QVERIFY(currentEngine()->SelectInterface("LiveSpool"));
        currentEngine()->InterfaceCode = corax::devhub::kInterfaceLiveSpool;
        QStringList captions;
        window().setFileChooser([&](const QString& caption, const QString& name, const QString&) {
            captions << caption;
            return QString::fromStdString((dir_ / name.toStdString()).string());
        });

        // The logger answers over LiveSpool: the report says it needs USB,
        // not that no logger is connected.
        window().selectPage(Page::Diagnostics);
        auto* report = find<QPlainTextEdit>(window(), "ListBoxHWSettings");
        QTRY_VERIFY(report->toPlainText().startsWith("The hardware report is read over USB only."));
        QVERIFY(report->hasFocus());
        click("bttnDiagClear");
        QCOMPARE(report->toPlainText(), QString("Press F5 to request info again."));
        QTest::keyClick(report, Qt::Key_F5);
        QVERIFY(report->toPlainText().startsWith("The hardware report is read over USB only."));
        click("bttnDiagSave");
        QCOMPARE(QString::fromStdString(readFile(dir_ / "Diagnostics.log")),
                 QString("The hardware report is read over USB only.\nConnect the logger with its USB cable, choose "
                         "the USB interface and press F5.\n"));
        // No "Stop": there is nothing to stop.
        QVERIFY(window().findChild<QPushButton*>(QStringLiteral("bttnDiagStop")) == nullptr);

        // An exchange adds Tx and Rx lines; the list follows.
        char version[32] = {};
        QVERIFY(GetReadFirmwareVersion(reinterpret_cast<std::uint8_t*>(version), sizeof version));
        window().selectPage(Page::Events);
        auto* events = find<QListWidget>(window(), "ListBoxMsg");
        QTRY_VERIFY(events->count() > 0);
        QVERIFY(!events->findItems("Tx : ", Qt::MatchStartsWith).isEmpty());
        click("bttnEventsSave");
        QVERIFY(readFile(dir_ / "Events.log").find("Tx : ") != std::string::npos);
        QCOMPARE(captions, (QStringList{"Save Event Log As", "Save Event Log As"}));
        click("bttnEventsClear");
        QCOMPARE(events->count(), 0);
        QVERIFY(currentEngine()->events().lines().empty());

        auto* log = find<QCheckBox>(window(), "cbLog");
        QVERIFY(log->isChecked());
        QTest::mouseClick(log, Qt::LeftButton);
        QVERIFY(!currentEngine()->LogEnabled);
        QVERIFY(GetReadFirmwareVersion(reinterpret_cast<std::uint8_t*>(version), sizeof version));
        QVERIFY(currentEngine()->events().lines().empty());

        window().selectPage(Page::Diagnostics);
        click("bttnDiagClose");
        QVERIFY(!window().isVisible());
        QCOMPARE(window().result(), int(QDialog::Rejected));
    }

    // OK with GPRS keeps the window open: with a modem found by Refresh it
    // dials the logger's number through it, without one it says so.
    void okWithGprsDialsAndStaysOpen_data()
    {
        QTest::addColumn<bool>("withModem");
        QTest::newRow("modem") << true;
        QTest::newRow("no modem") << false;
    }

    void okWithGprsDialsAndStaysOpen()
    {
        QFETCH(bool, withModem);
        corax::sim::ModemSimulator::Options options;
        options.identification = "MODEL A";
        options.callNeverEnds = true;
        corax::sim::ModemSimulator modem(options);
        // The modem's answers end each read as soon as they are whole: long
        // reads cost nothing here and hold on a loaded machine.
        corax::gprs::Timings timings;
        timings.probeRead = timings.echoOffRead = timings.identifyRead = 10s;
        corax::gprs::Library::instance().setTimings(timings);
        const fs::path ports = dir_ / "ports.ini";
        std::ofstream(ports) << "[ports]\n1=" << (withModem ? modem.devicePath() : (dir_ / "no-tty").string()) << "\n";
        ::setenv("CORAX_GPRS_PORTS", ports.c_str(), 1);
        openWindow("[Settings]\nCommunication=GPRS\n[GPRS]\nCorax GSM number=+4412345\n");
        QCOMPARE(find<QComboBox>(window(), "cbComms")->currentText(), QString("GPRS"));
        QVERIFY(find<QWidget>(window(), "GroupBoxDialUp")->isVisible());
        click("bttnRefresh");
        auto* modems = find<QComboBox>(window(), "ComboBoxModems");
        QCOMPARE(modems->count(), withModem ? 1 : 0);
        click("bttnOK");
        QVERIFY(window().isVisible());
        QCOMPARE(currentEngine()->InterfaceCode, corax::devhub::kInterfaceGprs);
        if (withModem) {
            QVERIFY(modems->currentText().startsWith("MODEL A"));
            QVERIFY(modem.waitForCommand("ATD+4412345;", 10s));
            QCOMPARE(find<QLabel>(window(), "lblSpeed")->text(), QString("Dialling +4412345"));
            QVERIFY(box_.shown().empty());
        } else {
            QCOMPARE(shownTexts(), std::vector<std::string>{
                                       "Dialup modem is not selected.Please use ordinary phone to call the Corax."});
        }
        GPRSBreakDial();
        ::unsetenv("CORAX_GPRS_PORTS");
        QVERIFY(readFile(dir_ / "mastp.ini").find("Communication=GPRS\n") != std::string::npos);
    }

    // The SD Card page lists the card as a tree (folders listed when
    // expanded) and deletes an entry after asking; no card: " No MMC card".
    void cardPageTreeAndDelete()
    {
        corax::testing::FatImage image(1, 40000);
        image.label("CORAX SD");
        image.mkdir("LOGS");
        image.put("LOGS/A recording with a long name.ovd", std::string(5000, 'x'), "2026-03-14 18:05");
        image.put("LOGS/SHORT.OVD", std::string(700, 'y'), "2026-03-13 07:30");
        image.put("README", "no extension\n", "2026-01-05 08:00");
        corax::sim::Card card(image.path());
        addLogger("CORAX-SD");
        corax::sim::registerCardHandlers(*loggers_.back(), card);
        openWindow(relaySettings({}, "CORAX-SD"), 0, true);
        auto* tabs = find<QTabWidget>(window(), "PageControl1");
        QVERIFY(!tabs->isTabVisible(int(Page::Card)));
        tabs->setTabVisible(int(Page::Card), true);
        window().selectPage(Page::Card);

        auto* tree = find<QTreeWidget>(window(), "TreeList1");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QString("CORAX SD"));
        QCOMPARE(root->childCount(), 2);
        QTreeWidgetItem* logs = root->child(0);
        QTreeWidgetItem* readme = root->child(1);
        QCOMPARE(logs->text(0), QString("LOGS"));
        QCOMPARE(logs->childCount(), 1);  // the placeholder until expanded
        QCOMPARE((QStringList{readme->text(0), readme->text(1), readme->text(2)}),
                 (QStringList{"README", "13 bytes", "05.01.2026 08:00"}));
        logs->setExpanded(true);
        QCOMPARE(logs->childCount(), 2);
        QCOMPARE(logs->child(0)->text(0), QString("A recording with a long name.ovd"));
        QCOMPARE(logs->child(1)->text(1), QString("700 bytes"));

        QTreeWidgetItem* shortFile = logs->child(1);
        box_.answer(MessageButton::No);
        controller_->deleteEntry("SHORT.OVD", 0, 0);  // nothing is asked of the logger on No
        QCOMPARE(box_.shown().back().text, std::string("Are you sure you want to delete SHORT.OVD?"));
        QCOMPARE(logs->childCount(), 2);
        box_.answer(MessageButton::Yes);
        const auto folderCluster = shortFile->parent()->data(0, Qt::UserRole).toUInt();
        QVERIFY(controller_->deleteEntry("SHORT.OVD", folderCluster, shortFile->data(0, Qt::UserRole).toUInt()));
        // Listed again from the card: gone.
        const auto items = controller_->listFolder(folderCluster);
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items.front().caption, std::string("A recording with a long name.ovd"));

        // A logger without a card.
        window_.reset();
        controller_.reset();
        HXUCloseDevice();
        addLogger("CORAX-NOSD");
        openWindow(relaySettings({}, "CORAX-NOSD"), 0, true);
        find<QTabWidget>(window(), "PageControl1")->setTabVisible(int(Page::Card), true);
        window().selectPage(Page::Card);
        tree = find<QTreeWidget>(window(), "TreeList1");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QString(" No MMC card"));
    }

    // Page entry checks the filter of the connected model (asked with 94 00
    // on LiveSpool) and chooses the newest file of that family.
    void firmwarePageEntry_data()
    {
        QTest::addColumn<int>("hardwareType");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("reprogram");  // the network run takes ARM 3/4 files only
        QTest::newRow("ARM 2") << 0x80 << "FRMARM"
                               << "KA20_a.frm" << false;
        QTest::newRow("ARM 3") << 0x82 << "ARM3"
                               << "KA3_b.frm" << true;
        QTest::newRow("no answer") << 0x00 << ""
                                   << "KA3_b.frm" << false;
    }

    void firmwarePageEntry()
    {
        QFETCH(int, hardwareType);
        QFETCH(QString, checked);
        QFETCH(QString, file);
        QFETCH(bool, reprogram);
        addFirmware("KA20_a.frm", 5);
        addFirmware("KA3_b.frm", 9);
        addFirmware("K2_c.frm", 7);
        addFirmwareLogger("CORAX-FW", static_cast<std::uint8_t>(hardwareType));
        openWindow(relaySettings({}, "CORAX-FW"), 1, true);
        QStringList checkedNames;
        for (auto* radio : window().findChildren<QRadioButton*>()) {
            if (radio->isChecked() && radio->parentWidget()->objectName().endsWith("GRP")) {
                checkedNames << radio->objectName();
            }
        }
        QCOMPARE(checkedNames, checked.isEmpty() ? QStringList{} : QStringList{checked});
        QCOMPARE(find<QComboBox>(window(), "ComboBox1")->currentText(), file);
        QCOMPARE(find<QLabel>(window(), "selected_firmware_fersion")->text().trimmed(), QString("L1200 test"));
        QVERIFY(find<QLabel>(window(), "cur_firmware_vrsion")->text().startsWith("Corax_L1200"));
        QCOMPARE(find<QPushButton>(window(), "ReprogButton")->isEnabled(), reprogram);
    }

    // A network run from the Reprogram button, with Escape pressed during
    // the transfer: "No" lets it finish (sum checked, window closed), "Yes"
    // stops it before the sum.
    void reprogrammingRunWithEscape_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("escape, then no") << false;
        QTest::newRow("escape, then yes") << true;
    }

    void reprogrammingRunWithEscape()
    {
        QFETCH(bool, stop);
        skipPauses();
        addFirmware("KA3_run.frm", 3, 2000);
        const auto logger = addFirmwareLogger("CORAX-RUN", 0x82);
        openWindow(relaySettings({}, "CORAX-RUN"), 1, true);
        QCOMPARE(find<QComboBox>(window(), "ComboBox1")->currentText(), QString("KA3_run.frm"));
        box_.clear();
        box_.answer(MessageButton::Yes);  // "Vantor will reprogram ..."
        bool escaped = false;
        QTimer::singleShot(0, &window(), [&] {
            QVERIFY(window().run().running());
            box_.answer(stop ? MessageButton::Yes : MessageButton::No);
            QTest::keyPress(&window(), Qt::Key_Escape);
            QVERIFY(window().isVisible());  // a press alone closes nothing during a run
            QTest::keyRelease(&window(), Qt::Key_Escape);
            escaped = true;
        });
        click("ReprogButton");
        QVERIFY(escaped);
        const auto& shown = box_.shown();
        QVERIFY(std::any_of(shown.begin(), shown.end(), [](const auto& m) {
            return m.text == "Reprogramming does not finish.\n\rAre you sure you want to stop reprogramming ?";
        }));
        std::lock_guard lock(logger->mutex);
        if (stop) {
            QVERIFY(reported("FIRMWARE UPDATE IS STOPPED."));
            QVERIFY(!logger->sumAsked);
            QVERIFY(logger->blocks < 2000 / 120);
        } else {
            QVERIFY(logger->sumAsked);
            QVERIFY(reported("Reprogramming finished successfully. "));
        }
        QTRY_VERIFY(!window().isVisible());
        QVERIFY(!window().run().running());
    }

    // A USB run from the page: usbbridge's job asks its compatibility
    // question (a KA3 file on a logger whose unlock program says ARM 2) on
    // its own thread; the window asks it through its message box on its
    // thread and hands the answer back. Progress reaches the widgets; the
    // end step 5 s after success closes the window.
    void usbReprogrammingFromThePage()
    {
        addFirmware("KA3_usb.frm", 4, 3000);
        const auto fx2 = plugUsbLogger(oneBootSector(0x81));
        openWindow("[Settings]\nCommunication=USB\n", 1);
        QCOMPARE(find<QComboBox>(window(), "ComboBox1")->currentText(), QString("KA3_usb.frm"));
        QVERIFY(find<QPushButton>(window(), "ReprogButton")->isEnabled());
        box_.clear();
        box_.answer(MessageButton::Yes);  // "Vantor will reprogram ..."
        box_.answer(MessageButton::Ok);   // the job's question
        click("ReprogButton");
        QVERIFY(window().run().running());
        QVERIFY(!find<QTabWidget>(window(), "PageControl1")->tabBar()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window().run().view().statusCode.has_value(), 60000);
        QCOMPARE(*window().run().view().statusCode, 1);

        QVERIFY(askedCompatibility());
        const auto& question = *std::find_if(box_.shown().begin(), box_.shown().end(),
                                             [](const auto& m) { return m.caption == "Hardware control"; });
        QVERIFY(question.text.starts_with("Selected firmware file is NOT compatible"));
        QCOMPARE(question.buttons, MessageButton::Ok | MessageButton::Cancel);
        // The job's last progress reached the labels (they stay, hidden, while the logger restarts).
        QCOMPARE(find<QLabel>(window(), "processor")->text(), QString("Downloading data to Main processor"));
        QCOMPARE(find<QLabel>(window(), "percent")->text(), QString("100%"));
        QTRY_COMPARE(find<QProgressBar>(window(), "ProgressBar")->value(), 100);
        QVERIFY(find<QLabel>(window(), "LabelCypressInit")->isVisible());
        QVERIFY(fx2->reprogramRecord().mainFinished);

        clock_->sleep(5000ms);
        QTRY_VERIFY(!window().isVisible());
        QCOMPARE(box_.shown().back().text, std::string(corax::devhub::reprogramming::text::kPowerCycle));
        QVERIFY(!window().run().running());
    }

    // OK during a network run neither binds the interface again nor closes
    // the window: the run goes on to its end, which closes the window.
    void okDuringANetworkRun()
    {
        skipPauses();
        addFirmware("KA3_run.frm", 3, 2000);
        const auto logger = addFirmwareLogger("CORAX-RUN", 0x82);
        openWindow(relaySettings({}, "CORAX-RUN"), 1, true);
        box_.clear();
        box_.answer(MessageButton::Yes);  // "Vantor will reprogram ..."
        bool pressed = false;
        QTimer::singleShot(0, &window(), [&] {
            QVERIFY(window().run().running());
            QVERIFY(currentEngine()->ReprogrammingActive);
            click("bttnOK");
            QVERIFY(window().isVisible());
            QVERIFY(window().run().running());
            pressed = true;
        });
        click("ReprogButton");
        QVERIFY(pressed);
        {
            std::lock_guard lock(logger->mutex);
            QVERIFY(logger->sumAsked);
            QCOMPARE(logger->blocks, (100 + 70 + 119) / 120);  // from the secondary image on
        }
        QVERIFY(reported("Reprogramming finished successfully. "));
        QVERIFY(!currentEngine()->ReprogrammingActive);
        QTRY_VERIFY(!window().isVisible());
    }

    // Escape during a USB job: the stop reaches usbbridge, and the job's last
    // status (10) is still applied: the page comes back with its message.
    void usbEscapeAppliesTheJobsLastStatus()
    {
        addFirmware("KA3_usb.frm", 4, 30000);
        auto script = oneBootSector(0x83);
        script.silentAfterBlocks = 3;
        const auto fx2 = plugUsbLogger(script, true);
        pressReprogramOverUsb();
        QTRY_VERIFY_WITH_TIMEOUT(fx2->reprogramRecord().mainBlockSizes.size() >= 3, 30000);
        QVERIFY(currentEngine()->ReprogrammingActive);
        box_.answer(MessageButton::Yes);  // the stop question
        QTest::keyPress(&window(), Qt::Key_Escape);
        QTest::keyRelease(&window(), Qt::Key_Escape);
        QVERIFY(reported("FIRMWARE UPDATE IS STOPPED."));
        QTRY_VERIFY_WITH_TIMEOUT(window().run().view().statusCode.has_value(), 30000);
        QCOMPARE(*window().run().view().statusCode, 10);
        QTRY_VERIFY(find<QWidget>(window(), "Panel3")->isVisible());
        QVERIFY(!find<QWidget>(window(), "Panel2")->isVisible());
        QVERIFY(find<QTabWidget>(window(), "PageControl1")->tabBar()->isEnabled());
        QVERIFY(window().cursor().shape() != Qt::WaitCursor);
        QCOMPARE(box_.shown().back().text, corax::devhub::reprogramming::statusCodeMessage(10)->text);
        QVERIFY(!currentEngine()->ReprogrammingActive);
        QVERIFY(window().isVisible());
    }

    // Escape while the logger restarts after success: nothing left to stop;
    // the end step comes as ever.
    void usbEscapeAfterSuccessStopsNothing()
    {
        addFirmware("KA3_usb.frm", 4, 3000);
        plugUsbLogger(oneBootSector(0x83));
        pressReprogramOverUsb();
        QTRY_VERIFY_WITH_TIMEOUT(window().run().view().statusCode.has_value(), 60000);
        QCOMPARE(*window().run().view().statusCode, 1);
        const auto boxes = box_.shown().size();
        QTest::keyPress(&window(), Qt::Key_Escape);
        QTest::keyRelease(&window(), Qt::Key_Escape);
        QCOMPARE(box_.shown().size(), boxes);  // no stop question
        QVERIFY(!reported("FIRMWARE UPDATE IS STOPPED."));
        clock_->sleep(5000ms);
        QTRY_VERIFY(!window().isVisible());
        QVERIFY(std::any_of(hostReports.begin(), hostReports.end(),
                            [](const std::string& t) { return t.starts_with("Reprogramming finished successfully"); }));
    }

    // An ARM 4 logger whose main processor takes no firmware over USB and a
    // file with a main section only: the job writes nothing, and the page says so.
    void usbNothingWrittenIsSaid()
    {
        corax::devhub::testing::FirmwareSpec spec;
        spec.stamp = 4;
        spec.flags = 1;
        spec.main.assign(3000, 0x5A);
        const auto bytes = corax::devhub::testing::buildFirmware(spec);
        fs::create_directories(dir_ / "Firmware");
        std::ofstream(dir_ / "Firmware" / "KA4_main.frm", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        auto script = oneBootSector(0x83);
        script.manufacturingFlag = 0;
        const auto fx2 = plugUsbLogger(script);
        pressReprogramOverUsb();
        QTRY_VERIFY_WITH_TIMEOUT(window().run().view().statusCode.has_value(), 60000);
        QCOMPARE(*window().run().view().statusCode, 7);
        QTRY_VERIFY(find<QWidget>(window(), "Panel3")->isVisible());
        QCOMPARE(box_.shown().back().text, corax::devhub::reprogramming::statusCodeMessage(7)->text);
        auto* hint = find<QLabel>(window(), "firmwareHint");
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QString("Nothing was written to the logger."));
        QVERIFY(reported("Nothing was written to the logger."));
        QVERIFY(!std::any_of(hostReports.begin(), hostReports.end(), [](const std::string& t) {
            return t.starts_with("Reprogramming finished successfully");
        }));
        QCOMPARE(fx2->reprogramRecord().firmwareStarts, 0);
        QVERIFY(fx2->reprogramRecord().selects.empty());
    }

    // Without firmware files the page says where they go and that "Browse
    // firmware" adds them; an invalid newest file is not proposed.
    void firmwarePageSaysWhy()
    {
        addFirmwareLogger("CORAX-FW", 0x82);
        fs::create_directories(dir_ / "Firmware");
        openWindow(relaySettings({}, "CORAX-FW"), 1, true);
        auto* hint = find<QLabel>(window(), "firmwareHint");
        QVERIFY(hint->isVisible());
        QVERIFY(hint->text().contains("\"Browse firmware\""));
        QVERIFY(hint->text().contains(QString::fromStdString((dir_ / "Firmware").string())));
        QVERIFY(!find<QPushButton>(window(), "ReprogButton")->isEnabled());
        window_.reset();
        controller_.reset();
        HXUCloseDevice();
        QVERIFY(links_.back()->waitRegistered(5s));

        addFirmware("KA3_old.frm", 3);
        addFirmware("KA3_new.frm", 9);
        std::fstream(dir_ / "Firmware" / "KA3_new.frm", std::ios::in | std::ios::out | std::ios::binary)
            .seekp(-70, std::ios::end)
            .put('X');  // its version text no longer starts with D, C or L
        openWindow(relaySettings({}, "CORAX-FW"), 1, true);
        QCOMPARE(find<QComboBox>(window(), "ComboBox1")->currentText(), QString("KA3_old.frm"));
        QVERIFY(find<QPushButton>(window(), "ReprogButton")->isEnabled());
        QVERIFY(!find<QLabel>(window(), "firmwareHint")->isVisible());
    }

    // The window goes while the job waits for its question: the job hears
    // Cancel (nothing written) and ends; the question is never shown, and a
    // window destroyed under the job leaves no report to a run that is gone.
    void usbQuestionWhenTheWindowGoes_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    void usbQuestionWhenTheWindowGoes()
    {
        QFETCH(bool, destroy);
        addFirmware("KA3_usb.frm", 4, 3000);
        const auto fx2 = plugUsbLogger(oneBootSector(0x81));
        pressReprogramOverUsb();
        // No events run here: the question waits on its way to the window.
        for (int i = 0; i < 2000 && !window().questionPending(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        QVERIFY(window().questionPending());
        if (destroy) {
            window_.reset();
        } else {
            box_.answer(MessageButton::Yes);  // "Reprogramming does not finish ... stop ?"
            QVERIFY(window().close());
        }
        for (int i = 0; i < 2000 && corax::usb::Bridge::instance().jobRunning(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        QVERIFY(!corax::usb::Bridge::instance().jobRunning());
        QCoreApplication::processEvents();
        QVERIFY(!askedCompatibility());
        QCOMPARE(fx2->reprogramRecord().firmwareStarts, 0);
        QVERIFY(fx2->reprogramRecord().selects.empty());
    }

    // The keyboard alone: Tab reaches every control of the Interface page
    // that can take the focus (one radio button of a group: arrows move in
    // it); Enter presses OK, Escape is Cancel.
    void keyboardOnlyInterfacePage()
    {
        openWindow(relaySettings() + "Use Proxy=Yes\n", 0);
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto* page = find<QWidget>(window(), "TabSheetCommSettings");
        const QSet<QWidget*> reached = tabThrough(find<QComboBox>(window(), "cbComms"), 80);
        int controls = 0;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&window()) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
                qobject_cast<QComboBox*>(w->parentWidget()) != nullptr) {
                continue;
            }
            ++controls;
            bool found = reached.contains(w) || (w->focusProxy() != nullptr && reached.contains(w->focusProxy()));
            if (qobject_cast<QRadioButton*>(w) != nullptr) {
                for (QWidget* other : reached) {
                    found = found || (qobject_cast<QRadioButton*>(other) != nullptr &&
                                      other->parentWidget() == w->parentWidget());
                }
            }
            QVERIFY2(found,
                     qPrintable(w->objectName() + " " + w->metaObject()->className() + " is not reached by Tab"));
        }
        QVERIFY(controls >= 10);  // interface list, logger list, server, proxy, buttons ...

        // Escape: Cancel.
        QTest::keyClick(find<QLineEdit>(window(), "server_ip"), Qt::Key_Escape);
        QVERIFY(!window().isVisible());
        QCOMPARE(window().result(), int(QDialog::Rejected));

        // Enter: OK (the default button) saves and closes.
        window_.reset();
        controller_.reset();
        HXUCloseDevice();
        openWindow("[Settings]\nCommunication=USB\n", 0);
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto* interfaces = find<QComboBox>(window(), "cbComms");
        interfaces->setFocus();
        QTest::keyClick(interfaces, Qt::Key_Return);
        QVERIFY(!window().isVisible());
        QCOMPARE(window().result(), int(QDialog::Accepted));
        QVERIFY(readFile(dir_ / "mastp.ini").find("Communication=USB") != std::string::npos);
    }

    // The firmware page's Reprogram button is reached with Tab and pressed
    // with Space.
    void keyboardOnlyReprogram()
    {
        addFirmware("KA3_b.frm", 9);
        addFirmwareLogger("CORAX-FW", 0x82);
        openWindow(relaySettings({}, "CORAX-FW"), 1, true);
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto* reprogram = find<QPushButton>(window(), "ReprogButton");
        QVERIFY(reprogram->isEnabled());
        QVERIFY(tabThrough(find<QComboBox>(window(), "ComboBox1"), 40).contains(reprogram));
        reprogram->setFocus(Qt::TabFocusReason);
        box_.clear();
        box_.answer(MessageButton::No);  // "Vantor will reprogram ..."
        QTest::keyClick(reprogram, Qt::Key_Space);
        QCOMPARE(box_.shown().size(), std::size_t{1});
        QCOMPARE(box_.shown()[0].caption, std::string("Corax firmware update"));
        QCOMPARE(box_.shown()[0].text, std::string("KA3_b.frm\""));  // the confirmation for an ARM 3 file
    }

    // The key controls of both pages lie whole and apart (also at 200 %:
    // ctest runs these again with QT_SCALE_FACTOR=2).
    void layoutOfTheInterfacePage()
    {
        openWindow(relaySettings() + "Use Proxy=Yes\n", 0);
        checkScale();
        checkLayout({"cbComms", "ComportComboBox", "server_ip", "server_port", "DirectConn", "ProxyPanel", "proxy_ip",
                     "proxy_port", "Discovery", "bttnStopLive", "bttnStartLive", "bttnOK", "bttnCancel"});
    }

    void layoutOfTheFirmwarePage()
    {
        addFirmware("KA3_b.frm", 9);
        addFirmwareLogger("CORAX-FW", 0x82);
        openWindow(relaySettings({}, "CORAX-FW"), 1, true);
        checkScale();
        checkLayout({"FRMARM", "ARM3", "FRM1", "FRM2", "FRM3", "ComboBox1", "cur_firmware_vrsion",
                     "selected_firmware_fersion", "firmware_date", "engeneer", "AdvGlowButtonBrowse", "StaticText1",
                     "ReprogButton", "logfile"});
    }

    // A failed write keeps the old file (a temporary file is renamed).
    void saveKeepsTheOldFileOnFailure()
    {
        const fs::path target = dir_ / "Events.log";
        std::ofstream(target) << "old\n";
        QVERIFY(corax::devhub::ui::saveLines(target, {"new"}));
        QCOMPARE(QString::fromStdString(readFile(target)), QString("new\n"));
        if (::geteuid() != 0) {
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
            QVERIFY(!corax::devhub::ui::saveLines(target, {"newer"}));
            fs::permissions(dir_, fs::perms::owner_all);
            QCOMPARE(QString::fromStdString(readFile(target)), QString("new\n"));
        }
        QCOMPARE(corax::devhub::ui::withDefaultExtension("Diagnostics", "log"), fs::path("Diagnostics.log"));
        QCOMPARE(corax::devhub::ui::withDefaultExtension("a.txt", "log"), fs::path("a.txt"));
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "window_test.moc"
