// Long answers of the simulated control unit reassembled through the exports
// (frame reads in groups of five), and the services' refusals and repeats.
#include <numeric>

#include "diag_fixture.hpp"
#include "devhub.h"
#include "ecu/stored_frames.hpp"

namespace corax::devhub::testing {
namespace {

using sim::EcuAnswer;
using sim::EcuService;

// Builds an answer of `length` bytes. The first byte is the service byte, and each later byte is
// i*7+3 kept to eight bits: byte 1 is 10 and byte 40 is 283-256 = 27. A payload shifted by one
// place therefore shows up as a mismatch.
sim::Bytes message(std::size_t length, std::uint8_t service = 0x41)
{
    sim::Bytes m(length);
    m[0] = service;
    for (std::size_t i = 1; i < length; ++i) {
        m[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return m;
}

// Splits a frame count into the groups of at most five in which the exports read frames. 11 frames
// give 5, 5, 1, with left running 11, 6, 1, 0, and 0 frames give an empty list.
std::vector<int> expectedGroups(std::size_t frames)
{
    std::vector<int> groups;
    for (std::size_t left = frames; left > 0; left -= std::min<std::size_t>(left, 5)) {
        groups.push_back(static_cast<int>(std::min<std::size_t>(left, 5)));
    }
    return groups;
}

class Reassembly : public DiagFixture {
protected:
    // Shared by every request within one test. A test that needs a record no earlier call has
    // touched makes its own.
    std::unique_ptr<DiagReplyRecord> rec = std::make_unique<DiagReplyRecord>();

    // Checks a successful download of m. Frame reads come in the groups expectedGroups gives for
    // storedFrameCount(m.size()). The length counts the whole answer, service byte included. The
    // payload holds the answer from byte 1 on, so payload[i - 1] pairs with m[i].
    void expectMessage(const sim::Bytes& m)
    {
        const std::size_t frames = sim::storedFrameCount(m.size());
        EXPECT_EQ(frameReads(), expectedGroups(frames));
        EXPECT_EQ(rec->length, static_cast<int32_t>(m.size()));
        for (std::size_t i = 1; i < m.size(); ++i) {
            ASSERT_EQ(rec->payload[i - 1], m[i]) << "payload byte " << i - 1;
        }
        // When the answer spans several frames, GetMessageSize reports 12 bytes per stored frame;
        // for a single frame it reports 13.
        if (frames > 1) {
            // Beyond the message the collection keeps its 0xAA fill.
            EXPECT_EQ(rec->payload[m.size() - 1], 0xAA);
            EXPECT_EQ(rec->payload[DEVHUB_RECORD_PAYLOAD_SIZE - 1], 0xAA);
            EXPECT_EQ(GetMessageSize(), static_cast<int32_t>(12 * frames));
        } else {
            EXPECT_EQ(GetMessageSize(), 13);
        }
    }
};

TEST_P(Reassembly, AnswersOfOneToSeveralHundredBytes)
{
    // 1..7 bytes: one single frame; 34: 5 frames; 35: 5+1; 69: 5+5; 70: 5+5+1.
    for (const std::size_t length : {1u, 2u, 7u, 8u, 13u, 34u, 35u, 69u, 70u, 300u, 1000u}) {
        // The lengths run upward while one record is reused. No earlier, shorter answer has
        // therefore written the payload bytes past the current answer, which expectMessage expects
        // still at 0xAA.
        SCOPED_TRACE(length);
        const auto m = message(length);
        ecu.setAnswer(EcuService::RequestPids, EcuAnswer{0, m});
        // Drops what was recorded for the previous length, so frameReads() lists only the reads of
        // this request.
        forget();
        EXPECT_TRUE(SendRequestPids(0x01, 0x0C, 0x0D, rec.get()));
        EXPECT_EQ(rec->replyCode, 0);
        expectMessage(m);
    }
}

TEST_P(Reassembly, WideFrameCountsOfTheTroubleCodeReadAndTheGeneralRequest)
{
    // A 400-byte answer spans many five-frame groups and must still land in the payload as one
    // contiguous run.
    const auto dtcs = message(400, 0x58);
    ecu.setAnswer(EcuService::ReadDtcByStatus, EcuAnswer{0, dtcs});
    EXPECT_TRUE(SendReadDTCByStatus(0x02, 0xFF00, rec.get()));
    expectMessage(dtcs);

    const auto general = message(50, 0x76);
    ecu.setAnswer(EcuService::General, EcuAnswer{0, general});
    forget();
    // Marks the raw area with 0x11, so a 0x76 at raw position 6 can only have been written by this
    // download.
    std::fill(std::begin(rec->rawArea), std::end(rec->rawArea), 0x11);
    EXPECT_TRUE(SendGeneralCmmd(0x01, 0x01, 0x36, 0, 0, 0, 0, 0, 0, 0, rec.get()));
    expectMessage(general);
    // The raw area holds the fetched frames: the first frame's data byte 2
    // (the service byte) lies at raw position 6.
    EXPECT_EQ(rec->rawArea[6], 0x76);
}

TEST_P(Reassembly, ReadDtcRefusalLeavesThePreviousDownload)
{
    const auto m = message(20, 0x58);
    ecu.setAnswer(EcuService::ReadDtcByStatus, EcuAnswer{0, m});
    ASSERT_TRUE(SendReadDTCByStatus(0x02, 0xFF00, rec.get()));
    ecu.setAnswer(EcuService::ReadDtcByStatus, EcuAnswer{0x11});
    auto fresh = std::make_unique<DiagReplyRecord>();
    forget();
    // The refusal reads no frames, yet the fresh, never-used record receives length 20 and the
    // bytes of the first answer. The record is filled from the download the previous call left
    // behind.
    EXPECT_FALSE(SendReadDTCByStatus(0x02, 0xFF00, fresh.get()));
    EXPECT_EQ(fresh->replyCode, 0x11);
    EXPECT_TRUE(frameReads().empty());
    EXPECT_EQ(fresh->length, 20);
    EXPECT_EQ(fresh->payload[0], m[1]);
    EXPECT_EQ(fresh->payload[18], m[19]);
}

// A refused freeze-frame read reports length 2 rather than a kept download. The second half shows
// the same service then succeeding with a 9-byte answer.
TEST_P(Reassembly, FreezeFrameRefusalLeavesTwoBytes)
{
    ecu.setAnswer(EcuService::ReadFreezeFrame, EcuAnswer{0x31});
    EXPECT_FALSE(SendReadFreezeFrameData(0x00, 0x0102, rec.get()));
    EXPECT_EQ(rec->replyCode, 0x31);
    EXPECT_EQ(rec->length, 2);
    EXPECT_TRUE(frameReads().empty());

    const auto m = message(9, 0x52);
    ecu.setAnswer(EcuService::ReadFreezeFrame, EcuAnswer{0, m});
    forget();
    EXPECT_TRUE(SendReadFreezeFrameData(0x00, 0x0102, rec.get()));
    EXPECT_EQ(rec->replyCode, 0);
    expectMessage(m);
}

TEST_P(Reassembly, GeneralRequestWithoutFramesClearsCodeAndLength)
{
    ecu.setAnswer(EcuService::General, EcuAnswer{0x22});
    // These non-zero values show that a refused general request overwrites both fields with 0
    // instead of storing the refusal code 0x22.
    rec->replyCode = 5;
    rec->length = 99;
    EXPECT_FALSE(SendGeneralCmmd(1, 2, 3, 4, 5, 6, 7, 8, 9, 0, rec.get()));
    EXPECT_EQ(rec->replyCode, 0);
    EXPECT_EQ(rec->length, 0);
    EXPECT_EQ(GetMessageSize(), 0);
    EXPECT_TRUE(frameReads().empty());
}

TEST_P(Reassembly, RoutineStartRepeatsWhileTheControlUnitAsksToWait)
{
    // With 0x78 answered every time, the export tries 61 times and waits between tries: 60 waits,
    // 60000 in total, 1000 each on average. It then stops and still returns true with the last
    // code.
    ecu.setAnswer(EcuService::StartRoutine, EcuAnswer{0x78});
    int32_t code = 0;
    EXPECT_TRUE(SendStartRoutineByLocalID(0x05, 0x01, &code));
    EXPECT_EQ(code, 0x78);
    EXPECT_EQ(requests().size(), 61u);
    EXPECT_EQ(ecu.requestCount(EcuService::StartRoutine), 61u);
    EXPECT_EQ(stepClock->sleeps(), 60);
    EXPECT_EQ(stepClock->slept(), 60000);

    // Pending twice, then the answer: three requests, the final code.
    ecu.setAnswer(EcuService::StartRoutine, EcuAnswer{0, std::nullopt, 2, 0x21});
    forget();
    EXPECT_TRUE(SendStartRoutineByLocalID(0x05, 0x01, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(requests().size(), 3u);

    // A plain refusal is not repeated and still gives true.
    ecu.setAnswer(EcuService::StartRoutine, EcuAnswer{0x22});
    forget();
    EXPECT_TRUE(SendStartRoutineByLocalID(0x05, 0x01, &code));
    EXPECT_EQ(code, 0x22);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_P(Reassembly, ActivateSoftwareJudgesTheControlUnitsAnswer)
{
    int32_t code = -1;
    // With the simulator's default answer the activation gives code 0 after a single frame read.
    EXPECT_TRUE(ActivateECUSoftware(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(frameReads(), std::vector<int>{1});

    // The answer byte the logger reads at R[11] shows a failure.
    ecu.setAnswer(EcuService::ActivateSoftware, EcuAnswer{0, sim::Bytes{0x71, 0x01, 0x03, 0x01, 0x05, 0x00, 0x05}});
    forget();
    // The call returns true for this answer as well; only the code, 0x73 here, tells success from
    // failure.
    EXPECT_TRUE(ActivateECUSoftware(&code));
    EXPECT_EQ(code, 0x73);

    ecu.setAnswer(EcuService::ActivateSoftware, EcuAnswer{0x33});
    forget();
    // A refusal code is passed through unchanged, and no frame is read.
    EXPECT_TRUE(ActivateECUSoftware(&code));
    EXPECT_EQ(code, 0x33);
    EXPECT_TRUE(frameReads().empty());
}

TEST_P(Reassembly, StartDiagnosticsDownloadsWhatItAnnounces)
{
    int32_t code = -1;
    EXPECT_TRUE(SendStartDiagnostics(0x81, 0x0000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(frameReads(), std::vector<int>{1});
    // Unlike ActivateECUSoftware, this export turns a refusal into a false result while still
    // reporting the code.
    ecu.setAnswer(EcuService::StartDiagnostics, EcuAnswer{0x12});
    forget();
    EXPECT_FALSE(SendStartDiagnostics(0x81, 0x0000, &code));
    EXPECT_EQ(code, 0x12);
    EXPECT_TRUE(frameReads().empty());
}

TEST_P(Reassembly, RawRepliesAreCopiedFromTheReplyCode)
{
    // R[2] onward lands in payload and raw area; the length counts up to,
    // not including, the reply's sum byte. The reply code field stays.
    const sim::Bytes events{0x12, 0x34, 0x56};
    ecu.setAnswer(EcuService::GetDtcEvents, EcuAnswer{0, events});
    rec->replyCode = -9;
    EXPECT_TRUE(SendGetDTCEvents(3, 0x0102, rec.get()));
    // Three event bytes give length 4. payload[0] holds the R[2] byte, 0x00 here, ahead of the
    // three event bytes, and raw position 3 holds the last of them.
    EXPECT_EQ(rec->length, 4);
    EXPECT_EQ(rec->replyCode, -9);
    EXPECT_EQ((sim::Bytes{rec->payload[0], rec->payload[1], rec->payload[2], rec->payload[3]}),
              (sim::Bytes{0x00, 0x12, 0x34, 0x56}));
    EXPECT_EQ(rec->rawArea[3], 0x56);

    ecu.setAnswer(EcuService::Flash, EcuAnswer{0, sim::Bytes{0xA1, 0xA2}});
    // Cleared first, so the 3 below can come only from the flash reply: the leading R[2] byte plus
    // two answer bytes.
    rec->length = 0;
    EXPECT_TRUE(RequestFlash(0, 0x10, 1, rec.get()));
    EXPECT_EQ(rec->length, 3);
    EXPECT_EQ(rec->payload[1], 0xA1);

    // The upload's record length is K whatever the reply holds.
    ecu.setAnswer(EcuService::UploadData, EcuAnswer{0x31});
    EXPECT_TRUE(RequestUploadData(5, rec.get()));
    EXPECT_EQ(rec->replyCode, 0x31);
    EXPECT_EQ(rec->length, 5);
}

// Runs every test once over the USB link and once over the LiveSpool link; linkName labels the
// instances.
INSTANTIATE_TEST_SUITE_P(Links, Reassembly, ::testing::Values(Link::Usb, Link::LiveSpool), linkName);

}  // namespace
}  // namespace corax::devhub::testing
