// The WiFi page inside the logger information window, over devhub, the
// LiveSpool relay and the simulated logger: showing the tab reads the
// networks, and the page's Update goes through the window's command queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>

#include "devhub_peer.hpp"
#include "loggerinfo/man_info_link.hpp"
#include "no_pc.hpp"
#include "service_handlers.hpp"
#include "ui/wifi_man_info.hpp"
#include "ui/wifi_settings_page.hpp"
#include "wifi/devhub_wifi_link.hpp"

namespace corax::cardmate {
namespace {

using devhub::testing::Peer;

// Over the relay peer: addHandlers gives the simulated logger its service handlers and two stored
// networks, Depot at index 0 and Yard at index 1.
class WifiInManInfo : public devhub::testing::PeerFixture {
protected:
    std::unique_ptr<sim::ServiceState> services;
    ui::ScriptedMessageBox box;
    loggerinfo::DevhubManInfoLink link;
    wifi::DevhubWifiLink wifiLink;
    wifi::testing::NoPc pc;

    void addHandlers() override
    {
        services = std::make_unique<sim::ServiceState>();
        sim::registerServiceHandlers(*logger, *services);
        for (std::uint8_t i = 0; i < 2; ++i) {
            wifi::TWifiConfig network(1433);
            network.ssid = i == 0 ? "Depot" : "Yard";
            wifi::ImageBuffer n{}, e{};
            wifi::toImages(network, n, e);
            services->with([&](sim::ServiceData& d) {
                // 90 and 73 are the image lengths a Multi frame carries: 95 and 78 bytes less a
                // four-byte header and the sum byte.
                d.wifiNetworks[i] = sim::Bytes(n.begin(), n.begin() + 90);
                d.wifiExtras[i] = sim::Bytes(e.begin(), e.begin() + 73);
            });
        }
    }
};
INSTANTIATE_TEST_SUITE_P(Relay, WifiInManInfo, ::testing::Values(Peer::LiveSpool), devhub::testing::peerName);

TEST_P(WifiInManInfo, TheTabReadsTheNetworksAndUpdateRunsFromTheQueue)
{
    TFormManInfo::Options options;
    options.model.firmwareVersion = [] { return 1090; };
    options.model.linkPort = [] { return std::uint16_t{1433}; };
    options.model.programDir = dir;
    // NoPc makes the PC side fail, so only the logger path through devhub is real.
    options.wifiPage = wifiPageFactory(wifiLink, pc);
    TFormManInfo form(link, box, std::move(options));
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 20000));
    WifiSettingsPage* page = wifiSettingsPage(form);
    ASSERT_NE(page, nullptr);
    auto* list = page->findChild<QListWidget*>(QStringLiteral("lbWifi"));
    EXPECT_EQ(list->count(), 0);

    // Showing the WiFi tab is what reads the networks, and the list is filled by the time
    // setCurrentWidget returns.
    form.pages()->setCurrentWidget(form.wifiContainer()->parentWidget());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Yard"));

    // Cleared so that requests() holds only the frames the Update sends.
    logger->clearReceived();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("Button3")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box.shown().empty(); }, 20000));
    EXPECT_EQ(box.shown().back().text, wifi::kUpdateCompleted);
    const auto all = requests();
    // Ten frames whose second byte is 0xBC; in wifi_page_test one stored network also gives ten
    // writes, so the count does not follow the two networks here.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const sim::Bytes& m) { return m.size() > 2 && m[1] == 0xBC; }),
              10);
}

}  // namespace
}  // namespace corax::cardmate

int main(int argc, char** argv)
{
    // Set before QApplication is built so the widgets run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
