// The WiFi page's controls and the chooser on the offscreen platform: what
// the controls show after a read, that a masked address reaches the network
// as typed, the Update buttons' queueing, and the chooser's presets.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "no_pc.hpp"
#include "settings/security_settings.hpp"
#include "ui/wifi_chooser.hpp"
#include "ui/wifi_settings_page.hpp"

using namespace corax::cardmate;
using namespace corax::cardmate::wifi;

namespace {

// One stored network at index 0; keeps the frames written.
class OneNetwork final : public WifiLink {
public:
    std::vector<WriteBuffer> sent;
    // Both images are built once, from a static network named "Depot" at 10.1.2.3.
    ImageBuffer network{}, extra{};
    OneNetwork()
    {
        TWifiConfig n(1433);
        n.ssid = "Depot";
        n.dhcp = false;
        n.ip.set("10.1.2.3");
        toImages(n, network, extra);
    }
    bool getWiFiSettings(ReadBuffer& buffer) override
    {
        // Only index 0 is answered. Byte 2 picks the network image or the extra image. Any other
        // index comes back unchanged but still reports success, and the page lists nothing for it.
        if (buffer[3] == 0) {
            std::copy_n((buffer[2] == 0x22 ? network : extra).begin(), kAnswerImageLength, buffer.begin() + 3);
        }
        return true;
    }
    bool sendWiFiSettings(const WriteBuffer& buffer) override
    {
        sent.push_back(buffer);
        return true;
    }
};

// Answers every chooser with one network typed in.
struct ScriptedChooserForTest final : NetworkChooser {
    std::optional<ChosenNetwork> chooseManual() override { return ChosenNetwork{"Yard", "pw", 2}; }
    std::optional<ChosenNetwork> chooseFromScan(const std::vector<ScanRow>&) override { return std::nullopt; }
};

template <typename T>
T* child(QWidget& parent, const char* name)
{
    // A missing widget stops the test run at once, so callers never dereference null.
    auto* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        qFatal("no %s", name);
    }
    return found;
}

void typeAndLeave(QLineEdit* edit, const QString& text)
{
    // Emitting editingFinished directly runs the exit handler without the edit needing focus.
    edit->setText(text);
    emit edit->editingFinished();
}

}  // namespace

class WifiWindowTest : public QObject {
    Q_OBJECT

    OneNetwork link_;
    corax::cardmate::wifi::testing::NoPc pc_;
    corax::ui::ScriptedMessageBox box_;
    int queued_ = 0;

    // Each test gets a new page. The link, message box and counter are members of the test object,
    // so they carry over from one test to the next; for this reason some tests clear them first.
    std::unique_ptr<WifiSettingsPage> page()
    {
        return std::make_unique<WifiSettingsPage>(WifiSettingsPage::Services{
            link_, pc_, box_, [] { return 1090; }, [] { return std::uint16_t{1433}; }, [this] { ++queued_; }});
    }

private slots:
    void showsTheReadNetworkAndTakesMaskedAddresses()
    {
        auto p = page();
        p->pageShown();
        auto* list = child<QListWidget>(*p, "lbWifi");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(child<QLineEdit>(*p, "edtSSID")->text(), QStringLiteral("Depot"));
        QVERIFY(child<QLineEdit>(*p, "edtIP")->isEnabled());
        QVERIFY(child<QPushButton>(*p, "btnClonePC")->isEnabled());
        // displayText includes the mask's padding spaces, which are removed before the comparison.
        QCOMPARE(child<QLineEdit>(*p, "edtIP")->displayText().remove(' '), QStringLiteral("10.1.2.3"));

        auto* ip = child<QLineEdit>(*p, "edtIP");
        ip->clear();
        QTest::keyClicks(ip, QStringLiteral("192.168.1.20"));
        emit ip->editingFinished();
        QCOMPARE(p->logic().current()->ip.value(), 0xC0A80114U);
        typeAndLeave(child<QLineEdit>(*p, "edtSSID"), QStringLiteral("Depot 2"));
        QCOMPARE(list->item(0)->text(), QStringLiteral("Depot 2"));
        // The port field stays hidden until manufacturing mode is turned on.
        QVERIFY(!child<QLineEdit>(*p, "edtPort")->isVisibleTo(p.get()));
        p->setManufacturingMode(true);
        QVERIFY(child<QLineEdit>(*p, "edtPort")->isVisibleTo(p.get()));
    }

    // "300.001.001.001" is refused with one notice (not stored as 44.1.1.1), and
    // the field keeps the keyboard until it holds an address.
    void anInvalidAddressIsRefusedOnce()
    {
        auto p = page();
        // The page is shown and made active so that setFocus and the focus check at the end work.
        p->show();
        QApplication::setActiveWindow(p.get());
        p->pageShown();
        const std::uint32_t before = p->logic().current()->server.value();
        auto* server = child<QLineEdit>(*p, "edtWiFiServerIP");
        server->setFocus();
        server->selectAll();
        box_.clear();
        QTest::keyClicks(server, QStringLiteral("300001001001"));
        QTest::keyClick(server, Qt::Key_Return);
        QApplication::processEvents();
        QCOMPARE(box_.shown().size(), std::size_t{1});
        QVERIFY(box_.shown()[0].text.find("\"300.001.001.001\" is not a valid IP address") != std::string::npos);
        QCOMPARE(p->logic().current()->server.value(), before);
        QVERIFY(server->hasFocus());
    }

    void updateButtonsQueueAndTheCommandSends()
    {
        auto p = page();
        p->pageShown();
        queued_ = 0;
        QTest::mouseClick(child<QPushButton>(*p, "Button3"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(*p, "Button7"), Qt::LeftButton);
        // Each Update button only queues through the callback. Nothing is written to the link
        // until runUpdateWiFiInfo runs.
        QCOMPARE(queued_, 2);
        QVERIFY(link_.sent.empty());
        link_.sent.clear();
        p->runUpdateWiFiInfo();
        // At firmware 1090, runUpdateWiFiInfo writes the same ten frames as the relay test: five
        // indexes, with a network frame and an extra frame for each.
        QCOMPARE(link_.sent.size(), std::size_t{10});
        QCOMPARE(box_.shown().back().text, std::string(kUpdateCompleted));
    }

    void deletingTheLastDisablesTheFieldsButNotTheProxyBox()
    {
        auto p = page();
        p->pageShown();
        box_.answer(corax::ui::MessageButton::Yes);
        QTest::mouseClick(child<QPushButton>(*p, "bsSkinButton1"), Qt::LeftButton);
        QCOMPARE(child<QListWidget>(*p, "lbWifi")->count(), 0);
        QVERIFY(!child<QLineEdit>(*p, "edtSSID")->isEnabled());
        QVERIFY(child<QLineEdit>(*p, "edtSSID")->text().isEmpty());
        auto* proxy = child<QCheckBox>(*p, "chkProxy");
        QVERIFY(!proxy->isEnabled());  // inside the disabled group
        proxy->setChecked(true);
        emit proxy->clicked(true);
        // The two proxy fields follow the box, the rest stays off.
        QVERIFY(!child<QLineEdit>(*p, "edtWiFiProxyIP")->testAttribute(Qt::WA_ForceDisabled));
        QVERIFY(!child<QLineEdit>(*p, "edtProxyPort")->testAttribute(Qt::WA_ForceDisabled));
        QVERIFY(!child<QLineEdit>(*p, "edtSSID")->isEnabled());
        QVERIFY(!p->logic().fields.networkEnabled);
    }

    // The security file is there but cannot be read (here: a folder of that
    // name): the page's handlers need the link port. The crash this was is
    // an uncaught SecurityFileError; now each action ends in the report.
    void anUnreadableSecurityFileIsReportedAndThePageStays()
    {
        QTemporaryDir parent;
        const std::filesystem::path dir = parent.path().toStdString();
        WifiSettingsPage p(WifiSettingsPage::Services{link_, pc_, box_, [] { return 1090; },
                                                      [dir] { return SecuritySettings(dir).linkPort(); },
                                                      [this] { ++queued_; }});
        ScriptedChooserForTest chooser;
        p.setChooser(&chooser);
        p.pageShown();
        // Before the file exists, the link port can be read, so the stored network is listed.
        QCOMPARE(child<QListWidget>(p, "lbWifi")->count(), 1);

        QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("Trakwell.ssf")));
        box_.clear();
        queued_ = 0;
        // Four actions need the link port: a row change, Update, a manual add and showing the page
        // again. Each one shows an error that names the file.
        emit child<QListWidget>(p, "lbWifi")->currentRowChanged(0);
        QTest::mouseClick(child<QPushButton>(p, "Button3"), Qt::LeftButton);
        for (QAction* action : p.addMenu()->actions()) {
            if (action->objectName() == QLatin1String("ManuallyAddWiFi1")) {
                action->trigger();
            }
        }
        p.pageShown();
        QCOMPARE(box_.shown().size(), std::size_t{4});
        for (const auto& shown : box_.shown()) {
            QCOMPARE(shown.icon, corax::ui::MessageIcon::Error);
            QVERIFY(shown.text.find("Trakwell.ssf") != std::string::npos);
        }
        // Update queues nothing when the port cannot be read, and the list ends up empty after the
        // last pageShown.
        QCOMPARE(queued_, 0);
        QCOMPARE(child<QListWidget>(p, "lbWifi")->count(), 0);
    }

    void chooserPresetsFromTheScan()
    {
        const std::vector<ScanRow> rows{
            {"Depot", "80%", "WPA2"}, {"Shed", "10%", "80211_SHARED_KEY"}, {"Gate", "20%", "wpa1"}};
        TFormWiFi scan(TFormWiFi::Mode::Scan, rows);
        QCOMPARE(scan.windowTitle(), QStringLiteral("Wi-Fi networks"));
        auto* security = child<QComboBox>(scan, "cboSecurity");
        // The security choice is taken from the selected row's text. "80211_SHARED_KEY" gives
        // Open, and the lower-case "wpa1" still gives WPA1.
        QCOMPARE(security->currentText(), QStringLiteral("WPA2"));
        QVERIFY(!child<QLineEdit>(scan, "edtSSID")->isVisibleTo(&scan));
        QCOMPARE(scan.grid()->columnCount(), 4);
        // The grid has four columns, with the SSID in column 1.
        QCOMPARE(scan.grid()->horizontalHeaderItem(1)->text(), QStringLiteral("SSID"));
        scan.grid()->selectRow(1);
        QCOMPARE(security->currentText(), QStringLiteral("Open"));
        scan.grid()->selectRow(2);
        QCOMPARE(security->currentText(), QStringLiteral("WPA1"));
        child<QLineEdit>(scan, "edtPSK")->setText(QStringLiteral("k"));
        const ChosenNetwork chosen = scan.chosen();
        QCOMPARE(chosen.ssid, std::string("Gate"));
        QCOMPARE(chosen.psk, std::string("k"));
        // The chosen network combines the selected row's name with the key typed in, and WPA1 is
        // security value 1.
        QCOMPARE(chosen.security, 1);

        TFormWiFi manual(TFormWiFi::Mode::Manual, {});
        // Manual mode hides the grid, shows the SSID field and masks the key field.
        QVERIFY(!manual.grid()->isVisibleTo(&manual));
        QVERIFY(child<QLineEdit>(manual, "edtSSID")->isVisibleTo(&manual));
        QCOMPARE(child<QLineEdit>(manual, "edtPSK")->echoMode(), QLineEdit::Password);
    }
};

QTEST_MAIN(WifiWindowTest)
#include "wifi_window_test.moc"
