/*
 * Renders the WiFi settings page and the network chooser to PNG files without a real logger or PC
 * networks. SampleLogger answers the page's reads from two network images built in memory, and
 * NoPc reports no scan and no addresses. The page is switched to manufacturing mode and given its
 * show handler before it is grabbed.
 */
#include "ui/wifi_screenshots.hpp"

#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include "ui/wifi_chooser.hpp"
#include "ui/wifi_settings_page.hpp"

namespace corax::cardmate {

namespace {

// A logger's two networks, answered from memory in the multi-network form.
class SampleLogger final : public wifi::WifiLink {
public:
    SampleLogger()
    {
        wifi::TWifiConfig depot(1433);
        depot.ssid = "Depot";
        depot.psk = "depot-key";
        depot.security = 2;
        depot.server.set("203.0.113.9");
        wifi::TWifiConfig yard(1433);
        yard.ssid = "Yard office";
        yard.security = 1;
        yard.dhcp = false;
        yard.ip.set("192.168.1.10");
        yard.mask.set("255.255.255.0");
        yard.gateway.set("192.168.1.1");
        yard.dns.set("192.168.1.1");
        yard.server.set("203.0.113.9");
        // Each configuration yields a network image and an extra image, kept side by side under
        // the same index.
        wifi::toImages(depot, networks_[0], extras_[0]);
        wifi::toImages(yard, networks_[1], extras_[1]);
    }
    bool getWiFiSettings(wifi::ReadBuffer& buffer) override
    {
        // Byte 3 of the request is the network index, and byte 2 equal to 0x22 asks for the
        // network image rather than the extra one. An index of 2 or more gets an all-zero image.
        const std::size_t index = buffer[3];
        const bool network = buffer[2] == 0x22;
        const wifi::ImageBuffer empty{};
        const auto& image = index < 2 ? (network ? networks_[index] : extras_[index]) : empty;
        // The answer is copied from byte 3 on, over the index the request carried.
        std::copy_n(image.begin(), wifi::kAnswerImageLength, buffer.begin() + 3);
        return true;
    }
    // Writes are accepted and dropped, so nothing changes between reads.
    bool sendWiFiSettings(const wifi::WriteBuffer&) override { return true; }

private:
    wifi::ImageBuffer networks_[2]{};
    wifi::ImageBuffer extras_[2]{};
};

class NoPc final : public wifi::PcNetworks {
public:
    std::optional<std::vector<wifi::AccessPoint>> scan(const ScanWait&) override { return std::nullopt; }
    std::optional<std::vector<wifi::Ipv4Settings>> ipv4() override { return std::nullopt; }
    std::string problem() const override { return {}; }
};

}  // namespace

bool saveWifiScreenshots(QWidget* owner, const QString& dir)
{
    if (!QDir().mkpath(dir)) {
        return false;
    }
    SampleLogger logger;
    NoPc pc;
    ui::ScriptedMessageBox messages;
    WifiSettingsPage page(
        WifiSettingsPage::Services{logger, pc, messages, [] { return 1090; }, [] { return std::uint16_t{1433}; }, {}},
        nullptr);
    page.setWindowTitle(QStringLiteral("WiFi Settings"));
    // Manufacturing mode shows the port field. pageShown runs the show handler, which fills the
    // page from SampleLogger.
    page.setManufacturingMode(true);
    page.pageShown();
    page.resize(620, 460);
    bool ok = page.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-wifi.png")));

    const std::vector<wifi::ScanRow> rows{
        {"Depot", "80%", "WPA2"}, {"Yard office", "62%", "WPA1"}, {"Guest", "35%", "Open"}};
    TFormWiFi chooser(TFormWiFi::Mode::Scan, rows, owner);
    // adjustSize gives the dialog its layout's size before it is grabbed without being shown.
    chooser.adjustSize();
    ok = chooser.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-wifi-chooser.png"))) && ok;
    return ok;
}

}  // namespace corax::cardmate
