// The logger information window on the offscreen platform over devhub, the
// LiveSpool relay and the simulated logger: pages, manufacturing mode, the
// WiFi page's hooks, the queue's real timers and the presets menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <fstream>
#include <functional>

#include "devhub_peer.hpp"
#include "logger/devhub_link.hpp"
#include "logger/logger_operations.hpp"
#include "service_handlers.hpp"
#include "ui/form_man_info.hpp"

namespace corax::cardmate {
namespace {

using devhub::testing::Peer;
using namespace std::chrono_literals;

// Pumps Qt events in 10 ms slices until done holds, and returns false after 20 seconds, so tests
// can wait for timers and the relay without a fixed sleep.
bool runUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Records each hook the form calls on the WiFi page as a short text, so tests can check the order:
// mode and panel at open, "shown" on the tab, "update" from the queue.
struct RecordingWifiPage final : loggerinfo::WifiPage {
    std::vector<std::string> calls;
    void setManufacturingMode(bool on) override { calls.push_back(on ? "mode on" : "mode off"); }
    void setPanelEnabled(bool on) override { calls.push_back(on ? "panel on" : "panel off"); }
    void pageShown() override { calls.push_back("shown"); }
    void runUpdate() override { calls.push_back("update"); }
};

class ManInfoWindow : public devhub::testing::PeerFixture {
protected:
    std::unique_ptr<sim::ServiceState> services;
    DevhubLoggerLink loggerLink;
    ui::ScriptedMessageBox box;
    LoggerOperations operations{loggerLink, box, [](std::chrono::milliseconds) {}};
    loggerinfo::DevhubManInfoLink link;
    // Raw pointer to the page that the form owns; it is valid only while the form returned by open
    // is alive.
    RecordingWifiPage* wifi = nullptr;

    void addHandlers() override
    {
        services = std::make_unique<sim::ServiceState>(sim::ServiceState::Options{sim::LinkKind::Network, nullptr});
        sim::registerServiceHandlers(*logger, *services);
    }

    std::unique_ptr<TFormManInfo> open()
    {
        TFormManInfo::Options options;
        options.model.firmwareVersion = [this] { return operations.readLoggerFirmwareVersion(); };
        options.model.linkPort = [] { return std::uint16_t{1433}; };
        options.model.programDir = dir;
        // The form calls this factory with its WiFi container; the page is handed to the form and
        // a pointer is kept for checks.
        options.wifiPage = [this](TFormManInfo&, QWidget* container) {
            EXPECT_EQ(container->objectName(), QStringLiteral("pnlWiFi"));
            auto page = std::make_unique<RecordingWifiPage>();
            wifi = page.get();
            return page;
        };
        auto form = std::make_unique<TFormManInfo>(link, box, std::move(options));
        form->show();
        // Waits until the offscreen form reports visible, so its child widgets exist before the
        // test looks at them.
        EXPECT_TRUE(runUntil([&] { return form->isVisible(); }));
        return form;
    }

    static QStringList visibleTabs(QTabWidget* pages)
    {
        QStringList tabs;
        for (int i = 0; i < pages->count(); ++i) {
            // Hidden pages stay in the tab widget, so each tab's visibility is checked rather than
            // counting tabs.
            if (pages->isTabVisible(i)) {
                tabs << pages->tabText(i);
            }
        }
        return tabs;
    }

    // Counts requests whose bytes 1 and 2 are the given command and sub-command, across everything
    // the logger received since the last clear.
    std::size_t sent(std::uint8_t command, std::uint8_t sub) const
    {
        const auto all = requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const sim::Bytes& r) {
            return r.size() > 2 && r[1] == command && r[2] == sub;
        }));
    }
};
INSTANTIATE_TEST_SUITE_P(Relay, ManInfoWindow, ::testing::Values(Peer::LiveSpool), devhub::testing::peerName);

TEST_P(ManInfoWindow, ShowsTheLoggerAndItsPagesInManufacturingMode)
{
    // ManufacturingInfo=1 in Vantor.ini in the program directory opens the window in manufacturing
    // mode, where the manufacturing fields are editable and Update is enabled.
    std::ofstream(dir / "Vantor.ini") << "[OPTIONS]\nManufacturingInfo=1\n";
    auto form = open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Logger Information"));
    EXPECT_TRUE(form->isModal());
    auto* pages = form->findChild<QTabWidget*>(QStringLiteral("PageManInfo"));
    ASSERT_NE(pages, nullptr);
    // The simulated logger has GPRS and WiFi fitted.
    EXPECT_EQ(visibleTabs(pages), (QStringList{"Manufacturing Info", "User Info", "GPRS Settings", "WiFi Settings"}));
    EXPECT_EQ(pages->tabText(pages->currentIndex()), QStringLiteral("Manufacturing Info"));
    auto* serial = form->findChild<QLineEdit*>(QStringLiteral("edtSerialNumber"));
    // The serial and hardware version come from the simulated logger's own manufacturing record,
    // which this test does not set.
    EXPECT_EQ(serial->text(), QStringLiteral("CORAX-PEER"));
    EXPECT_FALSE(serial->isReadOnly());
    EXPECT_FALSE(form->findChild<QLineEdit*>(QStringLiteral("edtDay"))->isReadOnly());
    EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("ButtonRecord"))->isEnabled());
    EXPECT_FALSE(form->findChild<QLabel*>(QStringLiteral("lblManInfoLocked"))->isVisible());
    EXPECT_EQ(form->findChild<QLineEdit*>(QStringLiteral("edtHardwareVersion"))->text(), QStringLiteral("5.14"));
    // Over the relay no hardware type is read, so the log time list is cut to its seven hour
    // entries.
    EXPECT_EQ(form->findChild<QComboBox*>(QStringLiteral("cboMaxLogTime"))->count(), 7);

    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->calls, (std::vector<std::string>{"mode on", "panel on"}));
    EXPECT_TRUE(form->wifiContainer()->isEnabled());
    // The WiFi tab is the container's parent widget; making it current calls pageShown.
    pages->setCurrentWidget(form->wifiContainer()->parentWidget());
    EXPECT_EQ(wifi->calls.back(), "shown");

    // Queueing a WiFi update disables the other update buttons until the queue has run the update.
    form->queueWifiUpdate();
    EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("UserNameRecord"))->isEnabled());
    ASSERT_TRUE(runUntil([&] { return wifi->calls.back() == "update" && !form->queueTimer().isActive(); }));
    EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("UserNameRecord"))->isEnabled());
}

TEST_P(ManInfoWindow, ABluetoothLoggerOutsideManufacturingModeShowsTwoPages)
{
    sim::Bytes record = logger->record(sim::Record::Manufacturing);
    // Byte 4 holds the fitted options; 0x80 alone keeps Bluetooth and drops GPRS and WiFi, so both
    // of those pages hide.
    record[4] = 0x80;
    logger->setRecord(sim::Record::Manufacturing, record);
    // No Vantor.ini is written, so the window opens outside manufacturing mode.
    auto form = open();
    EXPECT_EQ(visibleTabs(form->pages()), (QStringList{"Manufacturing Info", "User Info"}));
    // Nothing on the page can be saved outside manufacturing mode: read-only,
    // and the page says why "Update" is off.
    for (const char* name : {"edtSerialNumber", "edtDay", "edtMonth", "edtYear"}) {
        EXPECT_TRUE(form->findChild<QLineEdit*>(QString::fromLatin1(name))->isReadOnly()) << name;
    }
    EXPECT_FALSE(form->findChild<QCheckBox*>(QStringLiteral("chkLAN"))->isEnabled());
    EXPECT_FALSE(form->findChild<QRadioButton*>(QStringLiteral("rbWiFiDevice"))->isEnabled());
    auto* update = form->findChild<QPushButton*>(QStringLiteral("ButtonRecord"));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->toolTip().toStdString(), loggerinfo::kManInfoLocked);
    EXPECT_TRUE(form->findChild<QLabel*>(QStringLiteral("lblManInfoLocked"))->isVisible());
    EXPECT_EQ(wifi->calls, (std::vector<std::string>{"mode off", "panel off"}));
    EXPECT_FALSE(form->wifiContainer()->isEnabled());
}

TEST_P(ManInfoWindow, TwoQuickClicksOnUpdateSendOnce)
{
    auto form = open();
    form->findChild<QLineEdit*>(QStringLiteral("edtAPN"))->setText(QStringLiteral("internet"));
    // keyClicks types the address into the field as a person would, unlike the setText used for
    // the APN.
    QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("edtServerIP")), QStringLiteral("192.168.1.5"));
    auto* update = form->findChild<QPushButton*>(QStringLiteral("Button1"));
    logger->clearReceived();
    // No event runs between the two clicks, so the queue timer cannot have
    // ticked: the second click comes "within 15 ms".
    update->click();
    update->click();
    // Waits for the GPRS write and then for both timers to stop, so the counts below see
    // everything the two clicks caused.
    ASSERT_TRUE(runUntil(
        [&] { return sent(0xB0, 0x96) > 0 && !form->commandTimer().isActive() && !form->queueTimer().isActive(); }));
    EXPECT_EQ(sent(0xB0, 0x96), 1U);
    // A single location write goes with the single GPRS write.
    EXPECT_EQ(sent(0xB0, 0x86), 1U);
    EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("UserNameRecord"))->isEnabled());
    EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("ButtonRecord"))->isEnabled())
        << "outside manufacturing mode the queue does not unlock the manufacturing record";
    const auto stored = services->snapshot().gprsSettings;
    // The stored record is 120 bytes; the server slot at byte 96 ends with the port 1433 that open
    // supplies.
    ASSERT_EQ(stored.size(), 120U);
    EXPECT_EQ(std::string(stored.begin() + 96, stored.begin() + 114), "\"192.168.1.5\",1433");
    ASSERT_EQ(box.shown().size(), 1U);
    EXPECT_EQ(box.shown()[0].text, loggerinfo::kGprsUpdated);
    EXPECT_EQ(form->findChild<QLineEdit*>(QStringLiteral("edtServerIP"))->text(), QStringLiteral("192.168.1.5"))
        << "as typed, no mask blanks";
    EXPECT_EQ(loggerinfo::GprsIni(dir / loggerinfo::kGprsIniName).load("UserSettings").serverIp, "192.168.1.5");
}

TEST_P(ManInfoWindow, PresetsMenu)
{
    std::ofstream(dir / loggerinfo::kGprsIniName) << "[UserSettings]\nAPN=internet\n";
    auto form = open();
    form->rebuildPresetsMenu();
    EXPECT_TRUE(form->presetsMenu()->actions().isEmpty()) << "only UserSettings";

    // Appending adds a second section; the rebuild reads the file again.
    std::ofstream(dir / loggerinfo::kGprsIniName, std::ios::app) << "[A&B]\nAPN=ab.apn\nGPRSlocation=1\n";
    form->rebuildPresetsMenu();
    const auto actions = form->presetsMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    // Qt treats a single ampersand in action text as a shortcut marker, so the menu shows the name
    // with it doubled.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("A&&B"));
    actions[0]->trigger();
    EXPECT_EQ(form->findChild<QLineEdit*>(QStringLiteral("edtAPN"))->text(), QStringLiteral("ab.apn"));
    EXPECT_EQ(form->findChild<QComboBox*>(QStringLiteral("cboGPRSLocation"))->currentIndex(), 1);
}

}  // namespace
}  // namespace corax::cardmate

int main(int argc, char** argv)
{
    // The platform must be chosen before QApplication is constructed; offscreen lets the window
    // tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
