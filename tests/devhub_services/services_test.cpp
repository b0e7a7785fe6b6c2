// Reply handling of the record, settings and control exports, in process:
// the library tests' transport set hands every message to a simulated
// logger core with the service answers (USB layout, pauses skipped).
#include <gtest/gtest.h>

#include <numeric>

#include "device_fixture.hpp"
#include "ecu/ecu_handlers.hpp"
#include "engine/link_flags.hpp"
#include "protocol/reply_download.hpp"
#include "service_handlers.hpp"
#include "services/control.hpp"
#include "sim_fx2.hpp"
#include "wire.hpp"

namespace corax::devhub::testing {
namespace {

// Runs the exports in process against the simulated logger core, with the service handlers
// registered before the device is opened.
class Services : public DeviceFixture {
protected:
    // USB reply layout and no control unit, matching the transport set the fixture provides.
    sim::ServiceState services{sim::ServiceState::Options{sim::LinkKind::Usb, nullptr}};

    // The handlers are registered before open() so they answer from the start. The received list
    // is then cleared so that the frames sent by open() do not appear in requests().
    void SetUp() override
    {
        DeviceFixture::SetUp();
        sim::registerServiceHandlers(core, services);
        ASSERT_TRUE(open());
        core.clearReceived();
    }

    // Returns the received frames except exact copies of 03 40 40, so the expected lists hold only
    // the frames the export sends for its own request.
    std::vector<sim::Bytes> requests() const
    {
        std::vector<sim::Bytes> out;
        for (const auto& message : core.received()) {
            if (message.bytes != sim::Bytes{0x03, 0x40, 0x40}) {
                out.push_back(message.bytes);
            }
        }
        return out;
    }

    // The logger answers nothing from now on.
    void silence()
    {
        // Applies to every request after this call, so an export's failure path can be tested in
        // the middle of a test.
        sim::Behaviour behaviour;
        behaviour.silent = true;
        core.setBehaviour(behaviour);
    }
};

TEST_F(Services, VersionGatesReadTheVersionFirst)
{
    struct Case {
        const char* version;
        bool usageSent;
        bool resetSent;
    };
    // Usage is sent only for L1151 of the versions listed, and the accelerometer reset from L1085
    // up. Versions that are not of the listed CORAX_L form (CORAX-SIM, X_L10, X_LZZZZ) send
    // neither.
    for (const Case& c :
         {Case{"CORAX_L1150", false, true}, Case{"CORAX_L1151", true, true}, Case{"CORAX_L1084", false, false},
          Case{"CORAX_L1085", false, true}, Case{"CORAX-SIM", false, false}, Case{"X_L10", false, false},
          Case{"X_LZZZZ", false, false}}) {
        SCOPED_TRACE(c.version);
        core.setFirmwareVersion(c.version);
        core.clearReceived();
        std::uint8_t a = 0xEE, b = 0xEE;
        EXPECT_EQ(VantorGetCoraxUsage(&a, &b), c.usageSent ? 1 : 0);
        // Both exports always read the firmware version first, even when the version then stops
        // them.
        std::vector<sim::Bytes> expected{wire(true, {0xDC, 0x00})};
        if (c.usageSent) {
            expected.push_back(wire(true, {0x38, 0x01}));
            // 0x12 and 0x34 are the simulated logger's usage answer, copied to the two outputs.
            EXPECT_EQ(a, 0x12);
            EXPECT_EQ(b, 0x34);
        } else {
            // When the version blocks the request, the output is left as the caller set it.
            EXPECT_EQ(a, 0xEE);
        }
        EXPECT_EQ(requests(), expected);

        core.clearReceived();
        EXPECT_EQ(ResetAccel(), c.resetSent ? 1 : 0);
        // Two frames when the reset is sent (version, then reset); one frame otherwise.
        EXPECT_EQ(requests().size(), c.resetSent ? 2u : 1u);
    }
}

TEST_F(Services, UsageNeedsItsEcho)
{
    // The reply carries 0x39 where the command echo 0x38 belongs, so its data bytes must not be
    // accepted.
    core.registerSubHandler(0x38, 0x01, [](auto) { return sim::makeReply(0x39, sim::Bytes{1, 2}); });
    std::uint8_t a = 0xEE, b = 0xEE;
    EXPECT_FALSE(VantorGetCoraxUsage(&a, &b));
    EXPECT_EQ(a, 0xEE);
}

TEST_F(Services, CardEraseStatus)
{
    EXPECT_EQ(GetCardEraseStatus(), 1);  // 0 from the logger reads as 1
    services.with([](sim::ServiceData& d) { d.eraseStatus = 7; });
    EXPECT_EQ(GetCardEraseStatus(), 7);
    // With no reply, the status becomes 0, which is why a logger answer of 0 is reported as 1.
    silence();
    EXPECT_EQ(GetCardEraseStatus(), 0);
}

TEST_F(Services, ReformatEnableReadsInModeZeroOnly)
{
    std::uint8_t b1 = 9, b2 = 8, b3 = 7, b4 = 6;
    // Mode 1 writes 9, 8, 7, 6 to the logger and leaves the four variables as they were.
    ASSERT_TRUE(ReadWriteReformatEnableStatus(1, &b1, &b2, &b3, &b4));
    EXPECT_EQ((std::array{b1, b2, b3, b4}), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
    // The logger's answer to the write (its options) did not reach the variables.
    services.with([](sim::ServiceData& d) { d.cardOptions = {1, 2, 3, 4}; });
    ASSERT_TRUE(ReadWriteReformatEnableStatus(1, &b1, &b2, &b3, &b4));
    EXPECT_EQ((std::array{b1, b2, b3, b4}), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
    b1 = b2 = b3 = b4 = 0;
    // Mode 0 reads back 9, 8, 7, 6, because the second mode 1 write replaced the 1, 2, 3, 4 set
    // above.
    ASSERT_TRUE(ReadWriteReformatEnableStatus(0, &b1, &b2, &b3, &b4));
    EXPECT_EQ((std::array{b1, b2, b3, b4}), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
    // The mode 0 request still carries the four variables, which are zero at that moment.
    EXPECT_EQ(requests().back(), wire(true, {0xB0, 0x87, 0x00, 0, 0, 0, 0}));
}

TEST_F(Services, OvsInfoIsLeastSignificantByteFirstAndClearedOnFailure)
{
    services.with([](sim::ServiceData& d) {
        d.ovsA = 0xA1B2C3D4;
        d.ovsB = 0x00000105;
    });
    std::uint32_t a = 0, b = 0;
    ASSERT_TRUE(GetOVSInfo(&a, &b));
    // Both 32-bit values arrive intact, including the small one in b.
    EXPECT_EQ(a, 0xA1B2C3D4u);
    EXPECT_EQ(b, 0x105u);
    silence();
    EXPECT_FALSE(GetOVSInfo(&a, &b));
    // On failure both outputs are cleared, not left with the previous result.
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
}

TEST_F(Services, WeightNeverTouchesTheLink)
{
    std::uint8_t value = 0;
    // Returns 0 and sets 255 without any exchange; nothing reaches the transports or the core.
    EXPECT_EQ(GetWeightInfo(&value), 0);
    EXPECT_EQ(value, 255);
    EXPECT_TRUE(transports->written().empty());
    EXPECT_TRUE(core.received().empty());
}

TEST_F(Services, ReadSysInfoSendsTheCallersBytesAndOverwritesThem)
{
    const std::array<std::uint8_t, 7> stored{1, 2, 3, 4, 5, 6, 7};
    core.setRecord(sim::Record::System, stored);
    std::array<std::uint8_t, 8> buffer{0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0xEE};
    // Size 0 does not stop the request: the caller's first seven bytes are sent after BC 08.
    ASSERT_TRUE(GetReadSysInfo(buffer.data(), 0));
    EXPECT_EQ(requests(),
              (std::vector<sim::Bytes>{wire(true, {0xBC, 0x08, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77})}));
    // The reply replaces exactly those seven bytes; byte 7 keeps 0xEE.
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 0xEE}));
    silence();
    buffer[0] = 0x55;
    // With no reply the call fails and the buffer keeps 0x55.
    EXPECT_FALSE(GetReadSysInfo(buffer.data(), 0));
    EXPECT_EQ(buffer[0], 0x55);
}

TEST_F(Services, ShortWriteArraysAreRefused)
{
    const std::array<std::uint8_t, 17> bytes{};
    // Sizes one below what the rows above pass are refused before anything is sent.
    EXPECT_FALSE(GetWriteManufactoringInfo(bytes.data(), 15));
    EXPECT_FALSE(GetWriteUserInfo(bytes.data(), 16));
    EXPECT_FALSE(SendSetVehicleId(1, 118, bytes.data()));
    // The folder check reports refusal with 255, not with false.
    EXPECT_EQ(SendRequestFolderExist(bytes.data(), 0, 123), 255);
    std::array<std::uint8_t, 8> wifi{20};  // N - 2 beyond the array
    EXPECT_FALSE(SendWiFiSettings(wifi.data(), 7));
    // None of these calls reached the logger.
    EXPECT_TRUE(core.received().empty());
}

TEST_F(Services, SysInfoTakesStatusAndFrameCountWhateverTheResult)
{
    std::int32_t status = -1;
    ASSERT_TRUE(SendRequestSysInfo(0x07, &status));
    // A normal reply gives status 0 and frame count 0 in the shared download state.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(downloadState().frameCount, 0);
    const auto system = core.record(sim::Record::System);
    // The download payload begins with the logger's system record, followed at 7 by the hardware
    // type and at 8 by the 0x07 that was requested.
    EXPECT_TRUE(std::equal(system.begin(), system.end(), downloadState().payload.begin()));
    EXPECT_EQ(downloadState().payload[7], services.snapshot().hardwareType);
    EXPECT_EQ(downloadState().payload[8], 0x07);

    // A reply with R[2] = 0x22 and R[3] = 4, then a logger that answers nothing:
    // the next request's status and count are the old reply's.
    core.registerHandler(0x9C, [](auto) { return sim::makeReply(0x9C, sim::Bytes{0x22, 0x04}); });
    ASSERT_TRUE(SendRequestSysInfo(0x07, &status));
    silence();
    status = -1;
    // The failing request still writes status and count, using the values left from the previous
    // reply.
    EXPECT_FALSE(SendRequestSysInfo(0x07, &status));
    EXPECT_EQ(status, 0x22);
    EXPECT_EQ(downloadState().frameCount, 4);
}

TEST_F(Services, LoggingRecordAndState)
{
    auto record = std::make_unique<DiagReplyRecord>();
    // Fills the shared payload so the test can see which bytes of the record the logging reply
    // does not set.
    downloadState().payload.fill(0x5A);
    ASSERT_TRUE(StartStopLogging(1, 0x0102, record.get()));
    EXPECT_TRUE(IsCoraxLogging());
    // Reply: length, AC, 00, logging, mode, sum: six bytes.
    EXPECT_EQ(record->length, 6);
    EXPECT_EQ(record->payload[0], 0x00);
    EXPECT_EQ(record->payload[1], 0x01);
    EXPECT_EQ(record->payload[2], 0x01);
    // The raw area's first and last bytes carry the 0x5A fill.
    EXPECT_EQ(record->rawArea[0], 0x5A);
    EXPECT_EQ(record->rawArea[DEVHUB_RECORD_PAYLOAD_SIZE - 1], 0x5A);
    ASSERT_TRUE(StartStopLogging(0, 0, record.get()));
    EXPECT_FALSE(IsCoraxLogging());
    ASSERT_TRUE(StartStopLogging(5, 0xBEEF, record.get()));
    // Mode 5 passes the full 16-bit value, matching the two value bytes 12 34 in its wire frame,
    // where other modes send only the low byte.
    EXPECT_EQ(services.snapshot().lastLoggingValue, 0xBEEF);
    // No raw-reply state is left set after the exchanges.
    EXPECT_FALSE(engine().RawReply);
}

TEST_F(Services, GprsSettingsMessageBoxes)
{
    std::array<std::uint8_t, 120> settings{};
    std::iota(settings.begin(), settings.end(), 0);
    EXPECT_TRUE(SendCoraxGPRSSettings(settings.data()));
    // The 120 bytes arrive at the logger unchanged.
    EXPECT_EQ(services.snapshot().gprsSettings, sim::Bytes(settings.begin(), settings.end()));
    services.with([](sim::ServiceData& d) { d.refuseGprsSettings = true; });
    EXPECT_FALSE(SendCoraxGPRSSettings(settings.data()));
    // One message box on success and one on refusal, in that order.
    EXPECT_EQ(HostCapture::shownTexts(),
              (std::vector<std::string>{"GPRS settings were updated succesfully!", "GPRS settings update failed !"}));
    // Any other answer: false without a message.
    core.registerSubHandler(0xB0, 0x96, [](auto) { return sim::makeReply(0xB0, sim::Bytes{2}); });
    EXPECT_FALSE(SendCoraxGPRSSettings(settings.data()));
    EXPECT_EQ(HostCapture::shownTexts().size(), 2u);
}

TEST_F(Services, FormatRunsUntilDoneAndEveryStatusPausesASecond)
{
    // The simulated format finishes after three status polls.
    services.with([](sim::ServiceData& d) { d.formatSteps = 3; });
    EXPECT_EQ(SendRequestFormatSD(), 0);
    std::uint32_t total = 1, done = 0;
    int polls = 0;
    // The bound of 10 stops the loop if the status never reaches its total.
    while (done < total && polls < 10) {
        const auto before = clock->skippedMs();
        ASSERT_TRUE(SendRequestFormatStatus(&total, &done));
        // Each status poll waits at least a second on the test clock, which skips the pause
        // instead of sleeping.
        EXPECT_GE(clock->skippedMs() - before, 1000);
        ++polls;
    }
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(total, 3u);
    services.with([](sim::ServiceData& d) { d.cardPresent = false; });
    // A missing card gives 10; a silent logger gives 255.
    EXPECT_EQ(SendRequestFormatSD(), 10);
    silence();
    EXPECT_EQ(SendRequestFormatSD(), 255);
    EXPECT_FALSE(SendRequestFormatStatus(&total, &done));
}

TEST_F(Services, EraseVehicle)
{
    // Mode 1 shows a message box before erasing.
    EXPECT_TRUE(GetRequestEraseVehicle(1));
    EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{"Erasing Corax Configuration."});
    EXPECT_TRUE(GetRequestEraseVehicle(0));
    // Both modes reach the logger, so two erases are counted.
    EXPECT_EQ(services.snapshot().configurationErases, 2);
    const auto lines = engine().events().lines();
    // Mode 0 sends the raw 03 80 80 frame and logs it like any other.
    EXPECT_TRUE(contains(lines, "Tx : 03 80 80 "));
    EXPECT_TRUE(contains(lines, "Corax Reconfiguring in progress"));
    EXPECT_EQ(HostCapture::shownTexts().back(), "Corax Reconfiguring.");
    // An unreachable logger changes nothing about the result.
    transports->failWrites = true;
    EXPECT_TRUE(GetRequestEraseVehicle(0));
    EXPECT_TRUE(GetRequestEraseVehicle(1));
}

TEST_F(Services, FreeBusesCopyStopsAtTheCallersSize)
{
    std::uint8_t count = 0;
    std::array<std::uint8_t, 8> buffer;
    buffer.fill(0xEE);
    ASSERT_TRUE(HXUGetLoggerFreeBuses(&count, buffer.data(), 8));
    // The reply lists two free buses.
    EXPECT_EQ(count, 2);
    // Reply 06 68 02 01 02 6D: R[3] .. R[5] and a zero.
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{1, 2, 0x6D, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    buffer.fill(0xEE);
    // A size of 2 copies only the first two bytes and leaves the rest at 0xEE.
    ASSERT_TRUE(HXUGetLoggerFreeBuses(&count, buffer.data(), 2));
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // A reply whose command byte is 6C instead of 68 makes the call fail.
    core.registerSubHandler(0x68, 0x01, [](auto) { return sim::makeReply(0x6C, sim::Bytes{1, 1}); });
    EXPECT_FALSE(HXUGetLoggerFreeBuses(&count, buffer.data(), 8));
}

TEST_F(Services, WiFiWriteThenRead)
{
    // Multi-network write frame of index 1: 95 bytes, image at 4..93, sum at 94.
    std::array<std::uint8_t, 1025> frame{};
    // Length 95, command BC 21, network index 1, and an image of 1..90 at 4..93.
    frame[0] = 95;
    frame[1] = 0xBC;
    frame[2] = 0x21;
    frame[3] = 1;
    std::iota(frame.begin() + 4, frame.begin() + 94, 1);
    ASSERT_TRUE(SendWiFiSettings(frame.data(), 1024));
    // 94 bytes reach the logger, one less than the caller's length byte.
    EXPECT_EQ(requests().back().size(), 94u);

    // Asks for network index 1, just written.
    std::array<std::uint8_t, 1024> read{5, 0xBC, 0x22, 1};
    ASSERT_TRUE(GetWiFiSettings(read.data(), 1024));
    EXPECT_EQ(read[0], 100);  // length, BC, index, 96 image bytes, sum
    EXPECT_EQ(read[1], 0xBC);
    EXPECT_EQ(read[2], 1);
    // The image comes back from byte 3, right after the index.
    EXPECT_TRUE(std::equal(frame.begin() + 4, frame.begin() + 94, read.begin() + 3));
    // A small buffer gets no more than it holds.
    std::array<std::uint8_t, 16> small{5, 0xBC, 0x22, 1};
    // The bytes after the first 16 are filled with 0xEE to catch a copy past the given size.
    std::array<std::uint8_t, 24> guarded{};
    guarded.fill(0xEE);
    std::copy(small.begin(), small.end(), guarded.begin());
    ASSERT_TRUE(GetWiFiSettings(guarded.data(), 16));
    // The byte just past the 16 allowed is unchanged.
    EXPECT_EQ(guarded[16], 0xEE);
}

// The event list (and so every file it is saved to) shows the WiFi and GPRS
// frames' command bytes and lengths, never the keys and passwords they carry.
TEST_F(Services, EventListHoldsNoNetworkSecrets)
{
    // Logging must be on, or the list would be empty and the check would pass trivially.
    engine().LogEnabled = true;
    engine().events().clear();
    const std::string psk = "PSK-Secret-77", eap = "EAP-Pass-88", gprs = "GPRS-Pass-99";
    // Network frame with the key at image offset 17, inside the bytes that must be masked.
    std::array<std::uint8_t, 1025> network{95, 0xBC, 0x21, 1};
    std::copy(psk.begin(), psk.end(), network.begin() + 4 + 17);
    // The sum is the low byte of the total of 4..93, so the frame is a correct one and not
    // refused.
    network[94] = static_cast<std::uint8_t>(std::accumulate(network.begin() + 4, network.begin() + 94, 0));
    ASSERT_TRUE(SendWiFiSettings(network.data(), 1024));
    // A 78-byte 0x23 frame carrying the password at image offset 40.
    std::array<std::uint8_t, 1025> extra{78, 0xBC, 0x23, 1};
    std::copy(eap.begin(), eap.end(), extra.begin() + 4 + 40);
    ASSERT_TRUE(SendWiFiSettings(extra.data(), 1024));
    // A single-network 0x11 frame; its image starts at 3, one byte earlier than in the indexed
    // frames.
    std::array<std::uint8_t, 1025> single{95, 0xBC, 0x11};
    std::copy(psk.begin(), psk.end(), single.begin() + 3 + 17);
    ASSERT_TRUE(SendWiFiSettings(single.data(), 1024));
    std::array<std::uint8_t, 120> settings{};
    std::copy(gprs.begin(), gprs.end(), settings.begin() + 40);
    ASSERT_TRUE(SendCoraxGPRSSettings(settings.data()));
    // Reads sub 0x22 and 0x24 at index 1 so the replies carrying the settings are logged too.
    for (const std::uint8_t sub : {0x22, 0x24}) {
        std::array<std::uint8_t, 1024> read{5, 0xBC, sub, 1};
        ASSERT_TRUE(GetWiFiSettings(read.data(), 1024));
    }
    std::array<std::uint8_t, 1024> readSingle{4, 0xBC, 0x12};
    ASSERT_TRUE(GetWiFiSettings(readSingle.data(), 1024));

    // The list as saved: continuation lines joined to their frame.
    std::string saved;
    for (const auto& line : engine().events().lines())
        saved += line.starts_with(".... : ") ? line.substr(7) : "\n" + line;
    for (const std::string& secret : {psk, eap, gprs}) {
        char hex[16];
        // Looks for the first three characters as hex log bytes; for example "PSK" would appear as
        // "50 53 4B ".
        std::snprintf(hex, sizeof hex, "%02X %02X %02X ", secret[0], secret[1], secret[2]);
        EXPECT_EQ(saved.find(hex), std::string::npos) << secret << " as " << hex << " in:" << saved;
    }
    // What stays: each frame's length and command bytes, and the index.
    for (const char* kept : {"BC 21 01 ** ", "BC 23 01 ** ", "BC 11 ** ", "B0 96 ** ", "BC 22 01 ",
                             "Rx: 64 64 BC 01 ** ", "Rx: 63 63 BC ** "}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << " in:" << saved;
    }
    // Other frames stay whole.
    engine().events().clear();
    std::array<std::uint8_t, 8> own{};
    // A frame with no network secrets is logged without any mask.
    ASSERT_TRUE(SendGetCoraxVehID(own.data(), 0));
    const auto lines = engine().events().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Tx : 05 C0 00 00 C0 ");
    for (const auto& line : lines)
        EXPECT_EQ(line.find("**"), std::string::npos) << line;
}

TEST_F(Services, VehicleIdentifiersAndTheClock)
{
    const std::array<std::uint8_t, 10> id{'V', 'E', 'H', 'I', 'C', 'L', 'E', '-', '0', '1'};
    // Ten characters are set as identifier 2.
    ASSERT_TRUE(SendSetVehicleId(2, 10, id.data()));
    std::array<std::uint8_t, 8> own{};
    ASSERT_TRUE(SendGetCoraxVehID(own.data(), 0));
    // The logger returns only the first 8 of them.
    EXPECT_TRUE(std::equal(own.begin(), own.end(), id.begin()));
    const auto before = clock->skippedMs();
    ASSERT_TRUE(SendClearActiveVehicle());
    // The clear waits at least half a second on the test clock.
    EXPECT_GE(clock->skippedMs() - before, 500);
    ASSERT_TRUE(SendGetCoraxVehID(own.data(), 0));
    // After the clear, the identifier reads as eight zeros.
    EXPECT_EQ(own, (std::array<std::uint8_t, 8>{}));

    std::array<std::uint8_t, 8> time{1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(SendReadWriteDateTime(time.data()));
    const auto fields = core.clockFields();
    // Compares the weekday to year fields against bytes 4..7 of the record.
    EXPECT_TRUE(std::equal(fields.begin() + 3, fields.end(), time.begin() + 4));  // weekday .. year
    silence();
    time.fill(0x33);
    // With no answer the call still returns true and leaves the buffer as it was.
    EXPECT_TRUE(SendReadWriteDateTime(time.data()));
    EXPECT_EQ(time[0], 0x33);
}

TEST_F(Services, StatusTextsAndChecks)
{
    // Mode 0 opens nothing visible; mode 1 shows the upload text and opens the upload.
    ASSERT_TRUE(SendRequestStartSequence(0, 1, 2));
    EXPECT_TRUE(HostCapture::shownTexts().empty());
    ASSERT_TRUE(SendRequestStartSequence(1, 1, 2));
    EXPECT_EQ(HostCapture::shownTexts(), std::vector<std::string>{"Uploading New Configuration in progress. . ."});
    EXPECT_TRUE(services.snapshot().uploadOpen);
    // The end request closes the upload that mode 1 opened.
    EXPECT_TRUE(SendRequestEndSequence(0));
    EXPECT_FALSE(services.snapshot().uploadOpen);

    EXPECT_TRUE(CalibrateAccel());
    services.with([](sim::ServiceData& d) { d.calibrationResult = 3; });
    // Any calibration result other than the default makes the call fail; 3 is one such value.
    EXPECT_FALSE(CalibrateAccel());

    const auto before = clock->skippedMs();
    EXPECT_TRUE(SendRequestClearCoraxCfg());
    // The clear pauses at least two seconds and leaves ReplyLength at 0.
    EXPECT_GE(clock->skippedMs() - before, 2000);
    EXPECT_EQ(engine().ReplyLength, 0);
    EXPECT_EQ(services.snapshot().configurationClears, 1);
    EXPECT_TRUE(CoraxSleepEnable());
    EXPECT_EQ(services.snapshot().sleepRequests, 1);
}

TEST_F(Services, WithoutAnEngineNothingIsSent)
{
    // With the device closed, each export returns its own no-engine value (0, 255, 1, 0, 0, 0),
    // and nothing is written.
    HXUCloseDevice();
    std::uint8_t a = 0, b = 0;
    EXPECT_EQ(GetCardEraseStatus(), 0);
    EXPECT_EQ(SendRequestFormatSD(), 255);
    EXPECT_EQ(GetRequestEraseVehicle(0), 1);
    EXPECT_EQ(SendRequestEndSequence(0), 0);
    EXPECT_EQ(HXUGetCoraxType(), 0);
    EXPECT_EQ(VantorGetCoraxUsage(&a, &b), 0);
    EXPECT_TRUE(transports->written().empty());
}

}  // namespace
}  // namespace corax::devhub::testing


namespace corax::devhub::testing {
namespace {

TEST(SetNewTime, RecordOfTheLocalTime)
{
    std::tm sunday{};
    sunday.tm_sec = 9;
    sunday.tm_min = 5;
    sunday.tm_hour = 14;
    sunday.tm_mday = 7;
    sunday.tm_mon = 2;  // March
    sunday.tm_year = 116;
    // Sunday is weekday 0 in std::tm.
    sunday.tm_wday = 0;
    // Seconds 9, minutes 5, hour 14, weekday 7, day 7, month 2 + 1 = 3, and year 116 − 100 = 16
    // follow the leading 2.
    EXPECT_EQ(services::dateTimeRecord(sunday), (std::array<std::uint8_t, 8>{2, 9, 5, 14, 7, 7, 3, 16}));
    sunday.tm_wday = 1;
    // Monday stays 1, so only Sunday changes from 0 to 7.
    EXPECT_EQ(services::dateTimeRecord(sunday)[4], 1);
}

// In the order corax-sim registers them: the K-Line leaves C0 00 00 to the
// services, and the control unit shares its stored frames with them.
TEST(SimServices, OrderWithTheKLineAndTheControlUnit)
{
    sim::LoggerCore core;
    sim::KLine kline;
    sim::Ecu ecu;
    // The registration order is K-Line, then services, then control unit; the service handlers
    // take C0 00 00 because the K-Line handlers leave it to them.
    sim::registerKLineHandlers(core, kline);
    sim::ServiceState state({sim::LinkKind::Network, &ecu});
    sim::registerServiceHandlers(core, state);
    sim::registerEcuHandlers(core, ecu, sim::LinkKind::Network);
    // Nine characters are stored so the reply's cut to eight can be seen.
    state.with([](sim::ServiceData& d) { d.activeVehicleId = {'1', '2', '3', '4', '5', '6', '7', '8', '9'}; });

    auto reply = core.handle(wire(true, {0xC0, 0x00, 0x00})).blocks.at(0);
    // The reply without its first two bytes and its last byte holds the first 8 characters.
    EXPECT_EQ(sim::Bytes(reply.begin() + 2, reply.end() - 1), (sim::Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}));

    reply = core.handle(wire(false, {0xA4, 0x02})).blocks.at(0);
    // Reply byte 3 says three frames are stored, and the control unit reports the same count.
    EXPECT_EQ(reply[3], 3);
    EXPECT_EQ(ecu.storedFrames(), 3u);
    reply = core.handle(wire(false, {0x88, 0x03})).blocks.at(0);
    // 2 + 36 + 1 bytes: all three 12-byte frames in one reply, after which none are left unread.
    EXPECT_EQ(reply.size(), 2u + 36u + 1u);
    EXPECT_EQ(ecu.unreadFrames(), 0u);
}

TEST(SimServices, HardwareTypeReplacesTheControllersAnswer)
{
    auto core = std::make_shared<sim::LoggerCore>();
    sim::SimFx2::Options options;
    // The controller's own type differs from the service's type, so the test can see which one
    // answers.
    options.hardwareType = 0x71;
    sim::SimFx2 fx2(core, options);
    sim::ServiceState state;
    sim::registerServiceHandlers(*core, state);
    state.with([](sim::ServiceData& d) { d.hardwareType = 0x83; });
    const auto reply = core->handle(sim::Bytes{0x04, 0x94, 0x98, 0xCC}).blocks.at(0);
    // The raw answer holds the service type less 112: 0x83 − 0x70 = 0x13.
    EXPECT_EQ(reply[2] + 112, 0x83);
    // The marked 94 00 request returns the service type itself at byte 2.
    EXPECT_EQ(core->handle(wire(true, {0x94, 0x00})).blocks.at(0)[2], 0x83);
}

}  // namespace
}  // namespace corax::devhub::testing
