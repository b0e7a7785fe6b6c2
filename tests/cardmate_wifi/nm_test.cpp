// The PC's WiFi networks and addresses from NetworkManager, here python-
// dbusmock's NetworkManager template on a private bus (nm_setup.py fills it):
// the scan lists each name once with its security name, Clone PC Settings
// takes the last connected device's addresses, and without NetworkManager
// both end quietly with one line for the window.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

#include "wifi/nm_networks.hpp"
#include "wifi/wifi_page.hpp"

using namespace corax::cardmate::wifi;

namespace {

// A link whose reads and writes both fail, so the page never holds networks from a logger and only
// the PC side is tested.
class NoLogger final : public WifiLink {
public:
    bool getWiFiSettings(ReadBuffer&) override { return false; }
    bool sendWiFiSettings(const WriteBuffer&) override { return false; }
};

// Keeps every list of rows it is offered; the manual dialog gives "Manual" with no key and
// security 0, and a scan gives the first row's SSID with "key" and security 2, or an empty SSID
// for an empty list.
class Chooser final : public NetworkChooser {
public:
    std::vector<std::vector<ScanRow>> shown;
    std::optional<ChosenNetwork> chooseManual() override { return ChosenNetwork{"Manual", "", 0}; }
    std::optional<ChosenNetwork> chooseFromScan(const std::vector<ScanRow>& rows) override
    {
        shown.push_back(rows);
        return ChosenNetwork{rows.empty() ? std::string{} : rows.front().ssid, "key", 2};
    }
};

}  // namespace

class NetworkManagerTest : public QObject {
    Q_OBJECT

    QProcess bus_;
    QProcess mock_;
    QString address_;

    QDBusConnection connection() { return QDBusConnection::connectToBus(address_, QStringLiteral("nm-test")); }

    // The mock and the setup script find the private bus through DBUS_SYSTEM_BUS_ADDRESS, so they
    // use it as their system bus while the rest of the environment is kept.
    QProcessEnvironment busEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        return env;
    }

    // The page over `pc`, with no logger and one network typed in, so that
    // the static fields are there to fill.
    struct Page {
        NoLogger link;
        Chooser chooser;
        corax::ui::ScriptedMessageBox box;
        int waits = 0;
        WifiPage page;
        // Firmware 1090 and port 1433 are fixed, and each pause the page asks for while scanning
        // only counts up waits.
        explicit Page(PcNetworks& pc)
            : page(WifiPage::Context{link, pc, chooser, box, [] { return 1090; }, [] { return std::uint16_t{1433}; },
                                     [this](int, int) { ++waits; }})
        {
            // Showing the tab tries a read, which NoLogger refuses, so the list starts empty and
            // the manual add gives the one network "Manual".
            page.atabWiFiShow();
            page.manuallyAddWiFiClick();
            // Turning DHCP off through the radio handler enables the static fields; with DHCP on,
            // Clone PC Settings has nothing enabled to fill.
            page.fields.dhcp = false;
            page.rbDHCPClick();
        }
    };

private slots:
    // The daemon runs with the session configuration but serves as the system bus for the mock;
    // --print-address=1 makes it write its address as the first line on stdout.
    void initTestCase()
    {
        bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(bus_.waitForReadyRead(10000), "dbus-daemon did not start");
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QVERIFY(connection().isConnected());
    }

    // Qt Test runs the slots in the order declared, so this runs before startMock and the bus has
    // no NetworkManager name yet.
    void withoutNetworkManagerScanAndCloneEndQuietly()
    {
        NmNetworks pc(connection());
        Page p(pc);
        p.page.scanWiFiClick();
        p.page.clonePcClick();
        QVERIFY(p.chooser.shown.empty());
        QVERIFY(p.box.shown().empty());
        QCOMPARE(p.page.fields.status, std::string(kNetworkManagerMissing));
        QVERIFY(p.page.fields.ip.empty());
        QCOMPARE(p.waits, 0);
    }

    // Runs as a test between the case without NetworkManager and the cases that need it: it waits
    // up to 20 seconds for the name, then runs nm_setup.py to fill the template and fails on a
    // nonzero exit.
    void startMock()
    {
        mock_.setProcessEnvironment(busEnvironment());
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The distribution's Python: python3-dbusmock is installed for it.
        mock_.start(QStringLiteral("/usr/bin/python3"), {"-m", "dbusmock", "--system", "-t", "networkmanager"});
        QVERIFY(mock_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")).value(),
            20000);
        QProcess setup;
        setup.setProcessEnvironment(busEnvironment());
        setup.setProcessChannelMode(QProcess::ForwardedChannels);
        setup.start(QStringLiteral("/usr/bin/python3"), {CORAX_SOURCE_DIR "/tests/cardmate_wifi/nm_setup.py"});
        QVERIFY(setup.waitForFinished(30000));
        QCOMPARE(setup.exitCode(), 0);
    }

    void scanListsEachNameOnceWithItsSecurity()
    {
        NmNetworks pc(connection());
        Page p(pc);
        p.page.scanWiFiClick();
        QCOMPARE(p.waits, 2);  // one pause per WiFi device, none for the wired one
        QCOMPARE(p.chooser.shown.size(), std::size_t{1});
        QStringList rows;
        for (const ScanRow& row : p.chooser.shown[0]) {
            rows << QString::fromStdString(row.ssid + "|" + row.signal + "|" + row.security);
        }
        QCOMPARE(rows, (QStringList{"Depot|80%|WPA2", "Yard|40%|Open", "Old Gate|20%|WPA1", "Shed|10%|80211_SHARED_KEY",
                                    "Office|60%|RSNA"}));
        // The chooser took the first scan row, Depot, which is added after the network the
        // constructor typed in.
        QCOMPARE(p.page.fields.list, (std::vector<std::string>{"Manual", "Depot"}));
        QVERIFY(p.page.fields.status.empty());
    }

    void cloneTakesTheActiveWifiConnection()
    {
        NmNetworks pc(connection());
        Page p(pc);
        p.page.clonePcClick();
        // The address comes with its last part set to 0, and the box warns to change the last
        // digit.
        QCOMPARE(p.page.fields.ip, std::string("10.0.0.0"));
        QCOMPARE(p.page.fields.mask, std::string("255.255.255.0"));
        QCOMPARE(p.page.fields.gateway, std::string("10.0.0.1"));
        QCOMPARE(p.page.fields.dns, std::string("10.0.0.53"));
        QCOMPARE(p.box.shown().size(), std::size_t{1});
        QCOMPARE(p.box.shown()[0].text, std::string(kChangeLastDigit));
        QCOMPARE(p.page.fields.status, std::string("Settings taken from wlan0, the active WiFi connection."));
    }

    void cleanupTestCase()
    {
        // The mock is stopped before the bus it is on; each gets up to five seconds to end.
        mock_.terminate();
        mock_.waitForFinished(5000);
        bus_.terminate();
        bus_.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(NetworkManagerTest)
#include "nm_test.moc"
