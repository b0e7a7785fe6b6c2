// The WiFi records and the page's logic without a logger or a bus: dotted
// addresses, images and frames byte for byte, the list editing rules, and
// what the page does with a scan, the PC's addresses and refused frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "wifi/wifi_page.hpp"

namespace corax::cardmate::wifi {
namespace {

using ui::MessageButton;
using ui::MessageIcon;

TEST(WifiDotted, TextToNumberAndBack)
{
    struct Case {
        const char* text;
        std::uint32_t number;
    };
    for (const Case& c : {Case{"192.168.1.10", 0xC0A8010A}, Case{" 10.0.0.27 ", 0x0A00001B},
                          Case{"192.168.  1.  5", 0xC0A80105},  // as an edit mask pads it
                          Case{"", 0}, Case{"...", 0}, Case{"1.x.3.4", 0x01000304}, Case{"-1.2.3.4", 0x00020304},
                          Case{"255.255.255.0", 0xFFFFFF00}, Case{"7", 0x07000000}}) {
        EXPECT_EQ(dottedToNumber(c.text), c.number) << c.text;
    }
    EXPECT_EQ(numberToDotted(0xC0A80105), "192.168.1.5");
    EXPECT_EQ(numberToDotted(0), "0.0.0.0");
}

// Indexes outside 0..count-1 give nullptr from item and are ignored by deleteAt; add hands back
// the new entry so its SSID can be set in one line.
TEST(WifiList, AddDeleteAndItemsOutsideTheList)
{
    TWifiConfigList list;
    list.add(std::make_unique<TWifiConfig>(1433)).ssid = "a";
    list.add(std::make_unique<TWifiConfig>(1433)).ssid = "b";
    EXPECT_EQ(list.item(-1), nullptr);
    EXPECT_EQ(list.item(2), nullptr);
    list.deleteAt(5);
    EXPECT_EQ(list.count(), 2);
    list.deleteAt(0);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->ssid, "b");
}

// Every field set, with static addresses and proxy and EAP on, so each image byte checked below
// has a known source.
TWifiConfig staticNetwork()
{
    TWifiConfig n(1433);
    n.ssid = "Depot";
    n.psk = "secret-key";
    n.security = 2;
    n.dhcp = false;
    n.ip.set("192.168.1.10");
    n.mask.set("255.255.255.0");
    n.gateway.set("192.168.1.1");
    n.dns.set("8.8.8.8");
    n.server.set("203.0.113.9");
    n.proxyEnabled = true;
    n.proxyPort = 3128;
    n.proxy.set("10.1.2.3");
    n.eapType = 3;
    n.eapUserName = "driver";
    n.eapPassword = "pw";
    return n;
}

TEST(WifiImages, ByteLayoutAndRoundTrip)
{
    ImageBuffer network{};
    ImageBuffer extra{};
    network[82] = 0x5A;  // not defined by the image: kept
    toImages(staticNetwork(), network, extra);
    // Network image: bytes 1 to 16 are IP, mask, gateway and DNS, four each, top byte first; the
    // key starts at 17 and the SSID at 49, 32 bytes each; 81 is the security, 83 and 84 the port,
    // and the server starts at 85.
    const std::vector<std::uint8_t> addresses(network.begin() + 1, network.begin() + 17);
    EXPECT_EQ(addresses, (std::vector<std::uint8_t>{0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01,
                                                    0x01, 0x08, 0x08, 0x08, 0x08}));
    EXPECT_EQ(network[17], 's');
    EXPECT_EQ(network[49], 'D');
    EXPECT_EQ(network[81], 2);
    EXPECT_EQ(network[82], 0x5A);
    EXPECT_EQ(network[83], 0x99);  // 1433, least significant byte first
    EXPECT_EQ(network[84], 0x05);
    EXPECT_EQ(network[85], 203);
    // Extra image: byte 0 is the proxy flag, 1 and 2 the proxy port low byte first, 3 to 6 the
    // proxy address, 7 the EAP type, then the user name from 8 and the password from 40, 32 bytes
    // apart.
    EXPECT_EQ(extra[0], 1);
    EXPECT_EQ(extra[1], 3128 & 0xFF);
    EXPECT_EQ(extra[2], 3128 >> 8);
    EXPECT_EQ(extra[3], 10);
    EXPECT_EQ(extra[7], 3);
    EXPECT_EQ(extra[8], 'd');
    EXPECT_EQ(extra[40], 'p');

    const auto back = fromImages(network, extra, 1433);
    EXPECT_EQ(back->ssid, "Depot");
    EXPECT_EQ(back->psk, "secret-key");
    EXPECT_FALSE(back->dhcp);
    EXPECT_EQ(back->ip.text(), "192.168.1.10");
    EXPECT_EQ(back->dns.text(), "8.8.8.8");
    EXPECT_EQ(back->portText, "1433");
    EXPECT_TRUE(back->proxyEnabled);
    EXPECT_EQ(back->proxyPort, 3128);
    EXPECT_EQ(back->proxy.text(), "10.1.2.3");
    EXPECT_EQ(back->eapUserName, "driver");

    // DHCP zeroes the addresses; a port that is not a number is sent as 0;
    // texts are cut at 32 characters; a proxy byte other than 1 is off.
    TWifiConfig dhcp = staticNetwork();
    dhcp.dhcp = true;
    dhcp.portText = "abc";
    dhcp.ssid = std::string(40, 'S');
    toImages(dhcp, network, extra);
    EXPECT_TRUE(std::all_of(network.begin() + 1, network.begin() + 17, [](auto b) { return b == 0; }));
    // Byte 0 is the DHCP flag, 1 here.
    EXPECT_EQ(network[0], 1);
    EXPECT_EQ(network[83], 0);
    EXPECT_EQ(network[84], 0);
    // Byte 80 is the last of the SSID's 32 bytes from 49, so a 40-character SSID fills it to the
    // end and reads back cut to 32.
    EXPECT_EQ(network[81 - 1], 'S');
    EXPECT_EQ(fromImages(network, extra, 1433)->ssid, std::string(32, 'S'));
    extra[0] = 2;
    EXPECT_FALSE(fromImages(network, extra, 1433)->proxyEnabled);
}

// 8-bit sum of frame[from] to frame[to], both included, wrapping past 255.
std::uint8_t sumOf(const WriteBuffer& frame, std::size_t from, std::size_t to)
{
    std::uint8_t sum = 0;
    for (std::size_t i = from; i <= to; ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    return sum;
}

// Byte 0 holds the frame length, byte 1 0xBC, byte 2 the command, and in Multi byte 3 the index;
// the image follows up to length-2 and the last byte is the sum of the image bytes only. Single
// network: image at 3..93, sum at 94, frame[95] left as filled.
TEST(WifiFrames, HeadersDataAndSums)
{
    ImageBuffer image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    struct Case {
        bool network;
        RecordFormat format;
        std::uint8_t length, command;
        std::size_t dataFrom;
    };
    for (const Case& c :
         {Case{true, RecordFormat::Single, 95, 0x11, 3}, Case{false, RecordFormat::Single, 78, 0x13, 3},
          Case{true, RecordFormat::Multi, 95, 0x21, 4}, Case{false, RecordFormat::Multi, 78, 0x23, 4}}) {
        WriteBuffer frame;
        frame.fill(0xEE);
        if (c.network) {
            buildWriteNetwork(frame, c.format, 3, image);
        } else {
            buildWriteExtra(frame, c.format, 3, image);
        }
        SCOPED_TRACE(c.command);
        EXPECT_EQ(frame[0], c.length);
        EXPECT_EQ(frame[1], 0xBC);
        EXPECT_EQ(frame[2], c.command);
        if (c.format == RecordFormat::Multi) {
            EXPECT_EQ(frame[3], 3);
        }
        EXPECT_TRUE(
            std::equal(frame.begin() + static_cast<long>(c.dataFrom), frame.begin() + c.length - 1, image.begin()));
        EXPECT_EQ(frame[c.length - 1U], sumOf(frame, c.dataFrom, c.length - 2U));
        EXPECT_EQ(frame[c.length], 0xEE);  // past the frame: untouched
    }

    // A read request is the length, 0xBC, the command (0x12 for network Single, 0x24 for extra
    // Multi), the index in Multi, then a 0.
    ReadBuffer read{};
    buildReadNetwork(read, RecordFormat::Single, 0);
    EXPECT_EQ((std::vector<std::uint8_t>(read.begin(), read.begin() + 4)),
              (std::vector<std::uint8_t>{4, 0xBC, 0x12, 0}));
    buildReadExtra(read, RecordFormat::Multi, 4);
    EXPECT_EQ((std::vector<std::uint8_t>(read.begin(), read.begin() + 5)),
              (std::vector<std::uint8_t>{5, 0xBC, 0x24, 4, 0}));
    // Firmware 1080 still uses Single and 1081 uses Multi.
    EXPECT_EQ(formatFor(1080), RecordFormat::Single);
    EXPECT_EQ(formatFor(1081), RecordFormat::Multi);
}

// Flags 0 gives Open. With flags 1: rsn 0x188 gives WPA2 even beside wpa 0x144, wpa 0x144 alone
// WPA1, rsn 0x288 RSNA, wpa 0x244 WPA, no wpa or rsn 80211_SHARED_KEY, and rsn 0x400 no name.
// Open, WPA1 and WPA2 map to chooser indexes 0, 1 and 2, the other names here to 0.
TEST(WifiSecurity, NamesFromTheAccessPointFlags)
{
    struct Case {
        std::uint32_t flags, wpa, rsn;
        const char* name;
        int chooserIndex;
    };
    for (const Case& c : {Case{0, 0, 0, "Open", 0}, Case{1, 0, 0x188, "WPA2", 2}, Case{1, 0x144, 0, "WPA1", 1},
                          Case{1, 0x144, 0x188, "WPA2", 2}, Case{1, 0, 0x288, "RSNA", 0}, Case{1, 0x244, 0, "WPA", 0},
                          Case{1, 0, 0, "80211_SHARED_KEY", 0}, Case{1, 0, 0x400, "", 0}}) {
        const AccessPoint ap{"x", 50, c.flags, c.wpa, c.rsn};
        EXPECT_EQ(securityName(ap), c.name) << c.flags << " " << c.wpa << " " << c.rsn;
        EXPECT_EQ(securityIndexForName(securityName(ap)), c.chooserIndex) << c.name;
    }
    EXPECT_EQ(securityIndexForName("wep"), 3);
    EXPECT_EQ(maskFromPrefix(24), "255.255.255.0");
    EXPECT_EQ(maskFromPrefix(0), "0.0.0.0");
    EXPECT_EQ(maskFromPrefix(32), "255.255.255.255");
}

// A logger in memory: keeps what is written per frame, answers reads from
// images, and refuses the frames it is told to.
class MemoryLink final : public WifiLink {
public:
    std::vector<WriteBuffer> sent;
    std::vector<ReadBuffer> asked;
    std::set<std::size_t> refuseWrite;  // indexes into `sent`
    std::set<std::size_t> refuseRead;   // indexes into `asked`
    // Images by index, answered on reads for the network and extra halves.
    std::map<int, ImageBuffer> networks, extras;

    // The request is kept before the refusal check, so refused reads still count in asked. A
    // command byte of 0x20 or more is Multi with the index at byte 3, else index 0; a low nibble
    // of 2 picks networks, any other extras; an index not stored answers a zero image, copied
    // after the header at byte 3 in Multi or 2 in Single.
    bool getWiFiSettings(ReadBuffer& buffer) override
    {
        asked.push_back(buffer);
        if (refuseRead.count(asked.size() - 1) != 0) {
            return false;
        }
        const bool multi = buffer[2] >= 0x20;
        const int index = multi ? buffer[3] : 0;
        const auto& store = (buffer[2] & 0x0F) == 0x02 ? networks : extras;
        const auto found = store.find(index);
        const ImageBuffer image = found != store.end() ? found->second : ImageBuffer{};
        buffer[1] = 0xBC;
        std::copy_n(image.begin(), kAnswerImageLength, buffer.begin() + (multi ? 3 : 2));
        return true;
    }
    bool sendWiFiSettings(const WriteBuffer& buffer) override
    {
        // Every frame is kept, refused or not, so sent counts all writes.
        sent.push_back(buffer);
        return refuseWrite.count(sent.size() - 1) == 0;
    }
};

// Both dialogs give the same scripted answer, and nothing when it is empty.
class ScriptedChooser final : public NetworkChooser {
public:
    std::optional<ChosenNetwork> answer;
    std::vector<std::vector<ScanRow>> shown;
    int manualOpened = 0;
    std::optional<ChosenNetwork> chooseManual() override
    {
        ++manualOpened;
        return answer;
    }
    std::optional<ChosenNetwork> chooseFromScan(const std::vector<ScanRow>& rows) override
    {
        shown.push_back(rows);
        return answer;
    }
};

class ScriptedPc final : public PcNetworks {
public:
    std::optional<std::vector<AccessPoint>> seen;
    std::optional<std::vector<Ipv4Settings>> settings;
    // Asks for one pause, (0, 1), when given a wait callback, then returns what is scripted; with
    // nothing scripted the page shows problem() in its status.
    std::optional<std::vector<AccessPoint>> scan(const ScanWait& wait) override
    {
        if (wait) {
            wait(0, 1);
        }
        return seen;
    }
    std::optional<std::vector<Ipv4Settings>> ipv4() override { return settings; }
    std::string problem() const override { return "NetworkManager is not running."; }
};

class WifiPageTest : public ::testing::Test {
protected:
    MemoryLink link;
    ScriptedPc pc;
    ScriptedChooser chooser;
    ui::ScriptedMessageBox box;
    int firmware = 1090;
    int waits = 0;
    WifiPage page{WifiPage::Context{link, pc, chooser, box, [this] { return firmware; },
                                    [] { return std::uint16_t{1433}; }, [this](int, int) { ++waits; }}};

    // Stores a default network with this SSID in both halves at index, as the logger would hold
    // it.
    void store(int index, const std::string& ssid)
    {
        TWifiConfig n(1433);
        n.ssid = ssid;
        toImages(n, link.networks[index], link.extras[index]);
    }
    void addByHand(const std::string& ssid)
    {
        // Each manual add takes this SSID with key "pw" and security 1.
        chooser.answer = ChosenNetwork{ssid, "pw", 1};
        page.manuallyAddWiFiClick();
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : box.shown()) {
            out.push_back(m.text);
        }
        return out;
    }
};

// Each index is read as network half then extra half over five indexes, ten reads in all, and one
// refused half leaves that index out of the list while the reads go on.
TEST_F(WifiPageTest, AHalfReadThatFailsLeavesTheIndexOut)
{
    store(0, "First");
    store(1, "Second");
    link.refuseRead = {2};  // index 1's network half; its extra half comes
    page.atabWiFiShow();
    EXPECT_EQ(page.fields.list, std::vector<std::string>{"First"});
    EXPECT_EQ(page.fields.selected, 0);
    EXPECT_EQ(page.current(), page.networks().item(0));
    EXPECT_EQ(link.asked.size(), 10U);
}

// One refused write among the ten fails the whole update with an error box, the remaining frames
// are still sent, and the list is read again from the logger; with no refusal the same update
// completes.
TEST_F(WifiPageTest, AnyRefusedFrameFailsTheUpdateAndReadsAgain)
{
    store(0, "First");
    page.atabWiFiShow();
    link.asked.clear();
    link.refuseWrite = {3};  // index 1's extra half; the last frame is accepted
    page.updateWiFiInfo();
    EXPECT_EQ(link.sent.size(), 10U);
    ASSERT_EQ(texts(), std::vector<std::string>{kUpdateFailed});
    EXPECT_EQ(box.shown()[0].icon, MessageIcon::Error);
    EXPECT_EQ(link.asked.size(), 10U);  // the list read again

    box.clear();
    link.refuseWrite.clear();
    page.updateWiFiInfo();
    EXPECT_EQ(texts(), std::vector<std::string>{kUpdateCompleted});
}

// Field values reach the network in the Exit handlers: leaving Server IP commits the addresses,
// and leaving the 802.1X user name commits proxy and EAP.
TEST_F(WifiPageTest, EditsReachTheCurrentNetworkWhenTheFieldIsLeft)
{
    page.atabWiFiShow();
    addByHand("Yard");
    TWifiConfig& n = *page.current();
    EXPECT_EQ(n.psk, "pw");
    EXPECT_EQ(n.security, 1);

    page.fields.dhcp = false;
    page.rbDHCPClick();
    EXPECT_TRUE(page.fields.staticEnabled);
    EXPECT_TRUE(page.fields.cloneEnabled);
    // Padded parts read as numbers: the last part 20 gives 0x14, so 0xC0A80114.
    page.fields.ip = "192.168.  1. 20";
    page.fields.mask = "255.255.255.  0";
    page.fields.serverIp = "10.9.8.7";
    page.fields.port = "8080";  // typed into Port: not used
    page.edtWiFiServerIPExit();
    EXPECT_EQ(n.ip.value(), 0xC0A80114U);
    EXPECT_EQ(n.server.value(), 0x0A090807U);
    // The port stays the network's 1433 and the field is set back to it.
    EXPECT_EQ(n.portText, "1433");
    EXPECT_EQ(page.fields.port, "1433");

    page.fields.proxy = true;
    page.chkProxyClick();
    EXPECT_TRUE(page.fields.proxyFieldsEnabled);
    page.fields.proxyIp = "10.0.0.1";
    page.fields.proxyPort = "x";
    page.fields.eapType = 2;
    page.cbo802XSecurityChange();
    EXPECT_TRUE(page.fields.eapFieldsEnabled);
    page.fields.eapUserName = "me";
    page.edt802XUserNameExit();
    EXPECT_TRUE(n.proxyEnabled);
    EXPECT_EQ(n.proxy.value(), 0x0A000001U);
    // "x" is no number, so the proxy port becomes 0.
    EXPECT_EQ(n.proxyPort, 0);
    EXPECT_EQ(n.eapType, 2);
    EXPECT_EQ(n.eapUserName, "me");

    page.fields.dhcp = true;
    page.rbDHCPClick();
    EXPECT_TRUE(n.dhcp);
    // Going back to DHCP clears the IP field and disables Clone PC Settings.
    EXPECT_TRUE(page.fields.ip.empty());
    EXPECT_FALSE(page.fields.cloneEnabled);
}

// SSIDs are compared without case against the other entries: adding or renaming to one is refused
// with the name in the message and focus back on SSID, and the entry keeps its name.
TEST_F(WifiPageTest, RenamingToAnotherEntryInAnyCaseIsRefused)
{
    page.atabWiFiShow();
    addByHand("Depot");
    addByHand("Yard");
    addByHand("DEPOT");  // already there in another case: nothing added, and said so
    EXPECT_EQ(page.fields.list, (std::vector<std::string>{"Depot", "Yard"}));
    EXPECT_EQ(texts(), std::vector<std::string>{std::string(kDuplicateSsid) + "DEPOT"});
    box.clear();

    page.fields.ssid = "dePOT";
    page.edtSSIDExit();
    EXPECT_EQ(texts(), std::vector<std::string>{std::string(kDuplicateSsid) + "dePOT"});
    EXPECT_EQ(page.fields.focus, WifiFields::Focus::Ssid);
    EXPECT_EQ(page.current()->ssid, "Yard");

    box.clear();
    page.fields.ssid = "YARD";  // its own name in another case: taken
    page.edtSSIDExit();
    EXPECT_TRUE(box.shown().empty());
    EXPECT_EQ(page.fields.list[1], "YARD");
    EXPECT_EQ(page.current()->ssid, "YARD");
}

// A name of only spaces is refused as blank; addWiFiClick gives true after four adds and false
// after the fifth, showing kMaxNetworks.
TEST_F(WifiPageTest, SixthNetworkAndNamelessNetworksAreNotAdded)
{
    page.atabWiFiShow();
    addByHand("   ");
    EXPECT_TRUE(page.fields.list.empty());
    EXPECT_EQ(texts(), std::vector<std::string>{kBlankSsid});
    box.clear();
    for (const char* name : {"a", "b", "c", "d"}) {
        addByHand(name);
    }
    EXPECT_TRUE(page.addWiFiClick());
    addByHand("e");
    EXPECT_FALSE(page.addWiFiClick());
    EXPECT_EQ(texts(), std::vector<std::string>{kMaxNetworks});
}

// Each delete asks first: No keeps the list, Yes removes the selected entry and the next one
// becomes current, and deleting the last leaves no current network with the fields disabled and
// emptied.
TEST_F(WifiPageTest, DeleteAsksAndTheLastDeleteDisablesTheFields)
{
    page.atabWiFiShow();
    addByHand("a");
    addByHand("b");
    page.fields.selected = 0;
    page.lbWifiClick();
    box.answer(MessageButton::No);
    page.deleteClick();
    EXPECT_EQ(page.fields.list.size(), 2U);
    box.answer(MessageButton::Yes);
    page.deleteClick();
    EXPECT_EQ(page.fields.list, std::vector<std::string>{"b"});
    EXPECT_EQ(page.current()->ssid, "b");
    box.answer(MessageButton::Yes);
    page.deleteClick();
    EXPECT_EQ(texts(), std::vector<std::string>(3, kDeleteQuestion));
    EXPECT_EQ(page.current(), nullptr);
    EXPECT_FALSE(page.fields.networkEnabled);
    EXPECT_FALSE(page.fields.proxyGroupEnabled);
    EXPECT_TRUE(page.fields.ssid.empty());
    EXPECT_TRUE(page.fields.port.empty());

    // Only the two proxy fields follow the box now.
    const WifiFields before = page.fields;
    page.fields.proxy = true;
    page.chkProxyClick();
    EXPECT_TRUE(page.fields.proxyFieldsEnabled);
    EXPECT_FALSE(page.fields.networkEnabled);
    EXPECT_FALSE(page.fields.staticEnabled);
    EXPECT_EQ(page.fields.list, before.list);
    // The proxy box makes no network of its own.
    EXPECT_EQ(page.networks().count(), 0);
}

// A name seen twice is listed once: the Depot row at 80% stays and the one at 30% goes. Signal is
// shown as a percentage, one pause is asked for, and the chosen row is added enabled with port
// 1433.
TEST_F(WifiPageTest, ScanListsEachNameOnceAndAddsTheChosenRow)
{
    page.atabWiFiShow();
    pc.seen = std::vector<AccessPoint>{{"Depot", 80, 1, 0, 0x188}, {"Yard", 40, 0, 0, 0}, {"Depot", 30, 0, 0, 0}};
    chooser.answer = ChosenNetwork{"Depot", "key", 2};
    page.scanWiFiClick();
    ASSERT_EQ(chooser.shown.size(), 1U);
    const auto& rows = chooser.shown[0];
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].ssid, "Depot");
    EXPECT_EQ(rows[0].signal, "80%");
    EXPECT_EQ(rows[0].security, "WPA2");
    EXPECT_EQ(rows[1].security, "Open");
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(page.fields.list, std::vector<std::string>{"Depot"});
    EXPECT_TRUE(page.fields.networkEnabled);
    EXPECT_EQ(page.networks().item(0)->portText, "1433");
}

// With nothing scripted the PC gives no networks or addresses: neither dialog nor box appears, the
// status gets problem(), and the IP field stays empty.
TEST_F(WifiPageTest, WithoutThePcsNetworksScanAndCloneEndQuietly)
{
    page.atabWiFiShow();
    addByHand("a");
    page.fields.dhcp = false;
    page.rbDHCPClick();
    page.scanWiFiClick();
    page.clonePcClick();
    EXPECT_TRUE(chooser.shown.empty());
    EXPECT_TRUE(box.shown().empty());
    EXPECT_EQ(page.fields.status, "NetworkManager is not running.");
    EXPECT_TRUE(page.fields.ip.empty());
}

// The active WiFi device wins even over a wired one with a gateway, and its own DNS is taken even
// when empty; wlan1 is a WiFi device but not active and is passed over. Without it the device with
// the default gateway is used, and with neither nothing is filled.
TEST_F(WifiPageTest, CloneTakesAllFromTheActiveWifiElseTheDefaultRouteDevice)
{
    page.atabWiFiShow();
    addByHand("a");
    page.fields.dhcp = false;
    page.rbDHCPClick();
    // Loopback and a container bridge (no gateway) come first, as
    // NetworkManager may list them; the wired device has the default route.
    const Ipv4Settings lo{"127.0.0.1", "255.0.0.0", "", "", "lo", false, true};
    const Ipv4Settings docker{"172.17.0.1", "255.255.0.0", "", "", "docker0", false, true};
    const Ipv4Settings wired{"192.168.1.37", "255.255.255.0", "192.168.1.53", "192.168.1.1", "eth0", false, true};
    const Ipv4Settings wifiDown{"10.9.0.5", "255.255.255.0", "10.9.0.53", "10.9.0.1", "wlan1", true, false};
    const Ipv4Settings wifi{"10.0.0.27", "255.255.0.0", "", "10.0.0.1", "wlan0", true, true};
    pc.settings = std::vector<Ipv4Settings>{lo, docker, wired, wifiDown, wifi};
    page.clonePcClick();
    EXPECT_EQ(page.fields.ip, "10.0.0.0");
    EXPECT_EQ(page.fields.mask, "255.255.0.0");
    EXPECT_EQ(page.fields.dns, "");  // the WiFi's own, not the wired device's
    EXPECT_EQ(page.fields.gateway, "10.0.0.1");
    EXPECT_EQ(page.fields.status, "Settings taken from wlan0, the active WiFi connection.");
    EXPECT_EQ(page.fields.focus, WifiFields::Focus::IpLastCharacter);
    ASSERT_EQ(texts(), std::vector<std::string>{kChangeLastDigit});
    EXPECT_EQ(box.shown()[0].icon, MessageIcon::Warning);
    // Reaches the network when the fields are committed.
    EXPECT_TRUE(page.updateClick());
    EXPECT_EQ(page.current()->ip.text(), "10.0.0.0");

    pc.settings = std::vector<Ipv4Settings>{lo, docker, wifiDown, wired};
    page.clonePcClick();
    EXPECT_EQ(page.fields.ip, "192.168.1.0");
    EXPECT_EQ(page.fields.dns, "192.168.1.53");
    EXPECT_EQ(page.fields.gateway, "192.168.1.1");
    EXPECT_EQ(page.fields.status, "Settings taken from eth0, the connection with the default gateway.");

    box.clear();
    pc.settings = std::vector<Ipv4Settings>{lo, docker, wifiDown};
    page.clonePcClick();
    EXPECT_EQ(texts(), std::vector<std::string>{kNothingToClone});
    EXPECT_EQ(page.fields.ip, "192.168.1.0");  // kept
}

// A part over 255, a blank part inside an address, or three or five parts are refused: each bad
// field gives an error naming it with spaces removed, moves focus there, and stores nothing, not
// even the valid Server IP.
TEST_F(WifiPageTest, AnAddressThatIsNoAddressIsRefusedNotBent)
{
    page.atabWiFiShow();
    addByHand("a");
    TWifiConfig& n = *page.current();
    page.fields.serverIp = "10.9.8.7";
    EXPECT_TRUE(page.edtWiFiServerIPExit());
    page.fields.dhcp = false;
    page.rbDHCPClick();

    struct Case {
        std::string WifiFields::*field;
        const char* text;
        const char* name;
        WifiFields::Focus focus;
    };
    const Case cases[] = {
        {&WifiFields::serverIp, "300.  1.  1.  1", "Server IP", WifiFields::Focus::ServerIp},
        {&WifiFields::ip, "192.168.  1.256", "IP Address", WifiFields::Focus::Ip},
        {&WifiFields::mask, "255.255.   .  0", "Subnet mask", WifiFields::Focus::Mask},
        {&WifiFields::gateway, "1.2.3", "Default gateway", WifiFields::Focus::Gateway},
        {&WifiFields::dns, "8.8.8.8.8", "DNS", WifiFields::Focus::Dns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.fields.serverIp = "10.1.1.1";
        page.fields.ip = page.fields.mask = page.fields.gateway = page.fields.dns = "   .   .   .   ";
        page.fields.*c.field = c.text;
        box.clear();
        EXPECT_FALSE(page.edtWiFiServerIPExit());
        EXPECT_FALSE(page.updateClick());
        // One message from the Exit handler and one from Update.
        ASSERT_EQ(box.shown().size(), 2U);
        std::string compact = c.text;
        std::erase(compact, ' ');
        EXPECT_EQ(box.shown()[0].text, invalidAddressText(c.name, compact));
        EXPECT_EQ(page.fields.focus, c.focus);
        EXPECT_EQ(n.server.text(), "10.9.8.7");  // nothing stored
    }
    // An empty mask and leading zeros are addresses (or none).
    page.fields.serverIp = "010.001.000.255";
    page.fields.ip = page.fields.mask = page.fields.gateway = page.fields.dns = "   .   .   .   ";
    EXPECT_TRUE(page.updateClick());
    EXPECT_EQ(n.server.value(), 0x0A0100FFU);

    page.fields.proxyIp = "10.0.0.300";
    box.clear();
    // The proxy address is checked when the 802.1X user name field is left.
    EXPECT_FALSE(page.edt802XUserNameExit());
    EXPECT_EQ(box.shown().at(0).text, invalidAddressText("Proxy IP", "10.0.0.300"));
    EXPECT_EQ(page.fields.focus, WifiFields::Focus::ProxyIp);
}

}  // namespace
}  // namespace corax::cardmate::wifi
