/*
 * Checks the simulated ECU and K-line against what the PC side reads from their replies. Requests
 * go straight to answerEcuMessage or answerKLineMessage, or through the LoggerCore once the ECU
 * and K-line handlers are registered. Replies are checked as well-formed blocks whose data runs
 * from R[2] to just before the trailing sum. Long answers are stored as frames that the PC fetches
 * with 88 requests in groups of at most five, and PcDownload replays that loop on both link kinds.
 * Further tests cover scripted codes, pending sequences, size limits on answers and command bytes
 * the logger keeps for its own operations.
 */
#include "ecu/ecu.hpp"
#include "ecu/ecu_handlers.hpp"
#include "sim_ecu/pc_download.hpp"
#include "sim_ecu/requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

using namespace corax::sim;
using namespace corax::sim::testing;

namespace {

// Data bytes of a reply: R[2] up to, not including, the sum.
Bytes dataOf(const Bytes& reply)
{
    // A malformed reply is reported but does not stop the test; replies shorter than three bytes
    // yield empty data, so the caller's comparison fails instead of reading out of range.
    EXPECT_TRUE(wellFormedReply(reply));
    return reply.size() < 3 ? Bytes{} : Bytes(reply.begin() + 2, reply.end() - 1);
}

// Bytes count up from 0x11 and byte 0 is replaced by the service: messageOf(4) is 58 12 13 14.
Bytes messageOf(std::size_t length, std::uint8_t service = 0x58)
{
    Bytes message(length);
    std::iota(message.begin(), message.end(), std::uint8_t{0x11});
    message[0] = service;
    return message;
}

}  // namespace

TEST(EcuServices, ReplyLayoutsOfEveryService)
{
    struct Case {
        const char* name;
        Bytes request;
        Bytes data;  // R[2] ... before the sum, with the service's default answer
    };
    const std::vector<Case> cases{
        {"StartDiagnostics: code, 1 frame (50 81)", unmarked({0x00, 0x81, 0x00, 0x00}), {0x00, 0x01}},
        {"EndSession", unmarked({0x10}), {0x00, 0x00}},
        {"ReadFreezeFrame", unmarked({0x04, 0x01, 0x04, 0x00, 0x10}), {0x00, 0x01}},
        {"ClearDiagnosticInfo", unmarked({0x08, 0xFF, 0x00, 0, 0, 0, 0}), {0x00, 0x00}},
        {"ReadDtcByStatus: 16-bit count", unmarked({0x0C, 0x02, 0xFF, 0x00}), {0x00, 0x00, 0x01}},
        {"KeySession", unmarked({0x20, 1, 2, 7, 6, 5, 4, 3}), {0x00, 0x00}},
        {"StartRoutine", unmarked({0x28, 0x01, 0x02}), {0x00, 0x01}},
        {"ActivateSoftware", unmarked({0x28, 0x01, 0x03, 0x01, 0x00, 0x0F, 0x80, 0x90}), {0x00, 0x01}},
        {"RoutineResults", unmarked({0x30, 0x01}), {0x00, 0x01}},
        {"DownloadAddress", unmarked({0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {0x00, 0x00}},
        {"UpLoad", unmarked({0x38, 0x02, 0, 0, 1, 0, 2, 0, 3, 4}), {0x00, 0x00}},
        {"TransferExit: five bytes, not a status reply", unmarked({0x40, 0, 0, 0, 0, 0, 0}), {0x00, 0x00}},
        {"DiagnosticCommand", unmarked({0x48, 0x00, 0x01, 1, 2, 3, 4}), {0x00, 0x00}},
        {"RequestPids", unmarked({0x50, 0x01, 0x0C, 0x0D}), {0x00, 0x01}},
        {"AddNewPid: announces none", unmarked({0x54, 1, 2, 3, 4, 5, 6}), {0x00, 0x00}},
        {"ClearPids: 10-byte default, 2 frames", unmarked({0x58, 1, 2, 3, 4, 5, 6, 7, 8, 9}), {0x00, 0x02}},
        {"SendReqUploadBuffer (general)",
         unmarked({0x5C, 0x01, 0x01, 0x36, 0, 0, 0, 0, 0, 0, 0, 0}),
         {0x00, 0x00, 0x01}},
        {"Mode23", unmarked({0x1C, 0x22, 0x02, 0xF1, 0x90}), {0x00, 0x01}},
        {"FlowControlIdent", unmarked({0x74, 0x03, 0x00, 0x00, 0x07, 0xE0}), {0x00, 0x00}},
        {"GetDtcEvents: raw, code only", unmarked({0x78, 0x02, 0x05}), {0x00}},
        {"CalcChecksum", unmarked({0x80, 1, 2, 3, 0x12, 0x34}), {0x00, 0x00}},
        {"EndDownloadBlock", unmarked({0x84, 0x01}), {0x00, 0x00}},
        {"PrepareUpload", unmarked({0x90, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}), {0x00, 0x00}},
        {"DownloadData", unmarked({0x94, 0x01, 0x03, 0xAA, 0xBB, 0xCC}), {0x00, 0x00}},
        {"RequestFlash: marked, raw", marked({0x9C, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0xF4}), {0x00}},
        {"RequestUploadData K=3: code and K-1 bytes", unmarked({0xB0, 0x03}), {0x00, 0x00, 0x00}},
        {"WriteDataByCommonId", unmarked({0xCC, 0xF1, 0x90, 0x01}), {0x00, 0x01}},
        {"DynamicDefineDataIdent", unmarked({0xD0, 0x01, 0x02}), {0x00, 0x00}},
        {"ReadDataByPeriodicDataIdent", unmarked({0xD4, 0x01}), {0x00, 0x00}},
        {"malformed StartDiagnostics: code 0x13", unmarked({0x00, 0x81}), {0x13, 0x00}},
    };
    // One Ecu answers every case in turn on a network link.
    Ecu ecu;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes reply = answerEcuMessage(ecu, LinkKind::Network, c.request);
        ASSERT_TRUE(wellFormedReply(reply));
        EXPECT_EQ(reply[1], c.request[1]) << "echo";
        EXPECT_EQ(dataOf(reply), c.data);
    }
    // Both the well-formed and the malformed StartDiagnostics requests are counted.
    EXPECT_EQ(ecu.requestCount(EcuService::StartDiagnostics), 2u);
}

TEST(EcuServices, LoggerOperationsOnSharedCommandBytesAreNotTheEcus)
{
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"sleep", marked({0x10})},
        {"free space", marked({0x1C, 0x01})},
        {"usage", marked({0x38, 0x01})},
        {"converter", unmarked({0x40, 0x04, 0x02})},
        {"erase vehicle", unmarked({0x50})},
        {"firmware block", marked({0x78, 0x00, 0x00, 0x02, 0xAA, 0xBB})},
        {"erase vehicle directly", marked({0x80})},
        {"end sequence", marked({0x84, 0x01})},
        {"firmware start", marked({0x84, 0x00})},
        {"firmware sum", marked({0x88, 0x00})},
        {"start sequence", marked({0x90, 0x10, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"hardware type", marked({0x94, 0x00})},
        {"clear active vehicle", marked({0x9C})},
        {"system information", unmarked({0x9C, 0x03})},
        {"card volume information", marked({0xB0, 0x40})},
        {"card erase status (marked B0 K)", marked({0xB0, 0x03})},
    };
    // Each message parses as a request and uses a command byte shared with an ECU service or the
    // 88 frame read, yet must be classified as neither.
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const auto parsed = parseRequest(message);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(classifyEcuRequest(*parsed));
        EXPECT_FALSE(isFrameRead(*parsed));
    }
}

TEST(EcuDownload, ThePcReassemblesEveryLengthOnBothLinks)
{
    struct Case {
        std::size_t length;
        std::vector<int> groups;
    };
    // Lengths around frame boundaries: 7 bytes still fit one frame and 8 need two; 34 fit five
    // frames and 41 need a sixth, which the PC fetches as a second group.
    const std::vector<Case> cases{
        {1, {1}},     {3, {1}},        {7, {1}},
        {8, {2}},     {34, {5}},       {41, {5, 1}},
        {69, {5, 5}}, {76, {5, 5, 1}}, {300, std::vector<int>(8, 5)},
    };
    for (const LinkKind link : {LinkKind::Network, LinkKind::Usb}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((link == LinkKind::Usb ? "usb " : "network ") + std::to_string(c.length));
            Ecu ecu;
            const Bytes message = messageOf(c.length);
            ecu.setAnswer(EcuService::ReadDtcByStatus, {.message = message});
            const Bytes reply = answerEcuMessage(ecu, link, unmarked({0x0C, 0x02, 0xFF, 0x00}));
            ASSERT_EQ(reply[2], 0x00);
            // The frame count is big-endian in R[3] and R[4]: 300 bytes announce 00 2B, which is
            // 43.
            const int count = reply[3] * 256 + reply[4];
            // PcDownload fetches count frames from the same Ecu over the same link and records its
            // groups in pc.groups.
            PcDownload pc{link, [&](const Bytes& r) { return answerEcuMessage(ecu, link, r); }, {}};
            Bytes payload = pc.run(count);
            std::vector<int> expectedGroups = c.groups;
            if (c.length == 300)
                expectedGroups.push_back(3);  // 43 frames
            EXPECT_EQ(pc.groups, expectedGroups);
            // A single frame hands over six bytes; only the message's own count.
            payload.resize(std::min(payload.size(), c.length - 1));
            // The service byte, message byte 0, is not part of the payload.
            EXPECT_EQ(payload, Bytes(message.begin() + 1, message.end()));
            // Every stored frame was fetched.
            EXPECT_EQ(ecu.unreadFrames(), 0u);
        }
    }
}

TEST(EcuDownload, FrameReadsServeAtMostFiveAndNothingBeyondTheStore)
{
    Ecu ecu;
    ecu.setAnswer(EcuService::General, {.message = messageOf(41, 0x76)});  // 6 frames
    const Bytes reply = answerEcuMessage(ecu, LinkKind::Network, unmarked({0x5C, 1, 1, 0x36, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Code 00, then the frame count 0x0006 in two bytes.
    EXPECT_EQ(dataOf(reply), (Bytes{0x00, 0x00, 0x06}));
    // ActivateECUSoftware asks for all frames at once: five come back.
    EXPECT_EQ(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x88, 0x06})).size(), 2u + 60 + 1);
    // The one frame left comes back on USB as 12 bare bytes, with no header or sum.
    EXPECT_EQ(answerEcuMessage(ecu, LinkKind::Usb, unmarked({0x88, 0x05})).size(), 12u);
    // With the store exhausted the read gets no reply at all.
    EXPECT_TRUE(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x88, 0x01})).empty());

    // An answer the logger announces itself is served the same way.
    EXPECT_EQ(ecu.storeAnswer(messageOf(8, 0x61)), 2u);
    // Network frame reads wrap 12 bytes per frame in two header bytes and a sum: 2 + 24 + 1.
    EXPECT_EQ(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x88, 0x02})).size(), 2u + 24 + 1);
}

TEST(EcuAnswers, NegativeCodesAnnounceNothingAndDropTheStore)
{
    Ecu ecu;
    ecu.setAnswer(EcuService::ReadDtcByStatus, {.message = messageOf(20)});
    answerEcuMessage(ecu, LinkKind::Network, unmarked({0x0C, 0x02, 0xFF, 0x00}));
    // 20 bytes take three frames.
    EXPECT_EQ(ecu.storedFrames(), 3u);

    // A nonzero code replaces the answer: the reply carries the code and a zero count, and the
    // frames stored by the earlier request are dropped.
    ecu.setAnswer(EcuService::ReadDtcByStatus, {.code = 0x11});
    EXPECT_EQ(dataOf(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x0C, 0x02, 0xFF, 0x00}))),
              (Bytes{0x11, 0x00, 0x00}));
    EXPECT_EQ(ecu.storedFrames(), 0u);

    ecu.setAnswer(EcuService::ReadFreezeFrame, {.code = 0x31});
    EXPECT_EQ(dataOf(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x04, 1, 4, 0, 0x10}))), (Bytes{0x31, 0x00}));
    // In the raw GetDtcEvents layout a nonzero code suppresses the message bytes; with code 0 they
    // follow the code.
    ecu.setAnswer(EcuService::GetDtcEvents, {.code = 0x22, .message = Bytes{1, 2, 3}});
    EXPECT_EQ(dataOf(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x78, 0x01}))), (Bytes{0x22}));
    ecu.setAnswer(EcuService::GetDtcEvents, {.message = Bytes{1, 2, 3}});
    EXPECT_EQ(dataOf(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x78, 0x01}))), (Bytes{0x00, 1, 2, 3}));
}

TEST(EcuAnswers, PendingSequencesPrecedeEveryFinalAnswer)
{
    for (const std::uint8_t pendingCode : {kResponsePending, kBusyRepeatRequest}) {
        SCOPED_TRACE(int(pendingCode));
        Ecu ecu;
        // Three pending replies come before the final answer; the fifth request shows the count
        // starts over after it.
        ecu.setAnswer(EcuService::StartRoutine,
                      {.message = Bytes{0x71, 0x05}, .pending = 3, .pendingCode = pendingCode});
        std::vector<std::uint8_t> codes;
        for (int i = 0; i < 5; ++i)
            codes.push_back(answerEcuMessage(ecu, LinkKind::Network, unmarked({0x28, 0x05, 0x00}))[2]);
        EXPECT_EQ(codes, (std::vector<std::uint8_t>{pendingCode, pendingCode, pendingCode, 0x00, pendingCode}));
    }
}

TEST(EcuAnswers, AControlUnitThatStaysPendingMakesThePcSendSixtyOneTimes)
{
    Ecu ecu;
    // 1000 pending replies are more than the PC will wait for.
    ecu.setAnswer(EcuService::StartRoutine, {.pending = 1000});
    // The PC's loop: repeat while the code is 0x21 or 0x78, at most 60 times.
    std::uint8_t code = answerEcuMessage(ecu, LinkKind::Network, unmarked({0x28, 0x01, 0x00}))[2];
    for (int repeats = 0; (code == 0x21 || code == 0x78) && repeats < 60; ++repeats)
        code = answerEcuMessage(ecu, LinkKind::Network, unmarked({0x28, 0x01, 0x00}))[2];
    EXPECT_EQ(code, 0x78);
    // The first request plus 60 repeats make 61, and the last code is still pending.
    EXPECT_EQ(ecu.requestCount(EcuService::StartRoutine), 61u);
}

TEST(EcuAnswers, ActivationResultWhereThePcLooks)
{
    const Bytes activate = unmarked({0x28, 0x01, 0x03, 0x01, 0x00, 0x0F, 0x80, 0x90});
    struct Case {
        LinkKind link;
        Bytes message;
        std::uint8_t r11;
    };
    // R[11] is the message's byte 4 on network links, byte 6 (here padding) on USB.
    for (const auto& c :
         {Case{LinkKind::Network, {}, 0x00}, Case{LinkKind::Network, {0x71, 0x01, 0x03, 0x01, 0x05}, 0x05},
          Case{LinkKind::Usb, {0x71, 0x01, 0x03, 0x01, 0x05, 0x00, 0x07}, 0x07}}) {
        Ecu ecu;
        if (!c.message.empty())
            ecu.setAnswer(EcuService::ActivateSoftware, {.message = c.message});
        // R[3] of the activation reply is the frame count, used as the 88 request's argument.
        const Bytes reply = answerEcuMessage(ecu, c.link, activate);
        const Bytes frames = answerEcuMessage(ecu, c.link, unmarked({0x88, reply[3]}));
        EXPECT_EQ(at(frames, 11), c.r11);
    }
}

TEST(EcuAnswers, RefusesAnswersItCannotCarry)
{
    Ecu ecu;
    // Flash answers may hold at most 123 bytes and General answers at most 4095.
    EXPECT_THROW(ecu.setAnswer(EcuService::Flash, {.message = Bytes(124, 0)}), std::invalid_argument);
    EXPECT_NO_THROW(ecu.setAnswer(EcuService::Flash, {.message = Bytes(123, 0)}));
    EXPECT_THROW(ecu.setAnswer(EcuService::General, {.message = Bytes(4096, 0)}), std::invalid_argument);
    EXPECT_NO_THROW(ecu.setAnswer(EcuService::General, {.message = Bytes(4095, 0)}));
    // With frames of 6 and then 7 bytes, as the download test counts them, 1784 bytes make 255
    // frames, the most a one-byte count holds; 1785 would need 256.
    EXPECT_THROW(ecu.setAnswer(EcuService::StartDiagnostics, {.message = Bytes(1785, 0)}), std::invalid_argument);
    EXPECT_NO_THROW(ecu.setAnswer(EcuService::StartDiagnostics, {.message = Bytes(1784, 0)}));
    // A one-byte KeySession message and a negative pending count are both refused.
    EXPECT_THROW(ecu.setAnswer(EcuService::KeySession, {.message = Bytes{0x67}}), std::invalid_argument);
    EXPECT_THROW(ecu.setAnswer(EcuService::KeySession, {.pending = -1}), std::invalid_argument);
}

TEST(KLine, InitWriteAndReadAsThePcReadsThem)
{
    KLine kline;
    // C0 initialises the line and answers 00 00.
    EXPECT_EQ(dataOf(answerKLineMessage(kline, unmarked({0xC0}))), (Bytes{0x00, 0x00}));
    EXPECT_TRUE(kline.initialised());

    kline.setWriteAnswer(0x55);
    // The answer byte set above comes back in R[3] for every write.
    const Bytes write = answerKLineMessage(kline, unmarked({0xC4, 0x81, 0x10, 0xF1}));
    EXPECT_EQ(write[3], 0x55);  // the answer byte
    EXPECT_EQ(answerKLineMessage(kline, unmarked({0xC4}))[3], 0x55);
    // Each C4 is recorded as written, the empty one included.
    EXPECT_EQ(kline.written(), (std::vector<Bytes>{{0x81, 0x10, 0xF1}, {}}));

    // The PC copies R[2] onward, ReplyLength - 3 bytes: exactly the bytes read.
    kline.setReadBytes({0x83, 0xF1, 0x10});
    // A queued read is served before the standing read bytes, and each C8 argument is recorded.
    kline.queueRead({0x01});
    EXPECT_EQ(dataOf(answerKLineMessage(kline, unmarked({0xC8, 0x05}))), (Bytes{0x01}));
    const Bytes read = answerKLineMessage(kline, unmarked({0xC8, 0x06}));
    EXPECT_EQ(read.size() - 3, 3u);
    EXPECT_EQ(dataOf(read), (Bytes{0x83, 0xF1, 0x10}));
    EXPECT_EQ(kline.readArguments(), (std::vector<std::uint8_t>{0x05, 0x06}));

    kline.setInitCode(0x22);
    // A nonzero init code is answered in R[2] and leaves the line not initialised.
    EXPECT_EQ(answerKLineMessage(kline, unmarked({0xC0}))[2], 0x22);
    EXPECT_FALSE(kline.initialised());
    // The standing read bytes may not be empty.
    EXPECT_THROW(kline.setReadBytes({}), std::invalid_argument);
    // C0 00 00 is the logger's vehicle identifier query, not the line's.
    EXPECT_FALSE(kline.reply(*parseRequest(marked({0xC0, 0x00, 0x00}))));
}

TEST(EcuHandlers, TheLoggerCoreRoutesDiagnosticsAndKeepsItsOwnOperations)
{
    LoggerCore core;
    Ecu ecu;
    KLine kline;
    // USB link, so frame reads return bare frames.
    registerEcuHandlers(core, ecu, LinkKind::Usb);
    registerKLineHandlers(core, kline);
    ecu.setAnswer(EcuService::RequestPids, {.message = messageOf(20, 0x41)});

    auto reply = [&](const Bytes& message) {
        const Response response = core.handle(message);
        return response.blocks.empty() ? Bytes{} : response.blocks.front();
    };
    // 20 bytes announce three frames.
    EXPECT_EQ(dataOf(reply(unmarked({0x50, 0x01, 0x0C, 0x0D}))), (Bytes{0x00, 0x03}));
    EXPECT_EQ(reply(unmarked({0x88, 0x03})).size(), 36u);                           // USB: bare frames
    EXPECT_EQ(reply(marked({0x88, 0x00})), (Bytes{0x05, 0x88, 0x00, 0x00, 0x88}));  // firmware sum: not a frame read
    EXPECT_EQ(reply({0x03, 0x40, 0x40}), (Bytes{0x04, 0x40, 0x40, 0x00}));          // ping
    EXPECT_EQ(reply(marked({0xBC, 0x02})).size(), 2u + 17 + 1);                     // manufacturing record
    // TransferExit, a K-line write and a periodic read still reach their simulators.
    EXPECT_EQ(dataOf(reply(unmarked({0x40, 0, 0, 0, 0, 0, 0}))), (Bytes{0x00, 0x00}));
    EXPECT_EQ(dataOf(reply(unmarked({0xC4, 0x01}))), (Bytes{0x00, 0x00}));
    EXPECT_EQ(dataOf(reply(unmarked({0xD4, 0x01}))), (Bytes{0x00, 0x00}));
    // The D4 request reached the ECU exactly once.
    EXPECT_EQ(ecu.requestCount(EcuService::PeriodicDataIdent), 1u);
}

TEST(EcuHandlers, SubBytesOfTheLoggersOwnOperationsStayWithTheirModules)
{
    LoggerCore core;
    // Command and sub-byte pairs of the logger's own modules, each given a stub that answers EE
    // EE.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> theirs{
        {0x1C, 0x01}, {0x38, 0x01}, {0x40, 0x04}, {0x78, 0x00}, {0x84, 0x00}, {0x88, 0x00},
        {0x94, 0x00}, {0x94, 0x98}, {0x9C, 0x03}, {0xB0, 0x40}, {0xB0, 0x93}, {0x68, 0x01}};
    for (const auto& [theirCommand, sub] : theirs)
        core.registerSubHandler(theirCommand, sub, [command = theirCommand](std::span<const std::uint8_t>) {
            return makeReply(command, Bytes{0xEE, 0xEE});
        });
    Ecu ecu;
    KLine kline;
    // ECU and K-line handlers are registered after the stubs.
    registerEcuHandlers(core, ecu, LinkKind::Network);
    registerKLineHandlers(core, kline);
    for (const auto& [command, sub] : theirs) {
        SCOPED_TRACE(int(command));
        const auto response = core.handle(marked({command, sub, 0x00}));
        ASSERT_EQ(response.blocks.size(), 1u);
        // Each pair is still answered by its stub.
        EXPECT_EQ(response.blocks[0][2], 0xEE);
    }
    // 1C 01 never reached the ECU's Mode23 service.
    EXPECT_EQ(ecu.requestCount(EcuService::Mode23), 0u);
}
