// Open, close and interface binding through the exports, with the settings
// file and the transports under the test's control.
#include <gtest/gtest.h>

#include "device_fixture.hpp"
#include "unprivileged.hpp"

namespace corax::devhub::testing {
namespace {

using Device = DeviceFixture;

// Without a Communication key the engine falls back to USB, and opening asks the USB transport for
// its pipes exactly once.
TEST_F(Device, FileWithoutCommunicationOpensOnUsb)
{
    writeSettings("[Settings]\nSerial Number=ABC\n");
    EXPECT_TRUE(open());
    EXPECT_EQ(engine().InterfaceCode, kInterfaceUsb);
    // The pipe query is counted, so a second query during open would fail this check.
    EXPECT_EQ(transports->count("GetPipes"), 1);
}

// With no settings file at all, open still succeeds and chooses USB, the same as a file that lacks
// the Communication key.
TEST_F(Device, MissingFileOpensOnUsb)
{
    EXPECT_TRUE(open());
    EXPECT_EQ(engine().InterfaceCode, kInterfaceUsb);
}

// With pipes set to zero, open depends on SetInterface. The open succeeds when SetInterface gives
// its normal result and fails when it returns -1.
TEST_F(Device, UsbWithoutPipesOpensWhenTheDeviceCanBeSetUp)
{
    transports->pipes = 0;
    EXPECT_TRUE(open());
    EXPECT_EQ(transports->count("SetInterface"), 1);
    // The device is closed between the two opens, so the second open builds a new engine and
    // repeats the USB setup with the failing SetInterface result.
    HXUCloseDevice();
    transports->setInterfaceResult = -1;
    EXPECT_FALSE(open());
}

// Bluetooth only sets the interface code on open. The transports record no call at all, so any
// connect or pipe query here would show up in calls().
TEST_F(Device, BluetoothOpensWithCode8WithoutTouchingATransport)
{
    writeSettings("[Settings]\nCommunication=Bluetooth\n");
    EXPECT_TRUE(open());
    EXPECT_EQ(engine().InterfaceCode, kInterfaceBluetooth);
    EXPECT_TRUE(transports->calls().empty());
}

// LiveSpool and GPRS are chosen on open without joining. Neither open produces a call starting
// with TCPConnect or a ShowConnectedCoraxes call.
TEST_F(Device, LiveSpoolAndGprsOpenWithoutConnecting)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\n");
    EXPECT_TRUE(open());
    EXPECT_EQ(engine().InterfaceCode, kInterfaceLiveSpool);
    HXUCloseDevice();
    writeSettings("[Settings]\nCommunication=GPRS\n");
    EXPECT_TRUE(open());
    EXPECT_EQ(engine().InterfaceCode, kInterfaceGprs);
    for (const auto& call : transports->calls()) {
        // rfind with position 0 only tests whether the call starts with "TCPConnect", whatever
        // arguments follow it.
        EXPECT_EQ(call.rfind("TCPConnect", 0), std::string::npos) << call;
        EXPECT_NE(call, "ShowConnectedCoraxes");
    }
}

// The interface name is matched exactly, so "usb" in lower case is rejected like the unknown
// names. Each name gives a failed open, interface code kInterfaceNone, and a link check that
// reports 255.
TEST_F(Device, UnknownInterfaceNameGives255AndFalse)
{
    for (const char* name : {"Serial", "Corax", "usb"}) {
        writeSettings(std::string("[Settings]\nCommunication=") + name + "\n");
        EXPECT_FALSE(open()) << name;
        EXPECT_EQ(engine().InterfaceCode, kInterfaceNone) << name;
        // The code starts at 0, so the check proves SendCheckInterface writes 255 itself.
        std::uint8_t code = 0;
        EXPECT_FALSE(SendCheckInterface(&code));
        EXPECT_EQ(code, 255);
        // Closing after each name lets the next name be read by a fresh engine.
        HXUCloseDevice();
    }
    // No name in the list reaches any transport.
    EXPECT_TRUE(transports->calls().empty());
}

// After close the form pointer is null again. The next open reads the rewritten file and starts
// with CloseRequested false, so neither the close request nor the old interface carries over.
TEST_F(Device, OpenAfterCloseCreatesAFreshEngineAndReadsTheFileAgain)
{
    writeSettings("[Settings]\nCommunication=Bluetooth\n");
    ASSERT_TRUE(open());
    EXPECT_NE(GetFormPointer(), nullptr);
    // The close request is set just before close, so the fresh engine can be seen not to inherit
    // it.
    engine().closeRequest();
    HXUCloseDevice();
    EXPECT_EQ(GetFormPointer(), nullptr);
    writeSettings("[Settings]\nCommunication=USB\n");
    ASSERT_TRUE(open());
    EXPECT_EQ(engine().InterfaceCode, kInterfaceUsb);
    EXPECT_FALSE(engine().CloseRequested);
}

// Close on LiveSpool ends with TCPDisconnect as the last transport call. It writes the settings
// back and keeps keys devhub does not use, such as Other.
TEST_F(Device, CloseWritesTheSettingsAndDisconnectsLiveSpool)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                  "TCP/IP port=4000\nUse Proxy=No\nOther=kept\n");
    ASSERT_TRUE(open());
    EXPECT_TRUE(HXUCloseDevice());
    EXPECT_EQ(transports->calls().back(), "TCPDisconnect");
    const std::string text = readSettings();
    EXPECT_NE(text.find("Communication=LiveSpool"), std::string::npos) << text;
    EXPECT_NE(text.find("Serial Number=CORAX-T"), std::string::npos) << text;
    EXPECT_NE(text.find("Other=kept"), std::string::npos) << text;
    EXPECT_TRUE(HXUCloseDevice());  // without an engine: still true
}

// Close writes back only what devhub changed, into the file as it is then.
TEST_F(Device, AKeyAnotherProgramChangedSurvivesClose)
{
    // This is the file as read at open. The rewrite below stands for another program changing the
    // server while devhub holds the engine.
    writeSettings("[Settings]\nCommunication=Bluetooth\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=10.0.0.1\n");
    ASSERT_TRUE(open());
    // Meanwhile another program points the settings at another relay.
    writeSettings("[Settings]\nCommunication=Bluetooth\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=10.0.0.2\n");
    HXUCloseDevice();
    EXPECT_NE(readSettings().find("TCP/IP server=10.0.0.2"), std::string::npos) << readSettings();

    // With a change of devhub's own (the settings page's logger name).
    ASSERT_TRUE(open());
    writeSettings("[Settings]\nCommunication=Bluetooth\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=10.0.0.3\n");
    CommSettings fields = engine().settings();
    fields.communication = "Bluetooth";
    fields.serialNumber = "CORAX-NEW";
    // Only the serial number differs from what was read, so close merges that one key into the
    // file as it stands then, keeping 10.0.0.3.
    engine().setSettingsFields(fields);
    HXUCloseDevice();
    const std::string text = readSettings();
    EXPECT_NE(text.find("TCP/IP server=10.0.0.3"), std::string::npos) << text;
    EXPECT_NE(text.find("Serial Number=CORAX-NEW"), std::string::npos) << text;
    // A successful save shows no status text; the failed-save case below expects the text only
    // when the write fails.
    EXPECT_TRUE(HostCapture::shownTexts().empty());
}

// A save that cannot be written reports one status text naming the settings path and leaves the
// file byte for byte as it was.
TEST_F(Device, AFailedSaveIsReportedThroughTheStatusPath)
{
    writeSettings("[Settings]\nCommunication=Bluetooth\nSerial Number=CORAX-T\n");
    const std::string original = readSettings();
    // Run through asUnprivilegedUser with the folder, so that the read-only mode set below is what
    // decides whether the save can write.
    corax::testing::asUnprivilegedUser(dir, [&] {
        ASSERT_TRUE(open());
        CommSettings fields = engine().settings();
        fields.communication = "Bluetooth";
        fields.serialNumber = "CORAX-NEW";
        engine().setSettingsFields(fields);
        // Mode 0500 removes write permission from the folder. It is set after the engine is open
        // and its fields changed, so only the save at close meets it.
        ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);  // the folder is read-only
        HXUCloseDevice();
        ::chmod(dir.c_str(), 0700);
        // The whole list must equal this one text, so a second report or a changed wording fails.
        EXPECT_EQ(HostCapture::shownTexts(),
                  std::vector<std::string>{"The communication settings could not be saved to " +
                                           (dir / "mastp.ini").string() + "."});
        EXPECT_EQ(readSettings(), original);
    });
}

// A logger calling in on socket 14 under GPRS is disconnected by its socket number when the device
// is closed.
TEST_F(Device, CloseOnGprsDisconnectsTheLoggerSocket)
{
    writeSettings("[Settings]\nCommunication=GPRS\n");
    ASSERT_TRUE(open());
    ASSERT_TRUE(ChangeInterface());
    // gprsHandler returns the callback the engine gave the transport. Calling it stands for a
    // logger calling in with that socket and name.
    transports->gprsHandler()(14, "CORAX-GPRS-LOGGER");
    HXUCloseDevice();
    const auto calls = transports->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GPRSDisconnect 14"), calls.end());
}

// When the join is refused, ChangeInterface fails after its pause, yet the interface stays
// LiveSpool. The connection is dropped, and the no-connection flag makes the next exchange fail
// without sending anything.
TEST_F(Device, ChangeInterfaceToLiveSpoolWithARefusedJoin)
{
    writeSettings("[Settings]\nCommunication=USB\n");
    ASSERT_TRUE(open());
    writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=NOBODY\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                  "TCP/IP port=4000\nProxy server=10.0.0.1\nProxy port=8080\nUse Proxy=No\n");
    transports->connectResult = false;
    transports->requireTcpConnection = true;
    // The clock skips pauses instead of sleeping, so the pause is measured as skipped time rather
    // than waited out.
    const auto skippedBefore = clock->skippedMs();
    EXPECT_FALSE(ChangeInterface());
    EXPECT_GE(clock->skippedMs() - skippedBefore, 1000);  // the one-second pause
    EXPECT_EQ(engine().InterfaceCode, kInterfaceLiveSpool);
    // With Use Proxy=No the proxy server and port are passed as an empty text and 0, which gives
    // the two spaces before the final 0 in the expected call.
    const auto calls = transports->calls();
    // The proxy is passed only when "Use Proxy" is ticked.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "TCPConnect NOBODY 4000 127.0.0.1  0"), calls.end());
    EXPECT_EQ(calls.back(), "TCPDisconnect");
    EXPECT_TRUE(linkFlags().noConnection);
    // Exchanges end with "No connection".
    EXPECT_FALSE(engine().sendAndWait(std::vector<std::uint8_t>{0x74, 0x01}, 1000, true));
    EXPECT_TRUE(contains(engine().events().lines(), "No connection"));
    // The logger core received nothing, so the failed exchange was refused before any write.
    EXPECT_TRUE(core.received().empty());
}

// With Use Proxy=Yes the proxy is passed along. The port text "0080" arrives as the number 80, so
// its leading zeros are dropped.
TEST_F(Device, ChangeInterfaceToLiveSpoolJoinsThroughTheProxyWhenTicked)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                  "TCP/IP port=4000\nProxy server=10.0.0.1\nProxy port=0080\nUse Proxy=Yes\n");
    ASSERT_TRUE(open());
    EXPECT_TRUE(ChangeInterface());
    EXPECT_TRUE(engine().liveSpoolConnected());
    const auto calls = transports->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "TCPConnect CORAX-T 4000 127.0.0.1 10.0.0.1 80"), calls.end());
}

// Each case pairs a settings file with the single status text expected, or with nullptr when the
// failure must show no text.
struct MissingSetting {
    const char* file;
    const char* text;
};

class LiveSpoolSettingsMissing : public DeviceFixture, public ::testing::WithParamInterface<MissingSetting> {};

// The cases in order are: no serial number; a serial number but no server, which expects the same
// serial number text; proxy ticked with a server but no proxy port; and no TCP/IP port, which
// fails silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSpoolSettingsMissing,
    ::testing::Values(
        MissingSetting{"[Settings]\nCommunication=LiveSpool\n[GPRS]\nTCP/IP server=127.0.0.1\nTCP/IP port=4000\n",
                       "Corax Serial Number is not selected."},
        MissingSetting{"[Settings]\nCommunication=LiveSpool\nSerial Number=A\n[GPRS]\nTCP/IP port=4000\n",
                       "Corax Serial Number is not selected."},
        MissingSetting{"[Settings]\nCommunication=LiveSpool\nSerial Number=A\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                       "TCP/IP port=4000\nUse Proxy=Yes\nProxy server=10.0.0.1\n",
                       "If you are not using Direct connection you have to add Proxy settings ."},
        MissingSetting{"[Settings]\nCommunication=LiveSpool\nSerial Number=A\n[GPRS]\nTCP/IP server=127.0.0.1\n",
                       nullptr}));

// Open runs before the file is written, so the engine starts on USB, and it is ChangeInterface
// that reads the LiveSpool file and refuses it.
TEST_P(LiveSpoolSettingsMissing, ChangeInterfaceFailsWithoutConnecting)
{
    ASSERT_TRUE(open());
    writeSettings(GetParam().file);
    EXPECT_FALSE(ChangeInterface());
    if (GetParam().text != nullptr) {
        EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{GetParam().text});
    } else {
        EXPECT_TRUE(HostCapture::shownTexts().empty());
    }
    // None of the cases may reach TCPConnect.
    for (const auto& call : transports->calls()) {
        EXPECT_EQ(call.rfind("TCPConnect", 0), std::string::npos) << call;
    }
}

// The link check's reconnect applies the same checks as choosing the interface.
TEST_P(LiveSpoolSettingsMissing, LinkCheckDoesNotConnectEither)
{
    // Here the file is in place before open, so the engine starts on LiveSpool and the check's
    // reconnect meets the incomplete settings. The code still reports LiveSpool, and no online
    // line is logged.
    writeSettings(GetParam().file);
    ASSERT_TRUE(open());
    std::uint8_t code = 0;
    EXPECT_FALSE(SendCheckConnections(&code));
    EXPECT_EQ(code, kInterfaceLiveSpool);
    for (const auto& call : transports->calls()) {
        EXPECT_EQ(call.rfind("TCPConnect", 0), std::string::npos) << call;
    }
    EXPECT_FALSE(contains(engine().events().lines(), "The Corax is OnLine."));
}

// Choosing Bluetooth after open fails and shows the unsupported device text, leading spaces
// included, as the only status text.
TEST_F(Device, ChangeInterfaceToBluetoothIsAnUnsupportedDevice)
{
    ASSERT_TRUE(open());
    writeSettings("[Settings]\nCommunication=Bluetooth\n");
    EXPECT_FALSE(ChangeInterface());
    EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{"   Unsupported Device!"});
}

// The first check only connects and returns false. The second sends a ping, 03 40 40, that the
// logger answers; it returns true and leaves LinkCheckMode off.
TEST_F(Device, LiveSpoolLinkCheckConnectsFirstThenProbesWithAPing)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                  "TCP/IP port=4000\n");
    ASSERT_TRUE(open());
    std::uint8_t code = 0;
    EXPECT_FALSE(SendCheckConnections(&code));  // connects; this pass reports false
    EXPECT_EQ(code, kInterfaceLiveSpool);
    EXPECT_TRUE(contains(engine().events().lines(), "The Corax is OnLine."));
    // Connecting sends nothing to the logger; the ping comes only with the next check.
    EXPECT_TRUE(core.received().empty());
    EXPECT_TRUE(SendCheckConnections(&code));  // the ping is answered
    ASSERT_EQ(core.received().size(), 1u);
    // The ping frame is its length 3 followed by 0x40 twice, the shape isPing in the engine
    // fixture matches.
    EXPECT_EQ(core.received()[0].bytes, (sim::Bytes{0x03, 0x40, 0x40}));
    EXPECT_TRUE(contains(engine().events().lines(), "Vantor checks the Corax"));
    EXPECT_FALSE(engine().LinkCheckMode);

    // A logger that does not answer: the check fails and the next one connects again.
    sim::Behaviour silent;
    silent.silent = true;
    core.setBehaviour(silent);
    // The unanswered ping fails the check and marks the link as having no connection.
    EXPECT_FALSE(SendCheckConnections(&code));
    EXPECT_TRUE(linkFlags().noConnection);
    // The next check connects again, the old connection dropped first.
    const std::size_t before = transports->calls().size();
    EXPECT_FALSE(SendCheckConnections(&code));
    const auto calls = transports->calls();
    const auto connect = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                                      [](const std::string& call) { return call.rfind("TCPConnect", 0) == 0; });
    ASSERT_NE(connect, calls.end());
    // A TCPDisconnect must appear between the mark and the new TCPConnect, so the old connection
    // is dropped before the new one is made.
    EXPECT_NE(std::find(calls.begin() + static_cast<std::ptrdiff_t>(before), connect, "TCPDisconnect"), connect);
}

// A link check made from the keep-alive while an exchange runs returns 1 at once and opens no new
// connection.
TEST_F(Device, LiveSpoolLinkCheckDuringAnExchangeAnswersAtOnce)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                  "TCP/IP port=4000\n");
    ASSERT_TRUE(open());
    ASSERT_TRUE(ChangeInterface());
    // The calls so far include the connect made by ChangeInterface; only later calls are counted.
    const int connects = static_cast<int>(transports->calls().size());
    std::uint8_t nestedResult = 0;
    // The keep-alive runs while the exchange waits, so the check made inside it is nested in the
    // exchange.
    HostCapture::onKeepAlive = [&](std::uint8_t*) {
        std::uint8_t code = 0;
        nestedResult = SendCheckInterface(&code);
    };
    // The reply 05 74 00 01 75 is a data reply: length 5, echo 0x74, the data 00 01, and the sum
    // 0x74+0x00+0x01 = 0x75.
    core.registerHandler(0x74, [](std::span<const std::uint8_t>) { return sim::Bytes{0x05, 0x74, 0x00, 0x01, 0x75}; });
    EXPECT_TRUE(engine().sendAndWait(std::vector<std::uint8_t>{0x74, 0x01}, 1000, true));
    EXPECT_EQ(nestedResult, 1);
    int tcpConnects = 0;
    const auto calls = transports->calls();
    for (std::size_t i = static_cast<std::size_t>(connects); i < calls.size(); ++i) {
        tcpConnects += calls[i].rfind("TCPConnect", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(tcpConnects, 0);
}

// SendCheckInterface on USB gives false for a null code pointer or a running debug trace. With no
// pipes and the trace off it succeeds. A refused SetInterface with the trace on fails and leaves
// the trace on. With reprogramming active it succeeds, though the pipes and SetInterface still
// fail.
TEST_F(Device, UsbLinkCheckWithoutPipesClearsTheDebugTrace)
{
    ASSERT_TRUE(open());
    engine().DebugMode = true;
    EXPECT_FALSE(SendCheckInterface(nullptr));
    std::uint8_t code = 0;
    EXPECT_FALSE(SendCheckInterface(&code));  // debug trace on: false
    engine().DebugMode = false;
    transports->pipes = 0;
    EXPECT_TRUE(SendCheckInterface(&code));
    engine().DebugMode = true;
    transports->pipes = 0;
    transports->setInterfaceResult = -1;
    EXPECT_FALSE(SendCheckInterface(&code));
    EXPECT_TRUE(engine().DebugMode);  // refused before the pipes were asked
    engine().ReprogrammingActive = true;
    engine().DebugMode = false;
    EXPECT_TRUE(SendCheckInterface(&code));
}

// Each GPRS connection report becomes a status text. Code 0 adds a dot to the dialling text, code
// 1 grows the connecting text, and codes 3, 4 and 5 each show one message.
TEST_F(Device, GprsConnectionReportsBecomeStatusTexts)
{
    writeSettings("[Settings]\nCommunication=GPRS\n[GPRS]\nCorax GSM number=0123\n");
    ASSERT_TRUE(open());
    ASSERT_TRUE(ChangeInterface());
    const auto report = transports->gprsHandler();
    ASSERT_TRUE(report);
    report(0, "");
    report(0, "");
    report(1, "");
    report(1, "");
    report(1, "");
    report(3, "");
    report(4, "");
    report(5, "");
    EXPECT_EQ(HostCapture::updatedTexts(),
              (std::vector<std::string>{"Dialling 0123 .)", "Dialling 0123 . .)", "Connecting ->", "Connecting  ->",
                                        "Connecting  - ->"}));
    // The first text comes from open, as the message box case below shows; the other three follow
    // codes 3, 4 and 5 in order.
    EXPECT_EQ(HostCapture::shownTexts(),
              (std::vector<std::string>{
                  "Dialup modem is not selected.Refresh modems or use ordinary phone to call the Corax.",
                  "No DIALTONE.", "Please use ordinary phone to call the Corax.", "Connection failed."}));
    std::uint8_t code = 0;
    EXPECT_FALSE(SendCheckInterface(&code));  // nobody called in yet
    // A logger calling in on socket 17 sets the engine's socket and logger name, after which the
    // link check succeeds and reports GPRS.
    report(17, "CORAX-GPRS-0001 hello");
    EXPECT_EQ(engine().gprsSocket(), 17);
    // From the greeting "CORAX-GPRS-0001 hello" the expected name is "CORAX-GPRS-".
    EXPECT_EQ(engine().gprsLoggerName(), "CORAX-GPRS-");
    EXPECT_TRUE(SendCheckInterface(&code));
    EXPECT_EQ(code, kInterfaceGprs);
}

// Each code 0 report lengthens the dialling text until it reaches 256 characters. The 251st report
// starts again from "Dialling 9 .)".
TEST_F(Device, DialProgressRestartsAfter250)
{
    writeSettings("[Settings]\nCommunication=GPRS\n[GPRS]\nCorax GSM number=9\n");
    ASSERT_TRUE(open());
    ASSERT_TRUE(ChangeInterface());
    const auto report = transports->gprsHandler();
    for (int i = 0; i < 251; ++i) {
        report(0, "");
    }
    const auto updated = HostCapture::updatedTexts();
    // There is one update per report, 251 in all.
    ASSERT_EQ(updated.size(), 251u);
    EXPECT_EQ(updated[249].size(), 256u);  // the edit procedure's limit
    EXPECT_EQ(updated[248].size(), 256u);
    EXPECT_EQ(updated[250], "Dialling 9 .)");
}

// After a logger calls in on socket 21, the exchange writes through that socket, recorded as
// "GPRSWrite 21".
TEST_F(Device, GprsExchangeRunsOnTheSocketOfTheLoggerThatCalledIn)
{
    writeSettings("[Settings]\nCommunication=GPRS\n");
    ASSERT_TRUE(open());
    ASSERT_TRUE(ChangeInterface());
    transports->gprsHandler()(21, "CORAX-T");
    core.registerHandler(0x74, [](std::span<const std::uint8_t>) { return sim::Bytes{0x05, 0x74, 0x00, 0x01, 0x75}; });
    EXPECT_TRUE(engine().sendAndWait(std::vector<std::uint8_t>{0x74, 0x01}, 1000, true));
    const auto calls = transports->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GPRSWrite 21"), calls.end());
}

// Opening on GPRS shows the missing modem warning exactly once, with no other status text.
TEST_F(Device, MessageBoxRegistrationWarnsOnceAboutTheMissingModem)
{
    writeSettings("[Settings]\nCommunication=GPRS\n");
    ASSERT_TRUE(open());
    EXPECT_EQ(HostCapture::shownTexts(),
              std::vector<std::string>{
                  "Dialup modem is not selected.Refresh modems or use ordinary phone to call the Corax."});
}

// Live data needs a callback: nullptr is refused, while a real one shows the transfer text and
// starts live data once on the TCP transport. Stopping succeeds and stops the transport even when
// the logger stays silent.
TEST_F(Device, LiveDataStartsAndStopsOnTheActiveTransport)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-T\n[GPRS]\nTCP/IP server=127.0.0.1\n"
                  "TCP/IP port=4000\n");
    ASSERT_TRUE(open());
    ASSERT_TRUE(ChangeInterface());
    const LiveDataCallback callback = [](std::int32_t, const std::uint8_t*) {};
    EXPECT_FALSE(HxuReceivesCallBackToVantor(nullptr));
    EXPECT_TRUE(HxuReceivesCallBackToVantor(callback));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "Live data transferred:"));
    EXPECT_EQ(transports->count("TCP_Start_Live_Data"), 1);
    // The logger does not answer B0 98: live data stop all the same.
    sim::Behaviour silent;
    silent.silent = true;
    core.setBehaviour(silent);
    EXPECT_TRUE(StopLiveData());
    EXPECT_EQ(transports->count("TCP_Stop_Live_Data"), 1);
    ASSERT_FALSE(core.received().empty());
    // The stop frame is length 4, then B0 98, then the sum 0xB0+0x98 = 0x148 kept to one byte as
    // 0x48.
    EXPECT_EQ(core.received()[0].bytes, (sim::Bytes{0x04, 0xB0, 0x98, 0x48}));
}

TEST_F(Device, DebugTraceOverUsb)
{
    ASSERT_TRUE(open());
    // The handler answers by the request's third byte: 0x04 gets an empty hint, 0x02 gets the text
    // abcd, and anything else gets a bare echo.
    core.registerHandler(0x49, [](std::span<const std::uint8_t> request) {
        if (request[2] == 0x04) {
            return sim::Bytes{0x05, 0x49, 0x04, 0x00, 0x4D};  // a hint with no text
        }
        if (request[2] == 0x02) {
            return sim::Bytes{0x09, 0x49, 0x02, 0x00, 'a', 'b', 'c', 'd', 0x00};
        }
        return sim::Bytes{0x04, 0x49, request[2], 0x00};
    });
    // CoraxDebug_USBStop is expected to turn DebugMode on and leave the 0x49 reply in ReplyBuffer.
    EXPECT_TRUE(CoraxDebug_USBStop());
    EXPECT_TRUE(engine().DebugMode);
    EXPECT_EQ(engine().ReplyBuffer[1], 0x49);

    // With the trace on, normal requests are refused without writing.
    const auto writesBefore = transports->written().size();
    EXPECT_FALSE(engine().sendAndWait(std::vector<std::uint8_t>{0xBC, 0x08}, 5000, true));
    EXPECT_EQ(transports->written().size(), writesBefore);

    std::int32_t count = -1;
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_TRUE(CoraxDebug_Hint(0x07, &count, buffer.data(), static_cast<std::int32_t>(buffer.size())));
    EXPECT_EQ(count, 0);
    // The frame written for hint 0x07 is length 6, then 49 04 00 07, then the sum
    // 0x49+0x04+0x00+0x07 = 0x54.
    EXPECT_EQ(transports->written().back(), (sim::Bytes{0x06, 0x49, 0x04, 0x00, 0x07, 0x54}));
    EXPECT_TRUE(CoraxDebug_Status(0x01, &count, buffer.data(), static_cast<std::int32_t>(buffer.size())));
    // The count is the text length, four characters, without the zero byte after abcd.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "abcd");
    EXPECT_EQ(transports->written().back(), (sim::Bytes{0x06, 0x49, 0x02, 0x00, 0x01, 0x4C}));
    // A small buffer gets only what fits.
    std::array<std::uint8_t, 2> small{};
    EXPECT_TRUE(CoraxDebug_Status(0x01, &count, small.data(), static_cast<std::int32_t>(small.size())));
    // Only two bytes fit, so count is 2 and the rest of the text is dropped.
    EXPECT_EQ(count, 2);
    // A null count pointer makes the call fail.
    EXPECT_FALSE(CoraxDebug_Status(0x01, nullptr, small.data(), 2));

    EXPECT_TRUE(CoraxDebug_USBStart());
    EXPECT_FALSE(engine().DebugMode);
    // The start frame is 04 49 03 with the sum 0x49+0x03 = 0x4C, and it turns DebugMode off.
    EXPECT_EQ(transports->written().back(), (sim::Bytes{0x04, 0x49, 0x03, 0x4C}));
}

// A failed write makes the hint fail at once: count, set to 5 beforehand, is reset to 0 and no USB
// read follows.
TEST_F(Device, DebugTraceFailedWriteGivesFalseWithoutARead)
{
    ASSERT_TRUE(open());
    transports->failWrites = true;
    std::int32_t count = 5;
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_FALSE(CoraxDebug_Hint(1, &count, buffer.data(), 8));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(CoraxDebug_USBStop());
    EXPECT_EQ(transports->count("USBRead"), 0);
}

// On LiveSpool every debug export fails and nothing is written to the transport.
TEST_F(Device, DebugTraceOnOtherInterfacesWritesNothing)
{
    writeSettings("[Settings]\nCommunication=LiveSpool\n");
    ASSERT_TRUE(open());
    std::int32_t count = 0;
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_FALSE(CoraxDebug_USBStop());
    EXPECT_FALSE(CoraxDebug_USBStart());
    EXPECT_FALSE(CoraxDebug_Hint(1, &count, buffer.data(), 8));
    EXPECT_FALSE(CoraxDebug_Status(1, &count, buffer.data(), 8));
    EXPECT_TRUE(transports->written().empty());
}

// These checks cover the small exports on an open USB device. The speed reported is 2, a null
// speed pointer fails, OpenSettings returns false though it records the page, and
// VantorCloseRequest sets CloseRequested.
TEST_F(Device, HousekeepingExports)
{
    ASSERT_TRUE(open());
    std::int32_t speed = 0;
    EXPECT_TRUE(SendCheckUSBSpeed(&speed));
    EXPECT_EQ(speed, 2);
    EXPECT_FALSE(SendCheckUSBSpeed(nullptr));
    EXPECT_TRUE(CloseComms());
    EXPECT_TRUE(StopWaitPings());
    EXPECT_TRUE(SetVantorMessageBox(reinterpret_cast<void*>(0x1234)));
    SendNewInterfaceMessage(77);
    EXPECT_EQ(engine().newInterfaceMessage(), 77);
    EXPECT_EQ(GetMessageSize(), 0);
    EXPECT_FALSE(OpenSettings(1));
    EXPECT_EQ(engine().settingsPage(), 1);
    EXPECT_TRUE(VantorCloseRequest());
    EXPECT_TRUE(engine().CloseRequested);
    ClearRxBuffer();
}

// Before any open there is no engine. Most exports return false and leave their outputs untouched,
// as code keeps its 9. The edit box procedure, the message box and HXUCloseDevice still return
// true, and no transport call is made.
TEST_F(Device, EveryExportWithoutAnEngineFailsWithoutTouchingALink)
{
    std::uint8_t code = 9;
    std::int32_t value = 0;
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(GetFormPointer(), nullptr);
    EXPECT_FALSE(ChangeInterface());
    EXPECT_FALSE(SendCheckInterface(&code));
    EXPECT_FALSE(SendCheckConnections(&code));
    EXPECT_EQ(code, 9);
    EXPECT_FALSE(SendCheckUSBSpeed(&value));
    EXPECT_FALSE(OpenComms());
    EXPECT_FALSE(CloseComms());
    EXPECT_FALSE(SetVantorMessageBoxProcedure(&HostCapture::show));
    EXPECT_TRUE(SetVantorEditMessageBoxProcedure(&HostCapture::update));
    EXPECT_TRUE(SetVantorMessageBox(nullptr));
    SetVantorKeepAlive(&HostCapture::keepAlive);
    EXPECT_FALSE(HxuReceivesCallBackToVantor([](std::int32_t, const std::uint8_t*) {}));
    EXPECT_FALSE(StopLiveData());
    EXPECT_FALSE(VantorCloseRequest());
    EXPECT_FALSE(StopWaitPings());
    EXPECT_EQ(GetMessageSize(), 0);
    SendNewInterfaceMessage(1);
    ClearRxBuffer();
    EXPECT_FALSE(CoraxDebug_USBStop());
    EXPECT_FALSE(CoraxDebug_USBStart());
    EXPECT_FALSE(CoraxDebug_Hint(1, &value, buffer.data(), 8));
    EXPECT_FALSE(CoraxDebug_Status(1, &value, buffer.data(), 8));
    EXPECT_FALSE(OpenSettings(0));
    EXPECT_TRUE(HXUCloseDevice());
    EXPECT_TRUE(transports->calls().empty());
}

}  // namespace
}  // namespace corax::devhub::testing
