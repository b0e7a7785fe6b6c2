// Every record, settings and control export over a real link, checked on the
// wire from the simulated logger's side: the frames it received (length
// byte with or without the normal-request mark, body, sum) and the reply
// time-out the export set.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <optional>

#include "devhub_peer.hpp"
#include "service_handlers.hpp"
#include "services/records.hpp"
#include "wire.hpp"

namespace corax::devhub::testing {
namespace {

// Runs every test in this file twice, once per peer, with the simulated services registered on the
// peer fixture's logger before the tests start talking to it.
class ServicesOverPeer : public PeerFixture {
protected:
    // The service answers the simulated logger gives; tests change them through with() and read
    // them back through snapshot().
    std::unique_ptr<sim::ServiceState> services;

    // Picks the simulated link layout from the test parameter so the service replies match the
    // peer: USB layout for Peer::Usb, network layout for the live spool. The null second option
    // means no control unit is attached.
    void addHandlers() override
    {
        services = std::make_unique<sim::ServiceState>(
            sim::ServiceState::Options{GetParam() == Peer::Usb ? sim::LinkKind::Usb : sim::LinkKind::Network, nullptr});
        sim::registerServiceHandlers(*logger, *services);
    }
};

// Each TEST_P below, other than those on the USB-only suites, runs once over the live spool and
// once over USB; peerName gives each instance a readable suffix.
INSTANTIATE_TEST_SUITE_P(Peers, ServicesOverPeer, ::testing::Values(Peer::LiveSpool, Peer::Usb), peerName);

// A time-out the exports that leave it alone find still set.
constexpr std::uint16_t kPreviousTimeout = 1234;

// One export call with what it must return, the frames the logger must receive in order, and the
// reply time-out the call must leave behind.
struct Row {
    const char* name;
    std::function<std::uint8_t()> call;
    std::uint8_t result;
    std::vector<sim::Bytes> frames;
    std::optional<std::uint16_t> timeout;  // nullopt: left as it was
};

TEST_P(ServicesOverPeer, RequestsOnTheWire)
{
    // Each buffer gets distinct ascending contents (m17 starts at 0x10, u25 at 0x30, a8 at 0x50
    // and so on). A body that is shifted, cut short or taken from the wrong array therefore fails
    // the frame comparison.
    std::vector<std::uint8_t> m17(17), u25(25), a8(8), s7(7), g120(120);
    std::iota(m17.begin(), m17.end(), 0x10);
    std::iota(u25.begin(), u25.end(), 0x30);
    std::iota(a8.begin(), a8.end(), 0x50);
    std::iota(s7.begin(), s7.end(), 0x60);
    std::iota(g120.begin(), g120.end(), 0x01);
    // GetReadManufactoringInfo is given size 0, yet its row expects 17 zero bytes from this buffer
    // in the body.
    std::array<std::uint8_t, 17> readBuffer{};
    // The values 5 to 8 show up in the mode 1 frame B0 87 01 05 06 07 08, so the write is seen to
    // carry the caller's variables.
    std::uint8_t b1 = 5, b2 = 6, b3 = 7, b4 = 8;
    std::array<std::uint8_t, 30> text{};
    std::int32_t status = 0;
    std::uint32_t a = 0, b = 0;
    std::uint8_t count = 0, x = 0, y = 0;
    std::array<std::uint8_t, 64> buses{};
    // Sent unchanged after D8, so the frame body is D8 01 00 00 00 00 00 00 00.
    std::array<std::uint8_t, 8> clock{1, 0, 0, 0, 0, 0, 0, 0};
    const std::array<std::uint8_t, 4> id{'A', 'B', 'C', 'D'};
    // Shared by the vehicle-identifier and StartStopLogging rows, which all write their reply into
    // it.
    auto record = std::make_unique<DiagReplyRecord>();
    std::array<std::uint8_t, 8> vehicle{};
    std::array<std::uint8_t, 1025> wifiWrite{};
    wifiWrite[0] = 8;  // bytes 1..6 are sent
    for (std::uint8_t i = 1; i <= 6; ++i) {
        wifiWrite[i] = static_cast<std::uint8_t>(0xB0 + i);
    }
    // With byte 0 = 5, bytes 1..3 (BC 22 02) are sent, and the wire frame is 04 BC 22 02: four
    // bytes counting the length byte, with 02 in the sum's place.
    std::array<std::uint8_t, 1024> wifiRead{5, 0xBC, 0x22, 0x02};
    const std::array<std::uint8_t, 2> folder{'A', 'B'};

    // Prepends the command bytes to a payload. For example, with({0xBC, 0x01}, m17) gives a
    // 19-byte body of BC 01 followed by 0x10..0x20.
    const auto with = [](std::initializer_list<std::uint8_t> head, const std::vector<std::uint8_t>& tail) {
        sim::Bytes body(head);
        body.insert(body.end(), tail.begin(), tail.end());
        return body;
    };
    // clang-format off
    const std::vector<Row> rows{
        {"GetWriteManufactoringInfo", [&] { return GetWriteManufactoringInfo(m17.data(), 16); }, 1,
         {wire(true, with({0xBC, 0x01}, m17))}, 5000},
        {"GetReadManufactoringInfo", [&] { return GetReadManufactoringInfo(readBuffer.data(), 0); }, 1,
         {wire(true, with({0xBC, 0x02}, std::vector<std::uint8_t>(17, 0)))}, 5000},
        {"GetWriteUserInfo", [&] { return GetWriteUserInfo(u25.data(), 24); }, 1, {wire(true, with({0xBC, 0x03}, u25))}, 5000},
        {"GetResetApplInfo", [&] { return GetResetApplInfo(a8.data(), 7); }, 1, {wire(true, with({0xBC, 0x05}, a8))}, 1000},
        {"GetReadApplInfo", [&] { return GetReadApplInfo(a8.data(), 8); }, 1, {wire(true, with({0xBC, 0x06}, a8))}, 1000},
        {"GetResetSysInfo", [&] { return GetResetSysInfo(s7.data(), 6); }, 1, {wire(true, with({0xBC, 0x07}, s7))}, 5000},
        {"ReadWriteReformatEnableStatus", [&] { return ReadWriteReformatEnableStatus(1, &b1, &b2, &b3, &b4); }, 1,
         {wire(true, {0xB0, 0x87, 0x01, 5, 6, 7, 8})}, 2000},
        {"GetReadFirmwareVersion", [&] { return GetReadFirmwareVersion(text.data(), 30); }, 1, {wire(true, {0xDC, 0x00})}, 5000},
        {"SendRequestSysInfo", [&] { return SendRequestSysInfo(0x07, &status); }, 1, {wire(false, {0x9C, 0x07})}, 1000},
        {"GetOVSInfo", [&] { return GetOVSInfo(&a, &b); }, 1, {wire(true, {0xB0, 0x99})}, 5000},
        {"HXUGetLoggerFreeBuses", [&] { return HXUGetLoggerFreeBuses(&count, buses.data(), 64); }, 1,
         {wire(true, {0x68, 0x01})}, 1000},
        {"VantorGetCoraxUsage", [&] { return VantorGetCoraxUsage(&x, &y); }, 1,
         {wire(true, {0xDC, 0x00}), wire(true, {0x38, 0x01})}, 2000},
        {"CoraxSleepEnable", [] { return CoraxSleepEnable(); }, 1, {{0x03, 0x10, 0x10}}, 5000},
        {"IsCoraxLogging", [] { return IsCoraxLogging(); }, 0, {wire(true, {0xB0, 0x85})}, 5000},
        {"GetCardEraseStatus", [] { return GetCardEraseStatus(); }, 1, {{0x03, 0x7C, 0x7C}}, 5000},
        {"GetRequestEraseVehicle(1)", [] { return GetRequestEraseVehicle(1); }, 1, {{0x03, 0x50, 0x50}}, 2000},
        {"GetRequestEraseVehicle(0)", [] { return GetRequestEraseVehicle(0); }, 1, {{0x03, 0x80, 0x80}}, std::nullopt},
        {"SendReadWriteDateTime", [&] { return SendReadWriteDateTime(clock.data()); }, 1,
         {wire(true, {0xD8, 1, 0, 0, 0, 0, 0, 0, 0})}, 5000},
        {"SendSetVehicleId", [&] { return SendSetVehicleId(3, 4, id.data()); }, 1,
         {wire(false, {0xA8, 0x03, 'A', 'B', 'C', 'D'})}, 5000},
        {"SendSetVehicleId count 0", [&] { return SendSetVehicleId(3, 0, id.data()); }, 1, {wire(false, {0xA8, 0x03})}, 5000},
        // 49 02 01 + 17 characters: three stored frames, fetched in one read.
        {"SendRequestVehicleId", [&] { return SendRequestVehicleId(0x02, record.get()); }, 1,
         {wire(false, {0xA4, 0x02}), wire(false, {0x88, 0x03})}, 2000},
        {"SendGetCoraxVehID", [&] { return SendGetCoraxVehID(vehicle.data(), 8); }, 1, {{0x05, 0xC0, 0x00, 0x00, 0xC0}}, 5000},
        {"SendClearActiveVehicle", [] { return SendClearActiveVehicle(); }, 1, {{0x03, 0x9C, 0x9C}}, 5000},
        {"SendRequestClearCoraxCfg", [] { return SendRequestClearCoraxCfg(); }, 1, {wire(true, {0xB0, 0x80})}, 5000},
        {"SendStartDataLogging", [] { return SendStartDataLogging(7); }, 1, {wire(false, {0xAC, 0x07})}, 10000},
        {"StartStopLogging(0)", [&] { return StartStopLogging(0, 0x1234, record.get()); }, 1, {wire(false, {0xAC, 0x00, 0x34})}, 5000},
        {"StartStopLogging(1)", [&] { return StartStopLogging(1, 0x1234, record.get()); }, 1, {wire(false, {0xAC, 0x01, 0x34})}, 5000},
        {"StartStopLogging(2)", [&] { return StartStopLogging(2, 0x1234, record.get()); }, 1, {wire(false, {0xAC, 0x02, 0x34})}, 30000},
        {"StartStopLogging(3)", [&] { return StartStopLogging(3, 0x1234, record.get()); }, 1, {wire(true, {0xAC, 0x03, 0x34})}, 5000},
        {"StartStopLogging(4)", [&] { return StartStopLogging(4, 0x1234, record.get()); }, 1, {wire(true, {0xAC, 0x04, 0x34})}, 5000},
        {"StartStopLogging(5)", [&] { return StartStopLogging(5, 0x1234, record.get()); }, 1,
         {wire(true, {0xAC, 0x05, 0x12, 0x34})}, 5000},
        {"StartStopLogging(6)", [&] { return StartStopLogging(6, 0x1234, record.get()); }, 1, {wire(true, {0xAC, 0x06, 0x34})}, 60000},
        {"StartStopLogging(7)", [&] { return StartStopLogging(7, 0x1234, record.get()); }, 1, {wire(false, {0xAC, 0x07, 0x34})}, 5000},
        {"SendCoraxGPRSLocation", [] { return SendCoraxGPRSLocation(9); }, 1, {wire(true, {0xB0, 0x86, 9, 9})}, 5000},
        {"SendCoraxGPRSSettings", [&] { return SendCoraxGPRSSettings(g120.data()); }, 1, {wire(true, with({0xB0, 0x96}, g120))}, 5000},
        // The caller's bytes 1..N-2 are the whole body, its own last byte in the sum's place.
        {"SendWiFiSettings", [&] { return SendWiFiSettings(wifiWrite.data(), 1024); }, 1,
         {{0x07, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}}, std::nullopt},
        {"GetWiFiSettings", [&] { return GetWiFiSettings(wifiRead.data(), 1024); }, 1, {{0x04, 0xBC, 0x22, 0x02}}, std::nullopt},
        {"CalibrateAccel", [] { return CalibrateAccel(); }, 1, {{0x04, 0x41, 0x01, 0x42}}, 1000},
        {"ResetAccel", [] { return ResetAccel(); }, 1, {wire(true, {0xDC, 0x00}), wire(true, {0x41, 0x02})}, 1000},
        {"SendRequestStartSequence", [] { return SendRequestStartSequence(1, 0x01020304, 0x0A0B0C0D); }, 1,
         {wire(true, {0x90, 0x01, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D})}, 5000},
        {"SendRequestEndSequence", [] { return SendRequestEndSequence(7); }, 1, {wire(true, {0x84, 0x01})}, 5000},
        {"SendRequestFormatStatus", [&] { return SendRequestFormatStatus(&a, &b); }, 1, {{0x03, 0x70, 0x70}}, 2000},
        {"SendRequestFormatSD", [] { return SendRequestFormatSD(); }, 0, {wire(true, {0xB0, 0x70})}, 5000},
        {"SendRequestFolderExist", [&] { return SendRequestFolderExist(folder.data(), 0, 2); }, 0,
         {wire(true, {0xB0, 0x60, 0x02, 'A', 'B'})}, 5000},
        {"GetReadSysInfo", [&] { return GetReadSysInfo(s7.data(), 7); }, 1, {wire(true, with({0xBC, 0x08}, s7))}, 5000},
    };
    // clang-format on
    for (const auto& row : rows) {
        // Names the failing row in every expectation message, because one test checks all of the
        // rows.
        SCOPED_TRACE(row.name);
        // Without this, requests() would also hold the frames of earlier rows.
        logger->clearReceived();
        // Sets the sentinel before each call, so a row with nullopt (for example
        // GetRequestEraseVehicle(0)) proves the export did not write the time-out, and other rows
        // prove they wrote their own value.
        engine().ReplyTimeout = kPreviousTimeout;
        EXPECT_EQ(row.call(), row.result);
        // Compares whole frames in order. For example, VantorGetCoraxUsage must send the firmware
        // query DC 00 before 38 01.
        EXPECT_EQ(requests(), row.frames);
        EXPECT_EQ(engine().ReplyTimeout, row.timeout.value_or(kPreviousTimeout));
    }
}

TEST_P(ServicesOverPeer, VehicleIdentifierDownloadFillsTheRecord)
{
    auto record = std::make_unique<DiagReplyRecord>();
    // A value no reply produces, so the later check for 0 shows the download overwrote the reply
    // code.
    record->replyCode = 99;
    ASSERT_TRUE(SendRequestVehicleId(0x02, record.get()));
    EXPECT_EQ(record->replyCode, 0);
    // The message without its service byte: code, 01, the 17 characters.
    const std::string vin = services->snapshot().vehicleVin;
    // The expected length is three more than the identifier; a 17-character identifier gives 20.
    EXPECT_EQ(record->length, static_cast<std::int32_t>(3 + vin.size()));
    EXPECT_EQ(record->payload[0], 0x02);
    EXPECT_EQ(record->payload[1], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->payload + 2), vin.size()), vin);
    EXPECT_EQ(GetMessageSize(), 36);  // three frames of 12 bytes

    // A vehicle that tells nothing: refused, no frames read, the last download stays.
    services->with([](sim::ServiceData& d) { d.vehicleVin.clear(); });
    logger->clearReceived();
    EXPECT_FALSE(SendRequestVehicleId(0x02, record.get()));
    // 0x31 is the reply code the refusal leaves in the record.
    EXPECT_EQ(record->replyCode, 0x31);
    // Only the A4 02 request goes out; the 88 03 fetch that the successful download sends is
    // skipped.
    EXPECT_EQ(requests().size(), 1u);
    // The record keeps the length from the first download.
    EXPECT_EQ(record->length, static_cast<std::int32_t>(3 + vin.size()));
}

TEST_P(ServicesOverPeer, AdcAsksTheHardwareTypeFromUsb)
{
    // Channel 3's reading is set so that BE EF can be found in the buffer; byte 0 of the buffer
    // below selects channel 3.
    services->with([](sim::ServiceData& d) { d.adc[3] = 0xBEEF; });
    // The 0xEE filler lets the final comparison show that every one of the 14 bytes was rewritten,
    // including those after the data.
    std::array<std::uint8_t, 14> buffer{3,    0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // The ADC export must not touch the time-out, so the sentinel must survive the call.
    engine().ReplyTimeout = kPreviousTimeout;
    ASSERT_TRUE(GetADCCmmd(buffer.data(), 14));
    // On both peers the ADC request is marked sub 04 with the channel number.
    std::vector<sim::Bytes> expected{wire(true, {0x40, 0x04, 0x03})};
    // Over USB, the controller's raw hardware-type frame 04 94 98 CC comes before the ADC request.
    if (GetParam() == Peer::Usb) {
        // usbbridge's hardware-type request goes through the same controller.
        expected.insert(expected.begin(), sim::Bytes{0x04, 0x94, 0x98, 0xCC});
    }
    EXPECT_EQ(requests(), expected);
    EXPECT_EQ(engine().ReplyTimeout, kPreviousTimeout);
    // Byte 0: the reply's count (length, echo, 13 data bytes, sum); then R[1] ...
    const std::array<std::uint8_t, 14> filled{16, 0x40, 0x00, 0x03, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0};
    // The buffer holds 16 (the reply's byte count), then 40 00 03 from the reply, then BE EF, then
    // zeros up to byte 13.
    EXPECT_EQ(buffer, filled);
}

}  // namespace
}  // namespace corax::devhub::testing

namespace corax::devhub::testing {
namespace {

// What only a USB link has: usbbridge's hardware type and the pipe itself.
using ServicesOverUsb = ServicesOverPeer;
// Reuses the peer fixture with only the USB parameter, so tests written against ServicesOverUsb
// never run over the live spool.
INSTANTIATE_TEST_SUITE_P(Usb, ServicesOverUsb, ::testing::Values(Peer::Usb), peerName);

// The hardware type comes from the USB controller itself, which sends no
// status reply after it (a trailing status would be read by the next query).
class ControllerQueries : public ServicesOverUsb {
protected:
    // The simulated controller is set to send nothing after its hardware-type answer.
    sim::SimFx2::Options fx2Options() const override
    {
        sim::SimFx2::Options options;
        options.trailingStatus = false;
        return options;
    }
};
INSTANTIATE_TEST_SUITE_P(Usb, ControllerQueries, ::testing::Values(Peer::Usb), peerName);

// For each hardware type, the query returns that type, logs exactly two lines naming the model,
// and leaves no exchange open.
TEST_P(ControllerQueries, HardwareTypeIsLoggedWithTheModel)
{
    // Several types share a model: 0x70 and 0x71 both log "Corax 2", while 0x82 and 0x83 log
    // different ARM models.
    const std::vector<std::pair<std::uint8_t, std::string>> models{
        {0x70, "Corax 2"}, {0x71, "Corax 2"}, {0x80, "ARM 2"}, {0x81, "ARM 2"}, {0x82, "ARM 3"}, {0x83, "ARM 4"}};
    for (const auto& [type, model] : models) {
        // Captures type by value in the lambda because a structured binding cannot be captured
        // directly.
        services->with([type = type](sim::ServiceData& d) { d.hardwareType = type; });
        // Cleared each round so the two expected lines are the only ones present.
        engine().events().clear();
        EXPECT_EQ(HXUGetCoraxType(), type);
        EXPECT_EQ(engine().events().lines(),
                  (std::vector<std::string>{"Get Corax HW Type", "Connected Corax is " + model}));
        // A query that left the exchange busy would block the next round's query.
        EXPECT_FALSE(engine().ExchangeBusy());
    }
    // Every frame sent to the controller now gets an empty list of answer blocks, so the query
    // receives nothing.
    fx2->setIntercept([](std::span<const std::uint8_t>) {
        return std::optional<std::vector<sim::Bytes>>(std::vector<sim::Bytes>{});
    });
    engine().events().clear();
    // With no answer, the query returns 0 and logs "Response timeout" after its request line.
    EXPECT_EQ(HXUGetCoraxType(), 0);
    EXPECT_EQ(engine().events().lines(), (std::vector<std::string>{"Get Corax HW Type", "Response timeout"}));
}

TEST_P(ServicesOverUsb, AdcOfAType2LoggerUsesSub02WithoutTheMark)
{
    // Hardware type 0x70 sends the ADC request in a different form from the default path used in
    // the earlier ADC test.
    services->with([](sim::ServiceData& d) {
        d.hardwareType = 0x70;
        d.adc[5] = 0x1234;
    });
    // Byte 0 selects channel 5, whose reading is set to 0x1234 above.
    std::array<std::uint8_t, 14> buffer{5};
    ASSERT_TRUE(GetADCCmmd(buffer.data(), 14));
    // The hardware-type frame comes first, then 40 02 05 without the normal-request mark, instead
    // of the marked 40 04 request.
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{{0x04, 0x94, 0x98, 0xCC}, wire(false, {0x40, 0x02, 0x05})}));
    // From R[2] on for this type.
    const std::array<std::uint8_t, 14> filled{16, 0x00, 0x05, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The reading 12 34 follows the channel number at bytes 2 and 3, one place earlier than in the
    // marked sub 04 layout.
    EXPECT_EQ(buffer, filled);
}

TEST_P(ServicesOverUsb, HardwareReportFillsTheMemo)
{
    // Every text the memo takes is collected through setOnChange, so the order of texts can be
    // checked, not just the last one.
    auto& memo = engine().hardwareSettingsMemo();
    std::vector<std::string> shown;
    memo.setOnChange([&](const std::string& text) { shown.push_back(text); });
    ASSERT_TRUE(services::hardwareReport(engine()));
    const std::string report = services->snapshot().hardwareReport;
    // The progress text is shown before the request and is then replaced by the simulated report.
    EXPECT_EQ(shown, (std::vector<std::string>{"Corax response in progress. . .", report}));
    // The firmware is read first, then the raw report request 04 49 05 4E is sent without the
    // mark.
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{wire(true, {0xDC, 0x00}), {0x04, 0x49, 0x05, 0x4E}}));
    // The report request is written to the event list like the other frames.
    EXPECT_GE(countPrefix(engine().events().lines(), "Tx : 04 49 05 4E"), 1);
    // The next exchange is not disturbed by what the report left on the pipe.
    std::array<std::uint8_t, 30> text{};
    // A firmware read right after the report must get its own reply, not bytes the report left
    // behind.
    ASSERT_TRUE(GetReadFirmwareVersion(text.data(), 30));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), logger->firmwareVersion());

    // Just below the required version, the report is refused and the memo explains the limit.
    logger->setFirmwareVersion("CORAX_L1045");
    EXPECT_FALSE(services::hardwareReport(engine()));
    EXPECT_EQ(memo.text(), "This feature is supported by ARM Coraxes only after firmware version L1046.");

    // With one endpoint the USB link counts as not connected: the memo shows the hint, asks for
    // focus, and no frame is sent.
    fx2->setEndpoints(1);
    logger->clearReceived();
    EXPECT_FALSE(services::hardwareReport(engine()));
    EXPECT_EQ(memo.text(), "Corax is not connected.\r\nCheck USB connections and F5 to refresh Diagnostics info.");
    EXPECT_TRUE(memo.takeFocusRequest());
    EXPECT_TRUE(requests().empty());
}

// The hardware report (up to 4096 bytes) is longer than one USB packet at
// either bus speed: it reaches the memo whole, and nothing of it is left on
// the pipe for the next exchange.
class HardwareReportOverUsb : public ServicesOverPeer {
protected:
    // Builds a report just over 3000 bytes (lines of about 37 bytes, stopping at the first length
    // of 3000 or more), below the 4096-byte limit. It then checks that the memo holds it byte for
    // byte and that the following firmware read still works.
    void expectWholeReport()
    {
        std::string report;
        for (int line = 0; report.size() < 3000; ++line)
            report += "Channel " + std::to_string(line) + ": bus load 17 %, errors 0\r\n";
        services->with([&](sim::ServiceData& d) { d.hardwareReport = report; });
        ASSERT_TRUE(services::hardwareReport(engine()));
        EXPECT_EQ(engine().hardwareSettingsMemo().text(), report);
        std::array<std::uint8_t, 30> text{};
        ASSERT_TRUE(GetReadFirmwareVersion(text.data(), 30));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), logger->firmwareVersion());
    }
};
INSTANTIATE_TEST_SUITE_P(Usb, HardwareReportOverUsb, ::testing::Values(Peer::Usb), peerName);

// Same check with the simulated controller at full speed, where the report spans more USB packets
// than at the default speed.
class HardwareReportAtFullSpeed : public HardwareReportOverUsb {
protected:
    sim::SimFx2::Options fx2Options() const override
    {
        sim::SimFx2::Options options;
        options.speed = usb::Speed::Full;
        return options;
    }
};
INSTANTIATE_TEST_SUITE_P(Usb, HardwareReportAtFullSpeed, ::testing::Values(Peer::Usb), peerName);

// Runs at the controller's default speed.
TEST_P(HardwareReportOverUsb, LongReportArrivesWhole) { expectWholeReport(); }

TEST_P(HardwareReportAtFullSpeed, LongReportArrivesWhole) { expectWholeReport(); }

}  // namespace
}  // namespace corax::devhub::testing
