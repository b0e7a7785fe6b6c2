// The WiFi page against the simulated logger over devhub, the LiveSpool
// relay and loopback: what reaches the logger byte for byte in both record
// formats, and what the page lists from the logger's answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "devhub_peer.hpp"
#include "no_pc.hpp"
#include "service_handlers.hpp"
#include "wifi/devhub_wifi_link.hpp"
#include "wifi/wifi_page.hpp"

namespace corax::cardmate::wifi {
namespace {

using devhub::testing::Peer;
using ui::MessageButton;

constexpr std::uint16_t kLinkPort = 1433;  // no security file

class TypedIn final : public NetworkChooser {
public:
    ChosenNetwork next;
    std::optional<ChosenNetwork> chooseManual() override { return next; }
    std::optional<ChosenNetwork> chooseFromScan(const std::vector<ScanRow>&) override { return std::nullopt; }
};

class WifiOverRelay : public devhub::testing::PeerFixture {
protected:
    std::unique_ptr<sim::ServiceState> services;
    DevhubWifiLink link;
    testing::NoPc pc;
    TypedIn chooser;
    ui::ScriptedMessageBox box;
    int firmware = 1090;
    // The firmware getter reads the member on each call, so a test can switch formats by changing
    // it before it acts: at 1090 an update writes ten frames, at 1080 it writes two. The last
    // callback does nothing here.
    WifiPage page{WifiPage::Context{link, pc, chooser, box, [this] { return firmware; }, [] { return kLinkPort; },
                                    [](int, int) {}}};

    void addHandlers() override
    {
        // PeerFixture::SetUp calls this before the link comes up, so the service state exists
        // before the first request reaches the logger.
        services = std::make_unique<sim::ServiceState>();
        sim::registerServiceHandlers(*logger, *services);
    }

    void add(const std::string& ssid, const std::string& psk, int security)
    {
        // The chooser hands out whatever is in next, so this sets next before the click that asks
        // for it.
        chooser.next = ChosenNetwork{ssid, psk, security};
        page.manuallyAddWiFiClick();
    }

    // Stores images in the simulated logger as an earlier update would have.
    void store(std::uint8_t index, const TWifiConfig& network)
    {
        // Only the first 90 and 73 bytes are stored, the same lengths as the record data in the
        // network and extra frames that the logger receives.
        ImageBuffer n{}, e{};
        toImages(network, n, e);
        services->with([&](sim::ServiceData& d) {
            d.wifiNetworks[index] = sim::Bytes(n.begin(), n.begin() + 90);
            d.wifiExtras[index] = sim::Bytes(e.begin(), e.begin() + 73);
        });
    }

    std::vector<sim::Bytes> wifiRequests() const
    {
        auto all = requests();
        // Pings are already left out by requests(). This also keeps only messages with at least
        // three bytes whose second byte is 0xBC.
        std::erase_if(all, [](const sim::Bytes& m) { return m.size() < 3 || m[1] != 0xBC; });
        return all;
    }
};

// Only the LiveSpool peer is run, so every message goes through the relay on loopback.
INSTANTIATE_TEST_SUITE_P(Relay, WifiOverRelay, ::testing::Values(Peer::LiveSpool), devhub::testing::peerName);

TEST_P(WifiOverRelay, TwoNetworksGoOutAsTenFramesWithBlankNetworksAfter)
{
    // The page starts with nothing listed and the network fields disabled, because the simulated
    // logger holds no named network yet.
    page.atabWiFiShow();
    EXPECT_TRUE(page.fields.list.empty());
    EXPECT_FALSE(page.fields.networkEnabled);
    add("Depot", "depot-key", 2);
    add("Yard", "yard-key", 1);
    page.fields.dhcp = false;
    page.rbDHCPClick();
    page.fields.ip = "192.168.  1. 10";
    page.fields.mask = "255.255.255.  0";
    page.fields.gateway = "192.168.1.1";
    page.fields.dns = "8.8.8.8";
    page.fields.serverIp = "203.  0.113.  9";
    page.fields.port = "9999";  // left at the link port
    page.edtWiFiServerIPExit();
    // Clearing here leaves only the update's frames to count, not the reads made by atabWiFiShow.
    logger->clearReceived();

    page.updateClick();
    page.updateWiFiInfo();
    EXPECT_EQ(box.shown().back().text, kUpdateCompleted);

    const auto frames = wifiRequests();
    // There are five indexes, each sent as a network frame followed by an extra frame. Two are
    // real networks and three are blank.
    ASSERT_EQ(frames.size(), 10U);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& m = frames[i];
        SCOPED_TRACE(i);
        const bool network = i % 2 == 0;
        // On the wire: the frame without its last byte, under devhub's length byte.
        ASSERT_EQ(m.size(), network ? 94U : 77U);
        // In this format byte 2 gives the frame kind and byte 3 gives the index, so frame 7 is the
        // extra frame of index 3.
        EXPECT_EQ(m[2], network ? 0x21 : 0x23);
        EXPECT_EQ(m[3], i / 2);
        if (network) {
            // 1433 is 0x0599, so its low byte goes first.
            EXPECT_EQ(m[4 + 83], 0x99);  // the link port, whatever Port said
            EXPECT_EQ(m[4 + 84], 0x05);
        }
        if (i >= 4) {  // indexes 2 ... 4: the blank network
            const std::vector<std::uint8_t> data(m.begin() + 4, m.end());
            std::vector<std::uint8_t> blank(data.size(), 0);
            if (network) {
                blank[0] = 1;  // DHCP
                blank[83] = 0x99;
                blank[84] = 0x05;
            }
            EXPECT_EQ(data, blank);
        }
    }
    // The static network (index 1): DHCP byte 0, then its four addresses.
    EXPECT_EQ(frames[2][4], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(frames[2].begin() + 5, frames[2].begin() + 21),
              (std::vector<std::uint8_t>{0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x08,
                                         0x08, 0x08, 0x08}));
    EXPECT_EQ(std::vector<std::uint8_t>(frames[2].begin() + 4 + 85, frames[2].begin() + 4 + 89),
              (std::vector<std::uint8_t>{203, 0, 113, 9}));
    // Depot was added before DHCP was turned off. Only Yard, the network added last, carries the
    // static settings, so Depot still sends DHCP 1.
    EXPECT_EQ(frames[0][4], 1);

    // Read back as the logger keeps them.
    page.atabWiFiShow();
    ASSERT_EQ(page.fields.list, (std::vector<std::string>{"Depot", "Yard"}));
    EXPECT_EQ(page.fields.psk, "depot-key");
    EXPECT_EQ(page.fields.security, 2);
    page.fields.selected = 1;
    page.lbWifiClick();
    EXPECT_FALSE(page.fields.dhcp);
    EXPECT_EQ(page.fields.ip, "192.168.1.10");
    EXPECT_EQ(page.fields.serverIp, "203.0.113.9");
    // The port shows the link port that was written, not the 9999 typed earlier.
    EXPECT_EQ(page.fields.port, "1433");
}

TEST_P(WifiOverRelay, SingleFormatReadsIndexZeroAndSendsTheBlankNetworkForAnEmptyList)
{
    firmware = 1080;
    TWifiConfig stored(kLinkPort);
    stored.ssid = "Depot";
    stored.psk = "k";
    store(0, stored);
    page.atabWiFiShow();
    EXPECT_EQ(page.fields.list, std::vector<std::string>{"Depot"});
    EXPECT_EQ(page.fields.psk, "k");
    // In the single format both reads are three bytes long with no index byte, so only index 0 is
    // asked for.
    EXPECT_EQ(wifiRequests(), (std::vector<sim::Bytes>{{0x03, 0xBC, 0x12}, {0x03, 0xBC, 0x14}}));

    box.answer(MessageButton::Yes);
    page.deleteClick();
    EXPECT_FALSE(page.fields.networkEnabled);
    logger->clearReceived();
    page.updateClick();
    page.updateWiFiInfo();
    const auto frames = wifiRequests();
    ASSERT_EQ(frames.size(), 2U);
    ASSERT_EQ(frames[0].size(), 94U);
    EXPECT_EQ(frames[0][2], 0x11);
    EXPECT_EQ(frames[0][3], 1);  // DHCP
    // With no index byte, the record starts at offset 3, and the DHCP and port offsets are one
    // lower than in the ten-frame test. Every byte between them is zero.
    EXPECT_TRUE(std::all_of(frames[0].begin() + 4, frames[0].begin() + 3 + 83, [](auto b) { return b == 0; }));
    EXPECT_EQ(frames[0][3 + 83], 0x99);
    EXPECT_EQ(frames[0][3 + 84], 0x05);
    EXPECT_EQ(frames[1][2], 0x13);
    EXPECT_EQ(frames[1].size(), 77U);

    page.atabWiFiShow();  // the logger now keeps a network without a name
    EXPECT_TRUE(page.fields.list.empty());
}

TEST_P(WifiOverRelay, NetworksWithoutANameAreNotListed)
{
    TWifiConfig nameless(kLinkPort);
    nameless.psk = "only-a-key";
    nameless.dhcp = false;
    store(0, nameless);
    TWifiConfig spaces(kLinkPort);
    spaces.ssid = "   ";
    store(1, spaces);
    TWifiConfig named(kLinkPort);
    named.ssid = "Yard";
    store(3, named);
    page.atabWiFiShow();
    // The network with no name and the one whose name is only spaces are both left out, even
    // though they sit at lower indexes. The first network listed becomes the current one.
    EXPECT_EQ(page.fields.list, std::vector<std::string>{"Yard"});
    EXPECT_EQ(page.current()->ssid, "Yard");
    EXPECT_TRUE(page.fields.networkEnabled);
}

TEST_P(WifiOverRelay, DuplicateNamesAreRefusedAndDeletingTheLastClearsTheFields)
{
    TWifiConfig first(kLinkPort);
    first.ssid = "Depot";
    store(0, first);
    TWifiConfig second(kLinkPort);
    second.ssid = "Yard";
    second.eapType = 1;
    second.eapUserName = "driver";
    store(1, second);
    page.atabWiFiShow();
    page.fields.selected = 1;
    page.lbWifiClick();
    EXPECT_TRUE(page.fields.eapFieldsEnabled);
    EXPECT_EQ(page.fields.eapUserName, "driver");
    // Names are compared without regard to case, so "DEPOT" clashes with "Depot". The notice shows
    // the name as typed, and the list keeps its old names.
    page.fields.ssid = "DEPOT";
    page.edtSSIDExit();
    ASSERT_EQ(box.shown().size(), 1U);
    EXPECT_EQ(box.shown()[0].text, std::string(kDuplicateSsid) + "DEPOT");
    EXPECT_EQ(page.fields.list, (std::vector<std::string>{"Depot", "Yard"}));

    // Each delete asks first, so a Yes answer is queued before each of the two clicks.
    box.answer(MessageButton::Yes);
    page.deleteClick();
    box.answer(MessageButton::Yes);
    page.deleteClick();
    EXPECT_TRUE(page.fields.list.empty());
    EXPECT_FALSE(page.fields.networkEnabled);
    EXPECT_FALSE(page.fields.eapGroupEnabled);
    EXPECT_TRUE(page.fields.eapUserName.empty());
    EXPECT_TRUE(page.fields.ssid.empty());

    page.updateClick();
    page.updateWiFiInfo();
    services->with([](sim::ServiceData& d) {
        for (std::uint8_t i = 0; i < 5; ++i) {
            // After both networks are deleted, the update leaves all five indexes blank.
            EXPECT_EQ(d.wifiNetworks[i][49], 0) << int{i};  // no SSID
            EXPECT_EQ(d.wifiExtras[i][7], 0) << int{i};     // EAP "None"
        }
    });
}

}  // namespace
}  // namespace corax::cardmate::wifi
