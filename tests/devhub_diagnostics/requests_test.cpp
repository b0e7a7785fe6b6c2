// Every diagnostic, K-Line and dash export once: the request that reached the
// logger (body, normal-request mark) and the reply time-out it was sent with.
#include <functional>

#include "diag_fixture.hpp"
#include "devhub.h"

namespace corax::devhub::testing {
namespace {

// One expected request: the export call to make, the command byte and payload the logger must
// receive, whether the request carries the normal-request mark, and the reply wait it must be sent
// with.
struct RequestCase {
    const char* name;
    std::function<void()> call;
    sim::Bytes body;  // command byte and payload
    bool marked;
    int timeoutMs;
};

// The record has static storage, so the cases that pass it refer to the same object after
// requestCases returns and in later tests.
DiagReplyRecord& scratch()
{
    static DiagReplyRecord record{};
    return record;
}

// The statics let capture-free lambdas reach their arguments and stay alive for as long as the
// cases run. The expected bodies show each export's layout. RequestKeySession(1..7) sends 1, 2,
// then 7 down to 3. DiagnosticCommand sends 0xA1B2 high byte first. The configuration messages
// store counts low byte first: 300 as 0x2C, 0x01, 0x00 and 65536 as 0x00, 0x00, 0x01.
std::vector<RequestCase> requestCases()
{
    static int32_t code32 = 0;
    static uint8_t code8 = 0;
    static uint8_t node = 0x21;
    static uint8_t identity[3] = {0x44, 0x53, 0x01};
    static const uint8_t data[] = {0x81, 0x10, 0xF1, 0x55, 0x01, 0x02, 0x03, 0x04};
    // Filled with 0..116, so a download body shows which block bytes were sent.
    static uint8_t block[117];
    for (int i = 0; i < 117; ++i) {
        block[i] = static_cast<uint8_t>(i);
    }
    // DownloadData(0xEE, 0x12, 5, block) sends 0x94, then 0x12, the count 5 and block[0..4]. Its
    // first argument does not appear in the body.
    sim::Bytes downloadBody{0x94, 0x12, 0x05, 0, 1, 2, 3, 4};
    // Cases written with [&] pass this shared record. SendGetDTCEvents shows how the body depends
    // on the kind: 0x1234 goes out as 0x34 alone for kind 2, as 0x12, 0x34 for kind 3, and not at
    // all for kind 7.
    auto& rec = scratch();
    // clang-format off
    return {
        {"SendStartDiagnostics", [] { SendStartDiagnostics(0x81, 0x1234, &code32); }, {0x00, 0x81, 0x12, 0x34}, false, 2000},
        {"SendEndSession", [] { SendEndSession(); }, {0x10}, false, 1000},
        {"RequestKeySession", [] { RequestKeySession(1, 2, 3, 4, 5, 6, 7, &code8); },
         {0x20, 1, 2, 7, 6, 5, 4, 3}, false, 5000},
        {"DiagnosticCommand", [] { DiagnosticCommand(0xA1B2, 1, 2, 3, 4); }, {0x48, 0xA1, 0xB2, 1, 2, 3, 4}, false, 60000},
        {"SendReadDTCByStatus", [&] { SendReadDTCByStatus(0x02, 0xFF00, &rec); }, {0x0C, 0x02, 0xFF, 0x00}, false, 5000},
        {"SendReadFreezeFrameData", [&] { SendReadFreezeFrameData(0x03, 0x0102, &rec); },
         {0x04, 0x03, 0x04, 0x01, 0x02}, false, 1000},
        {"SendClearDiagnosticInfo", [] { SendClearDiagnosticInfo(0xFF00, &code32); },
         {0x08, 0xFF, 0x00, 0, 0, 0, 0}, false, 1000},
        {"SendGetDTCEvents K2", [&] { SendGetDTCEvents(2, 0x1234, &rec); }, {0x78, 0x02, 0x34}, false, 1000},
        {"SendGetDTCEvents K3", [&] { SendGetDTCEvents(3, 0x1234, &rec); }, {0x78, 0x03, 0x12, 0x34}, false, 1000},
        {"SendGetDTCEvents K7", [&] { SendGetDTCEvents(7, 0x1234, &rec); }, {0x78, 0x07}, false, 1000},
        {"SendRequestPids", [&] { SendRequestPids(1, 0x0C, 0x0D, &rec); }, {0x50, 1, 0x0C, 0x0D}, false, 1000},
        {"SendAddNewPid", [] { SendAddNewPid(1, 2, 3, 4, 5, 6, &code32); }, {0x54, 1, 2, 3, 4, 5, 6}, false, 1000},
        {"SendClearPids", [&] { SendClearPids(1, 2, 3, 4, 5, 6, 7, 8, 9, &rec); },
         {0x58, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 3000},
        // The data identifier services keep the time-out set before (1234 here).
        {"ReadDataByPeriodicDataIdent", [] { ReadDataByPeriodicDataIdent(data, 2); }, {0xD4, 0x81, 0x10, 0xF1}, false, 1234},
        {"DynamicDefineDataIdent", [] { DynamicDefineDataIdent(data, 0); }, {0xD0, 0x81}, false, 1234},
        {"WriteDataByCommonID", [] { WriteDataByCommonID(data, 1, &code8); }, {0xCC, 0x81, 0x10}, false, 1234},
        {"RequestMode23", [&] {
             // The body carries d[0], then the count 2, then the two bytes after d[0]: 0x22, 0x02,
             // 0xF1, 0x90.
             static const uint8_t d[] = {0x22, 0xF1, 0x90};
             RequestMode23(d, 2, &rec);
         },
         {0x1C, 0x22, 0x02, 0xF1, 0x90}, false, 1000},
        {"SendStartRoutineByLocalID", [] { SendStartRoutineByLocalID(0x05, 0x01, &code32); }, {0x28, 0x05, 0x01}, false, 20000},
        {"SendReqRoutineResultsByLocalID", [&] { SendReqRoutineResultsByLocalID(0x05, &rec); }, {0x30, 0x05}, false, 7000},
        {"ActivateECUSoftware", [] { ActivateECUSoftware(&code32); },
         {0x28, 0x01, 0x03, 0x01, 0x00, 0x0F, 0x80, 0x90}, false, 1000},
        {"RequestDownloadAddress", [] { RequestDownloadAddress(0x11, 0x0102, 0x0304, 0x0506, 0x0708, 0x22); },
         {0x34, 0x11, 0x05, 0x06, 0x07, 0x08, 0x01, 0x02, 0x03, 0x04, 0x22}, false, 1000},
        {"DownloadData", [] { DownloadData(0xEE, 0x12, 5, block, &code8); }, downloadBody, false, 5000},
        {"RequestEndDownloadBlock", [] { RequestEndDownloadBlock(0x77); }, {0x84, 0x01}, false, 60000},
        {"RequestTransferExit", [] { RequestTransferExit(); }, {0x40, 0, 0, 0, 0, 0, 0}, false, 20000},
        {"RequestCalcChecksum", [] { RequestCalcChecksum(1, 2, 3, 0xABCD); }, {0x80, 1, 2, 3, 0xAB, 0xCD}, false, 1000},
        {"RequestUpLoad", [] { RequestUpLoad(0x0102, 0x0304, 0x0506, 0x0708, 0x09, &code32); },
         {0x38, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 10000},
        {"SendReqUploadBuffer", [&] { SendReqUploadBuffer(&rec); },
         {0x5C, 0x01, 0x01, 0x36, 0, 0, 0, 0, 0, 0, 0, 0}, false, 2000},
        {"RequestUploadData K2", [&] { RequestUploadData(2, &rec); }, {0xB0, 0x02}, false, 5000},
        {"RequestUploadData K3", [&] { RequestUploadData(3, &rec); }, {0x90, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, false, 5000},
        {"RequestFlash A0 C1", [&] { RequestFlash(0, 0x33, 1, &rec); },
         {0x9C, 0x00, 0x33, 0x01, 0x00, 0x00, 0x01, 0xF4}, true, 10000},
        {"RequestFlash A4 N0", [&] {
             // For kind 4 the record's length is the number of requestData bytes appended after
             // 0x33; with 0 the body ends at 0x33.
             rec.length = 0;
             RequestFlash(4, 0x33, 1, &rec);
         },
         {0x9C, 0x04, 0x33}, true, 10000},
        {"RequestFlash A4 N3", [&] {
             rec.length = 0x70003;  // only the low 16 bits count
             // These are the three bytes the low 16 bits (3) select, appended in order after 0x33.
             rec.requestData[0] = 0xDE;
             rec.requestData[1] = 0xAD;
             rec.requestData[2] = 0xBE;
             RequestFlash(4, 0x33, 0, &rec);
         },
         {0x9C, 0x04, 0x33, 0xDE, 0xAD, 0xBE}, true, 10000},
        {"RequestFlash A1", [&] { RequestFlash(1, 0x33, 1, &rec); }, {0x9C, 0x01, 0x33}, true, 10000},
        {"SendGeneralCmmd", [&] { SendGeneralCmmd(1, 2, 3, 4, 5, 6, 7, 8, 9, 0, &rec); },
         {0x5C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}, false, 2000},
        {"SendInitKLine", [] { SendInitKLine(0x55); }, {0xC0}, false, 1000},
        {"SendWriteKLine n3", [] { SendWriteKLine(3, &code8, data, 3); }, {0xC4, 0x81, 0x10, 0xF1}, false, 1000},
        {"SendWriteKLine n0", [] { SendWriteKLine(0, &code8, data, 3); }, {0xC4}, false, 1000},
        {"SendReadKLine", [&] { SendReadKLine(0x07, &rec); }, {0xC8, 0x07}, false, 1000},
        {"DashOpen", [] { DashOpen(1, 0x02, 0x18FFD0A0, 0x18FFD1A0); },
         {0x68, 0x02, 0x01, 0x18, 0xFF, 0xD0, 0xA0, 0x02}, true, 1000},
        {"Handshake", [] {
             // Handshake's body holds only the 0x60 command and zero padding, whatever status and
             // id contain.
             uint8_t status = 0;
             uint8_t id[3] = {};
             Handshake(&status, id, 0);
         },
         {0x68, 0x05, 0x60, 0, 0, 0, 0, 0, 0, 0}, true, 1000},
        {"SetNodeID", [] { SetNodeID(0x21, identity, 0, &code8); },
         {0x68, 0x05, 0x61, 0x21, 0x44, 0x53, 0x01, 0, 0, 0}, true, 1000},
        {"BeginConfiguration 65536", [] { BeginConfiguration(&node, 65536, &code8); },
         {0x68, 0x05, 0x70, 0x21, 0x00, 0x00, 0x01, 0, 0, 0}, true, 1000},
        {"BeginConfiguration 300", [] {
             // node is passed by pointer, so it is set back to 0x21 before each case whose body
             // must show 0x21.
             node = 0x21;
             BeginConfiguration(&node, 300, &code8);
         },
         {0x68, 0x05, 0x70, 0x21, 0x2C, 0x01, 0x00, 0, 0, 0}, true, 1000},
        {"StartNewPackage", [] {
             node = 0x21;
             // 2 and 511 go out as 0x02, then 0xFF, 0x01, the count low byte first.
             StartNewPackage(&node, 2, 511, &code8);
         },
         {0x68, 0x05, 0x71, 0x21, 0x02, 0xFF, 0x01, 0, 0, 0}, true, 1000},
        {"SendConfigurationMsg", [] { SendConfigurationMsg(data, 7, &code8, &node); },
         {0x68, 0x05, 0x72, 0x81, 0x10, 0xF1, 0x55, 0x01, 0x02, 0x03}, true, 1000},
        {"EndPackage", [] {
             node = 0x21;
             // 0x1234 is stored low byte first, as 0x34, 0x12, after the node and the package
             // number.
             EndPackage(&node, 2, 0x1234, 0);
         },
         {0x68, 0x05, 0x73, 0x21, 0x02, 0x34, 0x12, 0, 0, 0}, true, 1000},
        {"EndConfiguration", [] {
             node = 0x21;
             EndConfiguration(&node, &code8);
         },
         {0x68, 0x05, 0x74, 0x21, 0, 0, 0, 0, 0, 0}, true, 1000},
        {"DashClose", [] { DashClose(2); }, {0x68, 0x04, 0x02}, true, 1000},
    };
    // clang-format on
}

// Adds nothing to DiagFixture and only gives these tests their suite name.
class Requests : public DiagFixture {};

TEST_P(Requests, EachExportSendsItsRequestWithItsMarkAndTimeout)
{
    for (const auto& c : requestCases()) {
        SCOPED_TRACE(c.name);
        // Reset before every case. The services that keep the previous time-out then show 1234,
        // while every other case proves it sets its own.
        engine().ReplyTimeout = 1234;
        forget();
        c.call();
        const auto got = requests();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), framed(c.body, c.marked));
        // The same request is checked as the timing recorder saw it leave, which also gives the
        // read wait it was sent with.
        const auto sent = timing->sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().frame, framed(c.body, c.marked));
        EXPECT_EQ(sent.front().readWait, c.timeoutMs);
    }
}

TEST_P(Requests, FlowControlIdentSendsNothingOnUsb)
{
    // On USB the call succeeds without sending anything. On LiveSpool it sends one request, 0x74
    // and 0x03 followed by the identifier high byte first, with a wait of 100.
    EXPECT_TRUE(SetFlowControlIdent(0x18DA10F1));
    if (GetParam() == Link::Usb) {
        EXPECT_TRUE(core.received().empty());
        return;
    }
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], framed({0x74, 0x03, 0x18, 0xDA, 0x10, 0xF1}, false));
    EXPECT_EQ(timing->sent().front().readWait, 100);
}

TEST_P(Requests, CanSignalExportsSendNothing)
{
    // None of these three calls sends a request or leaves a timing entry, on either link.
    SetCANSignalRate(1, 2);
    SendStopCANSignal(1, 2);
    SendCanTraceCallBack(3);
    EXPECT_TRUE(core.received().empty());
    EXPECT_TRUE(timing->sent().empty());
}

TEST_P(Requests, CountsBeyondTheArraysAreRefusedWithoutSending)
{
    uint8_t block[117] = {};
    uint8_t code = 0x5A;
    // 118 is one past the 117-byte block, so the call fails without sending and the answer byte
    // keeps its 0x5A marker.
    EXPECT_FALSE(DownloadData(0, 1, 118, block, &code));
    EXPECT_EQ(code, 0x5A);
    const uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_FALSE(SendWriteKLine(5, &code, four, 3));
    EXPECT_FALSE(SendConfigurationMsg(four, 3, &code, &code));
    DiagReplyRecord& rec = scratch();
    // For RequestFlash kind 4 the length names the requestData bytes to send; 118 is refused and
    // the length is left as it was.
    rec.length = 118;
    EXPECT_FALSE(RequestFlash(4, 0, 0, &rec));
    EXPECT_EQ(rec.length, 118);
    // A negative count and a null record are refused as well, and no refused call reaches the
    // logger.
    EXPECT_FALSE(RequestMode23(four, -1, &rec));
    EXPECT_FALSE(SendReadDTCByStatus(0, 0, nullptr));
    EXPECT_TRUE(core.received().empty());
    // A full block is sent whole.
    EXPECT_TRUE(DownloadData(0, 1, 117, block, &code));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].size(), 2u + 2 + 117 + 1);
}

TEST_P(Requests, UploadDataPreparesOnlyForKindsThreeAndFive)
{
    DiagReplyRecord& rec = scratch();
    // Kind 3 first sends a 0x90 request, then the 0xB0 request carrying the kind; kind 2 sends
    // only the latter. In both cases the record length becomes the kind.
    EXPECT_TRUE(RequestUploadData(3, &rec));
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{framed({0x90, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, false),
                                                   framed({0xB0, 0x03}, false)}));
    EXPECT_EQ(rec.length, 3);
    forget();
    EXPECT_TRUE(RequestUploadData(2, &rec));
    EXPECT_EQ(requests(), std::vector<sim::Bytes>{framed({0xB0, 0x02}, false)});
    EXPECT_EQ(rec.length, 2);
}

TEST_P(Requests, WriteKLineTakesTheAnswerFromTheReply)
{
    // The byte the K-Line answers a write with becomes the export's answer byte. Only the 3 bytes
    // the count names are written out of the 4 in d.
    kline.setWriteAnswer(0x6B);
    uint8_t answer = 0;
    const uint8_t d[] = {0x81, 0x10, 0xF1, 0x55};
    EXPECT_TRUE(SendWriteKLine(3, &answer, d, 3));
    EXPECT_EQ(answer, 0x6B);
    ASSERT_EQ(kline.written().size(), 1u);
    EXPECT_EQ(kline.written()[0], (sim::Bytes{0x81, 0x10, 0xF1}));

    kline.setReadBytes({0x83, 0xF1, 0x10, 0xC1, 0xE9, 0x8F});
    DiagReplyRecord& rec = scratch();
    // A marker that SendReadKLine must leave untouched.
    rec.replyCode = -7;
    EXPECT_TRUE(SendReadKLine(2, &rec));
    EXPECT_EQ(rec.replyCode, -7);
    // The vehicle's bytes from R[2] on; the length leaves out the sum byte.
    EXPECT_EQ(rec.payload[0], 0x83);
    // The six vehicle bytes fill raw positions 0 to 5, with 0x8F, the last of them, at 5.
    EXPECT_EQ(rec.rawArea[5], 0x8F);
    EXPECT_EQ(rec.length, 6);
}

INSTANTIATE_TEST_SUITE_P(Links, Requests, ::testing::Values(Link::Usb, Link::LiveSpool), linkName);

}  // namespace
}  // namespace corax::devhub::testing
