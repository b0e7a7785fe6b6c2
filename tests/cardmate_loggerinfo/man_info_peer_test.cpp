// The logger information window's logic over devhub and a real link to the
// simulated logger (LiveSpool relay on loopback, or the simulated USB
// controller where the logger's type matters): what reaches the logger byte
// for byte, what the logger then stores, what the person is told and what
// GPRS.ini keeps.
#include <gtest/gtest.h>

#include <fstream>

#include "devhub_peer.hpp"
#include "logger/devhub_link.hpp"
#include "logger/logger_operations.hpp"
#include "loggerinfo/command_queue.hpp"
#include "loggerinfo/man_info_model.hpp"
#include "service_handlers.hpp"
#include "wire.hpp"

namespace corax::cardmate::loggerinfo {
namespace {

using devhub::testing::Peer;
using devhub::testing::wire;
using ui::MessageIcon;

// Appends tail to the by-value head and returns it, so a frame can be built as a command prefix
// followed by a record, as in concat({0xBC, 0x03}, record).
sim::Bytes concat(sim::Bytes head, std::span<const std::uint8_t> tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Manufacturing record: hardware code 5, 01/06/24, GPRS and WiFi fitted, LAN,
// alternative interface 2, serial "SIMSERIAL1".
sim::Bytes manRecord(std::uint8_t options = 0x48, std::uint8_t code = 5, std::uint8_t alternative = 2)
{
    // Bytes 0 to 6 are hardware code, day, month, year, options, further options and alternative
    // interface, and the serial follows from byte 7; 0x48 sets the 0x40 and 0x08 bits that the
    // records tests use for GPRS and WiFi, and further byte 0x01 checks LAN.
    sim::Bytes record{code, 1, 6, 24, options, 0x01, alternative};
    const std::string serial = "SIMSERIAL1";
    record.insert(record.end(), serial.begin(), serial.end());
    return record;
}

// Each test gets a logger that answers the card-option and GPRS services through ServiceState, and
// a fresh ManInfoModel whose firmware version is read through LoggerOperations over the same link.
class ManInfoOverPeer : public devhub::testing::PeerFixture {
protected:
    std::unique_ptr<sim::ServiceState> services;
    DevhubLoggerLink loggerLink;
    ui::ScriptedMessageBox box;
    // The wait callback returns at once, so any wait LoggerOperations asks for costs no time.
    LoggerOperations operations{loggerLink, box, [](std::chrono::milliseconds) {}};
    DevhubManInfoLink link;
    // Read through linkPort on each use, so a test may change it before a GPRS write and the
    // record then ends with that port.
    std::uint16_t port = 1433;
    std::unique_ptr<ManInfoModel> model;

    sim::SimFx2::Options fx2Options() const override
    {
        // The hardware type comes from the controller without a status after it.
        sim::SimFx2::Options options;
        options.trailingStatus = false;
        return options;
    }

    void addHandlers() override
    {
        // PeerFixture calls this hook to register handlers; the state is kept so tests can set
        // card options and read back what the logger stored.
        services = std::make_unique<sim::ServiceState>(sim::ServiceState::Options{sim::LinkKind::Network, nullptr});
        sim::registerServiceHandlers(*logger, *services);
    }

    void SetUp() override
    {
        PeerFixture::SetUp();
        // Every test starts from hardware code 5 and firmware 1200; tests that need other values
        // set them and call makeModel again.
        logger->setRecord(sim::Record::Manufacturing, manRecord());
        logger->setFirmwareVersion("CRX1_SM_1200");
        model = makeModel();
    }

    std::unique_ptr<ManInfoModel> makeModel()
    {
        ManInfoModel::Options options;
        // The firmware text is read from the logger on each call; "CRX1_SM_1200" is expected to
        // come out as 1200.
        options.firmwareVersion = [this] { return operations.readLoggerFirmwareVersion(); };
        options.linkPort = [this] { return port; };
        options.programDir = dir;
        return std::make_unique<ManInfoModel>(link, box, options);
    }

    void setCardOptions(std::array<std::uint8_t, 4> options)
    {
        // The four card option bytes are the remote format flag, the log time byte, the file size
        // byte and the delete-oldest flag, in the order the user-info write test checks them.
        services->with([&](sim::ServiceData& d) { d.cardOptions = options; });
    }

    std::vector<std::pair<std::string, MessageIcon>> told() const
    {
        std::vector<std::pair<std::string, MessageIcon>> out;
        for (const auto& m : box.shown()) {
            out.emplace_back(m.text, m.icon);
        }
        return out;
    }

    // The requests of one command (the firmware version and type reads of a
    // user-record read left out).
    std::vector<sim::Bytes> commandRequests() const
    {
        std::vector<sim::Bytes> out;
        for (auto& r : requests()) {
            // Requests whose second byte is 0xDC are the reads to drop; requests of one byte or
            // less are dropped as well.
            if (r.size() > 1 && r[1] != 0xDC) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::string gprsIniText() const
    {
        std::ifstream in(dir / kGprsIniName);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

class OverRelay : public ManInfoOverPeer {};
INSTANTIATE_TEST_SUITE_P(Relay, OverRelay, ::testing::Values(Peer::LiveSpool), devhub::testing::peerName);
class OverUsb : public ManInfoOverPeer {};
INSTANTIATE_TEST_SUITE_P(Usb, OverUsb, ::testing::Values(Peer::Usb), devhub::testing::peerName);

TEST_P(OverRelay, ShowReadsTheRecordsAndDecidesThePages)
{
    // Card options 1, 12, 100, 0 should give remote format on, "12 hours", "200 Mbyte" and
    // delete-oldest off; the GPRS.ini server address carries mask blanks that the view drops.
    logger->setRecord(sim::Record::User, userRecord("Delivery van 7"));
    setCardOptions({1, 12, 100, 0});
    std::ofstream(dir / kGprsIniName) << "[UserSettings]\nAPN=internet\nUser=u\nPass=p\nServerIP=10.  0.  0.  1\n"
                                         "GPRSlocation=1\n";
    model->show();

    const auto& view = model->view();
    EXPECT_EQ(model->firmwareVersion(), 1200);
    EXPECT_EQ(view.man.hardwareVersion, "5.9");
    EXPECT_EQ(view.man.day + "/" + view.man.month + "/" + view.man.year, "01/06/24");
    EXPECT_EQ(view.man.serial, "SIMSERIAL1");
    EXPECT_TRUE(view.man.gprs && view.man.wifi && view.man.lan);
    EXPECT_EQ(view.man.alternative, AltInterface::WiFiGprsDevice);
    EXPECT_TRUE(view.gprsPageVisible && view.wifiPageVisible && view.wifiPanelEnabled);
    EXPECT_TRUE(view.gprsDeviceVisible && view.wifiDeviceVisible && view.wifiGprsDeviceVisible);
    EXPECT_FALSE(view.bluetoothDeviceVisible);

    EXPECT_EQ(view.userName, "Delivery van 7");
    EXPECT_TRUE(view.remoteFormat);
    EXPECT_FALSE(view.deleteOldest);
    ASSERT_EQ(view.logTimes.size(), 7U) << "no type over the relay: hours only";
    EXPECT_EQ(view.logTimes[static_cast<std::size_t>(view.logTimeIndex)], "12 hours");
    EXPECT_EQ(fileSizeEntries()[static_cast<std::size_t>(view.fileSizeIndex)], "200 Mbyte");
    EXPECT_EQ(view.gprs, (GprsIniValues{"internet", "u", "p", "10.0.0.1", 1}))
        << "an older file's mask blanks are not shown";
    EXPECT_TRUE(box.shown().empty());

    // The reads as they reached the logger: the buffers' zeros are the requests.
    const auto sent = commandRequests();
    ASSERT_EQ(sent.size(), 3U);
    // The order is the 17-byte manufacturing read, then the 25-byte user record read, then the
    // card option read with its five zero bytes.
    EXPECT_EQ(sent[0], wire(true, concat({0xBC, 0x02}, sim::Bytes(17, 0))));
    EXPECT_EQ(sent[1], wire(true, concat({0xBC, 0x04}, sim::Bytes(25, 0))));
    EXPECT_EQ(sent[2], wire(true, {0xB0, 0x87, 0, 0, 0, 0, 0}));
}

TEST_P(OverRelay, PagesFollowTheFittedHardware)
{
    struct Case {
        std::uint8_t options;
        bool gprsPage, wifiPage;
    };
    // Each case remakes the model so show reads the new record; 0x80 alone hides both pages, while
    // 0x08 alone shows the GPRS page as well as the WiFi page.
    const std::vector<Case> cases{{0x80, false, false}, {0x40, true, false}, {0x08, true, true}, {0xC8, true, true}};
    for (const auto& c : cases) {
        logger->setRecord(sim::Record::Manufacturing, manRecord(c.options, 2, 1));
        model = makeModel();
        model->show();
        const auto& view = model->view();
        SCOPED_TRACE(int(c.options));
        EXPECT_EQ(view.gprsPageVisible, c.gprsPage);
        EXPECT_EQ(view.wifiPageVisible, c.wifiPage);
        EXPECT_EQ(view.wifiPanelEnabled, c.wifiPage);
        EXPECT_EQ(view.man.hardwareVersion, "") << "code 2 leaves the field empty";
    }
    // Alternative interface 1 with WiFi and Bluetooth fitted.
    EXPECT_EQ(model->view().man.alternative, AltInterface::BluetoothDevice);
    EXPECT_TRUE(model->view().bluetoothDeviceVisible);
}

TEST_P(OverRelay, UpdateUserInfoWritesCardOptionsThenTheUserRecord)
{
    auto& view = model->view();
    view.userName = "Van 12";
    view.remoteFormat = true;
    // The index is found by entry text, not by position, so it follows wherever "30 minutes" sits
    // in the list.
    view.logTimeIndex = findEntry(view.logTimes, "30 minutes");
    view.fileSizeIndex = 2;
    view.deleteOldest = true;
    model->run(kUpdateUserInfo);

    const auto record = userRecord("Van 12");
    const auto sent = commandRequests();
    ASSERT_GE(sent.size(), 2U);
    // The write frame carries a 1 where the read carries 0, then remote format 1, log time 230 for
    // "30 minutes", file size 100 for index 2 and delete-oldest 1.
    EXPECT_EQ(sent[0], wire(true, {0xB0, 0x87, 1, 1, 230, 100, 1}));
    // Card options go first and the user record second, zero-filled by userRecord.
    EXPECT_EQ(sent[1], wire(true, concat({0xBC, 0x03}, record)));
    EXPECT_EQ(services->snapshot().cardOptions, (std::array<std::uint8_t, 4>{1, 230, 100, 1}));
    EXPECT_EQ(logger->record(sim::Record::User), sim::Bytes(record.begin(), record.end()));
    EXPECT_EQ(told(), (std::vector<std::pair<std::string, MessageIcon>>{
                          {"Writing User Info completed !", MessageIcon::Information}}));
    // Read again: the name comes back; the minute value finds no hour entry.
    EXPECT_EQ(view.userName, "Van 12");
    // After the write the model reads again; over the relay the list is hours only, 230 matches no
    // entry, and the fallback index 3 of the cut list is "10 hours".
    EXPECT_EQ(view.logTimes[static_cast<std::size_t>(view.logTimeIndex)], "10 hours");
}

TEST_P(OverRelay, WritesThatFailAreReported)
{
    // noConnection makes every request fail, so both writes report errors.
    auto behaviour = logger->behaviour();
    behaviour.noConnection = true;
    logger->setBehaviour(behaviour);
    auto& view = model->view();
    view.userName = "kept";
    view.man.day = "1";
    view.man.month = "2";
    view.man.year = "3";
    view.man.serial = "typed";
    model->run(kUpdateUserInfo);
    model->run(kUpdateManInfo);
    // A lowercase name matches no command, so it sends nothing and shows no message, which is why
    // only two messages are expected.
    model->run("update user info");  // names are exact
    EXPECT_EQ(told(), (std::vector<std::pair<std::string, MessageIcon>>{
                          {"Writing User Info failed !", MessageIcon::Error},
                          {"Writing Manufacturing Info failed !", MessageIcon::Error}}));
    // A failed write does not read back, so the typed values stay in the view.
    EXPECT_EQ(view.userName, "kept");
    EXPECT_EQ(view.man.serial, "typed");
}

TEST_P(OverRelay, UpdateManInfoWritesTheRecordAndReadsItAgain)
{
    auto& view = model->view();
    view.man.day = "7";
    view.man.month = "12";
    view.man.year = "26";
    view.man.serial = "NEWSERIAL9";
    view.man.lan = false;
    view.man.alternative = AltInterface::WiFiDevice;
    model->run(kUpdateManInfo);

    // Bytes 0 and 4 are written as zero, LAN off leaves byte 5 at 0, and WiFiDevice is written as
    // 1 in byte 6.
    const sim::Bytes written{0, 7, 12, 26, 0, 0, 1, 'N', 'E', 'W', 'S', 'E', 'R', 'I', 'A', 'L', '9'};
    const auto sent = commandRequests();
    // The write is followed by one read of the manufacturing record and nothing else.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], wire(true, concat({0xBC, 0x01}, written)));
    EXPECT_EQ(told(), (std::vector<std::pair<std::string, MessageIcon>>{
                          {"Writing Manufacturing Info completed !", MessageIcon::Information}}));
    EXPECT_EQ(view.man.serial, "NEWSERIAL9") << "cleared, then read back";
    EXPECT_EQ(view.man.day + view.man.month + view.man.year, "071226");
    EXPECT_EQ(view.man.hardwareVersion, "5.9") << "the logger keeps its hardware code";
    EXPECT_EQ(view.man.alternative, AltInterface::WiFiDevice);

    logger->clearReceived();
    view.man.year = "2x";
    // "2x" fails while the write record is built, so the throw comes before any request;
    // clearReceived emptied the list just before.
    EXPECT_THROW(model->run(kUpdateManInfo), ConversionError);
    EXPECT_TRUE(requests().empty());
}

TEST_P(OverRelay, UpdateGprsInfoChecksTheFieldsFirst)
{
    auto& gprs = model->view().gprs;
    // An empty APN is checked first; then a server address of mask blanks only and one with an
    // octet of 256 both fail the address check; then a 32-character APN, one over the 31 the APN
    // slot holds, is refused once the other checks pass.
    gprs = GprsIniValues{"", "", "", "10.0.0.1", 0};
    model->run(kUpdateGprsInfo);
    gprs.apn = "internet";
    for (const char* bad : {"   .   .   .   ", "192.168.1.256"}) {
        gprs.serverIp = bad;
        model->run(kUpdateGprsInfo);
    }
    gprs.serverIp = "10.0.0.1";
    gprs.apn = std::string(32, 'a');
    model->run(kUpdateGprsInfo);
    ASSERT_EQ(told().size(), 4U);
    EXPECT_EQ(told()[0], std::make_pair(std::string("Please fill the APN field."), MessageIcon::Information));
    EXPECT_EQ(told()[1], std::make_pair(std::string("Invalid Server IP Address."), MessageIcon::Information));
    EXPECT_EQ(told()[2], told()[1]);
    EXPECT_EQ(told()[3].first, "The APN is too long for the logger's GPRS settings.");
    // None of the refused updates sends a request or creates GPRS.ini.
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / kGprsIniName));
}

TEST_P(OverRelay, UpdateGprsInfoSendsTheRecordAndKeepsWhatWasAccepted)
{
    // The file starts with only a preset section, to show that the save adds UserSettings and
    // keeps Acme.
    std::ofstream(dir / kGprsIniName) << "[Acme]\nAPN=acme\n";
    port = 2001;
    auto& gprs = model->view().gprs;
    // 31 characters is the longest APN that fits, and the server address carries mask blanks as
    // the field shows them.
    gprs = GprsIniValues{std::string(31, 'a'), "user", "secret", "192.168.  1.  5", 1};
    model->run(kUpdateGprsInfo);

    // The expected record is built from the address without blanks and from the port 2001 set
    // above.
    const auto record = gprsRecord(GprsSettings{gprs.apn, "user", "secret", "192.168.1.5"}, 2001);
    EXPECT_EQ(record[39], '"');
    EXPECT_EQ(std::string(record.begin() + 96, record.begin() + 114), "\"192.168.1.5\",2001");
    const auto sent = commandRequests();
    ASSERT_EQ(sent.size(), 2U);
    // Location index 1 sends 4 twice; location index 0 sends 5 twice further down.
    EXPECT_EQ(sent[0], wire(true, {0xB0, 0x86, 4, 4})) << "the second location";
    EXPECT_EQ(sent[1], wire(true, concat({0xB0, 0x96}, record)));
    EXPECT_EQ(services->snapshot().gprsSettings, sim::Bytes(record.begin(), record.end()));
    EXPECT_EQ(services->snapshot().gprsLocation, 4);
    EXPECT_EQ(told(), (std::vector<std::pair<std::string, MessageIcon>>{
                          {"Updating GPRS Settings completed !", MessageIcon::Information}}));
    box.clear();
    GprsIni ini(dir / kGprsIniName);
    EXPECT_EQ(ini.load(kUserSettingsSection), gprs) << "the server address as the field shows it";
    EXPECT_EQ(ini.presetNames(), std::vector<std::string>{"Acme"});

    // Refused: told, and the previous "UserSettings" stay.
    const std::string before = gprsIniText();
    // With refusal on, the GPRS write fails; GPRS.ini is written only after an accepted update, so
    // its text must match the copy taken before.
    services->with([](sim::ServiceData& d) { d.refuseGprsSettings = true; });
    gprs.apn = "other";
    gprs.location = 0;
    logger->clearReceived();
    model->run(kUpdateGprsInfo);
    EXPECT_EQ(commandRequests().front(), wire(true, {0xB0, 0x86, 5, 5}));
    EXPECT_EQ(told(), (std::vector<std::pair<std::string, MessageIcon>>{
                          {"Updating GPRS Settings failed !", MessageIcon::Error}}));
    EXPECT_EQ(gprsIniText(), before);
}

TEST_P(OverRelay, PresetsFillTheFieldsWithoutSending)
{
    std::ofstream(dir / kGprsIniName) << "[UserSettings]\nAPN=internet\n[Acme]\nAPN=acme\nUser=a\nPass=b\n"
                                         "ServerIP=1.2.3.4\nGPRSlocation=1\n[Odd]\nGPRSlocation=9\n";
    // Sections other than UserSettings are listed, in file order.
    EXPECT_EQ(model->presetNames(), (std::vector<std::string>{"Acme", "Odd"}));
    model->loadPreset("Acme");
    EXPECT_EQ(model->view().gprs, (GprsIniValues{"acme", "a", "b", "1.2.3.4", 1}));
    model->loadPreset("Odd");
    EXPECT_EQ(model->view().gprs.location, 0) << "a location outside the list selects the first";
    EXPECT_TRUE(requests().empty());
}

// A timer the test ticks by hand.
class HandTimer final : public WindowTimer {
public:
    bool running = false;
    void start() override { running = true; }
    void stop() override { running = false; }
    bool active() const override { return running; }
    // The interval is ignored; the test drives ticks by calling the queue directly.
    void setInterval(std::chrono::milliseconds) override {}
};

TEST_P(OverRelay, TwoClicksBeforeTheQueueTimerTicksWriteOnce)
{
    HandTimer queueTimer;
    HandTimer commandTimer;
    // The button and busy hooks are left empty; only the run hook reaches the model.
    CommandQueue queue(queueTimer, commandTimer, {nullptr, [this](const std::string& c) { model->run(c); }, nullptr});
    model->view().userName = "once";
    queue.click(UpdateButton::UserInfo, kUpdateUserInfo);
    // The second click comes before queueTimerTick, so the first pending command stays and only
    // one user record write follows.
    queue.click(UpdateButton::UserInfo, kUpdateUserInfo);
    queue.queueTimerTick();
    queue.commandTimerTick();
    EXPECT_FALSE(commandTimer.running);
    const auto sent = requests();
    const auto userWrites = std::count_if(
        sent.begin(), sent.end(), [](const sim::Bytes& r) { return r.size() > 2 && r[1] == 0xBC && r[2] == 0x03; });
    EXPECT_EQ(userWrites, 1);
    // The user record is 25 bytes: the four name bytes and 21 zeros.
    EXPECT_EQ(logger->record(sim::Record::User), concat({'o', 'n', 'c', 'e'}, sim::Bytes(21, 0)));
}

TEST_P(OverUsb, MinuteEntriesOnlyForTypes130And131FromFirmware1027)
{
    struct Case {
        std::uint8_t type;
        const char* firmware;
        bool minutes;
    };
    // 0x82 and 0x83 are types 130 and 131; 1026 is one below the first firmware that keeps
    // minutes, and type 0x80 never keeps them.
    const std::vector<Case> cases{{0x82, "CRX1_SM_1027", true},
                                  {0x83, "CRX1_SM_1100", true},
                                  {0x82, "CRX1_SM_1026", false},
                                  {0x80, "CRX1_SM_1100", false}};
    // Byte 205 selects "5 minutes" while minute entries stay; without them no entry matches, and
    // index 3 of the cut list, "10 hours", is taken.
    setCardOptions({0, 205, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware + std::string(" type ") + std::to_string(c.type));
        // The type is read over USB from the simulated controller, so it is set per case before
        // the model is made.
        services->with([&](sim::ServiceData& d) { d.hardwareType = c.type; });
        logger->setFirmwareVersion(c.firmware);
        model = makeModel();
        model->show();
        const auto& view = model->view();
        EXPECT_EQ(view.logTimes.size(), c.minutes ? 9U : 7U);
        EXPECT_EQ(view.logTimes[static_cast<std::size_t>(view.logTimeIndex)], c.minutes ? "5 minutes" : "10 hours");
        EXPECT_EQ(fileSizeEntries()[static_cast<std::size_t>(view.fileSizeIndex)], "500 Mbyte") << "size byte 0";
        // Read again in the same window: the list is cut once, never grows back.
        model->readUserInfo();
        EXPECT_EQ(view.logTimes.size(), c.minutes ? 9U : 7U);
    }
}

}  // namespace
}  // namespace corax::cardmate::loggerinfo
