/*
 * Runs the reply download code (downloadReplyFrames, rawReplyCopy, the record copies and the
 * reply-byte readers) against a scripted FakeExchange, fed with frame-read replies built by the
 * iso_tp helpers for the USB and LiveSpool layouts. Each download test starts from usedState,
 * whose fields hold sentinel bytes. After a call, a test can therefore tell which bytes were
 * overwritten, which got the 0xAA fill, and which were left alone. groupsAsked checks every
 * request that was sent and turns the requests into a list of group sizes to compare. The cases
 * cover frame-count boundaries, single frames, refused calls, short and missing replies, counts
 * past the raw buffer, and the record copies.
 */
#include "protocol/reply_download.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devhub_protocol/fake_exchange.hpp"
#include "devhub_protocol/iso_tp.hpp"

using namespace corax::devhub;
using namespace corax::devhub::test;

namespace {

// Sentinels a previous download is taken to have left; a byte still equal to one of these after a
// call was not written by it.
constexpr std::uint8_t kOldPayload = 0x11;
constexpr std::uint8_t kOldRaw = 0x5A;

// Readable link label for parameterized test names and traces; any code other than kInterfaceUsb
// prints as LiveSpool, which fits the two links used here.
const char* linkName(std::int32_t code) { return code == kInterfaceUsb ? "USB" : "LiveSpool"; }

// A state as a previous download could have left it, so the tests see what
// a download overwrites and what it keeps.
std::unique_ptr<DownloadState> usedState(std::int32_t frameCount)
{
    auto state = std::make_unique<DownloadState>();
    state->payload.fill(kOldPayload);
    state->rawFrames.fill(kOldRaw);
    // 999 and 777 match no expected value, so a passing check proves the download set these
    // fields; frameCount is the value each test chooses.
    state->messageLength = 999;
    state->rawCount = 777;
    state->frameCount = frameCount;
    return state;
}

// Fails the test unless every request is a two-byte frame read (0x88, then a count) with a 2000 ms
// timeout and normalRequest off, and returns the counts, e.g. {5, 1} for six frames.
std::vector<std::uint8_t> groupsAsked(const FakeExchange& port)
{
    std::vector<std::uint8_t> groups;
    for (const auto& s : port.sent) {
        EXPECT_EQ(s.body.size(), 2u);
        EXPECT_EQ(s.body.at(0), 0x88);
        EXPECT_EQ(s.timeoutMs, 2000);
        EXPECT_FALSE(s.normalRequest);
        groups.push_back(s.body.at(1));
    }
    return groups;
}

// Compares every field usedState sets, so a refused call can be shown to leave the state exactly
// as it was.
bool sameState(const DownloadState& a, const DownloadState& b)
{
    return a.frameCount == b.frameCount && a.messageLength == b.messageLength && a.rawCount == b.rawCount &&
           a.payload == b.payload && a.rawFrames == b.rawFrames;
}

// One segmented download: how many frames segment() makes of the message and the group sizes the
// download must ask for, five at a time with the remainder last.
struct SegmentedCase {
    std::int32_t frames;
    std::size_t length;  // ISO 15765-2 message length, service byte included
    std::vector<std::uint8_t> groups;
};

// Found by gtest so a failing case prints as its frame count and length rather than raw bytes.
void PrintTo(const SegmentedCase& c, std::ostream* os) { *os << c.frames << " frames, length " << c.length; }

class SegmentedDownload : public testing::TestWithParam<std::tuple<SegmentedCase, std::int32_t>> {};

TEST_P(SegmentedDownload, ReassemblesTheMessageInGroupsOfFive)
{
    const auto& [c, link] = GetParam();
    const bool usb = link == kInterfaceUsb;
    const auto msg = makeMessage(c.length);
    const auto frames = segment(msg);
    // Guards the table: a length that does not give the listed frame count would test the wrong
    // boundary.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));

    FakeExchange port(link);
    for (auto& reply : downloadReplies(frames, usb))
        port.script(reply);
    auto state = usedState(c.frames);

    // Reply code 0 lets the download run; nonzero codes are covered by
    // RefusedOrNothingAnnouncedChangesNothing.
    EXPECT_TRUE(downloadReplyFrames(port, *state, 0));

    EXPECT_EQ(groupsAsked(port), c.groups);
    EXPECT_EQ(state->frameCount, c.frames);
    EXPECT_EQ(state->messageLength, static_cast<std::int32_t>(c.length));
    // Twelve raw bytes per frame, e.g. 6 frames give 72.
    EXPECT_EQ(state->rawCount, 12 * c.frames);
    // The service byte is dropped: payload[i] is msg[i + 1], so a 13-byte message fills
    // payload[0..11].
    for (std::size_t i = 0; i + 1 < c.length; ++i)
        ASSERT_EQ(state->payload[i], msg[i + 1]) << "payload byte " << i;
    // Everything after the message up to the end of the reply area gets the 0xAA fill rather than
    // keeping kOldPayload.
    for (std::size_t i = c.length - 1; i < kReplyAreaSize; ++i)
        ASSERT_EQ(state->payload[i], 0xAA) << "payload byte " << i;
    // Protocol and data bytes of every frame sit at the same raw positions on
    // both links; on the network links the identifiers come along whole.
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t j = usb ? 4 : 0; j < 12; ++j)
            ASSERT_EQ(state->rawFrames[12 * f + j], frames[f][j]) << "frame " << f << " byte " << j;
    // A complete download logs nothing, unlike the missing-reply and oversized-count cases below.
    EXPECT_TRUE(port.events.empty());
}

// Lengths sit on frame boundaries: 13 is a first frame plus one consecutive frame (6 + 7), 34
// fills exactly five (6 + 4 × 7), 36 and 41 need a sixth, 69 fills ten, and 76 needs an eleventh;
// each length runs on both links.
INSTANTIATE_TEST_SUITE_P(FrameCounts, SegmentedDownload,
                         testing::Combine(testing::Values(SegmentedCase{2, 13, {2}}, SegmentedCase{5, 34, {5}},
                                                          SegmentedCase{6, 36, {5, 1}}, SegmentedCase{6, 41, {5, 1}},
                                                          SegmentedCase{10, 69, {5, 5}},
                                                          SegmentedCase{11, 76, {5, 5, 1}}),
                                          testing::Values(kInterfaceUsb, kInterfaceLiveSpool)),
                         [](const auto& info) {
                             // Names such as 6frames_length36_USB.
                             return std::to_string(std::get<0>(info.param).frames) + "frames_length" +
                                    std::to_string(std::get<0>(info.param).length) + "_" +
                                    linkName(std::get<1>(info.param));
                         });

// The longest message the first frame can announce: 586 frames.
TEST(SegmentedDownloadGroups, LongestMessageAsksFiveAtATimeWithTheRestLast)
{
    // 4095 is the largest value the 12-bit first-frame length holds: 6 bytes, 584 full consecutive
    // frames and one last byte make 586 frames.
    const auto msg = makeMessage(4095);
    const auto frames = segment(msg);
    FakeExchange port(kInterfaceLiveSpool);
    for (auto& reply : downloadReplies(frames, false))
        port.script(reply);
    auto state = usedState(static_cast<std::int32_t>(frames.size()));
    ASSERT_TRUE(downloadReplyFrames(port, *state, 0));
    const auto groups = groupsAsked(port);
    // 586 frames are 117 groups of five plus a final group of one.
    ASSERT_EQ(groups.size(), 118u);
    EXPECT_EQ(groups.back(), 1);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), 5), 117);
    EXPECT_EQ(state->messageLength, 4095);
    EXPECT_TRUE(std::equal(msg.begin() + 1, msg.end(), state->payload.begin()));
    EXPECT_EQ(state->payload[4094], 0xAA);
}

// A message length that fits a single frame (1 to 7 bytes), paired with a link.
class SingleFrame : public testing::TestWithParam<std::tuple<std::size_t, std::int32_t>> {};

TEST_P(SingleFrame, TakesLengthAndSixBytesAndKeepsTheRest)
{
    const auto& [length, link] = GetParam();
    const bool usb = link == kInterfaceUsb;
    const auto frames = segment(makeMessage(length));
    ASSERT_EQ(frames.size(), 1u);
    const auto reply = frameReadReply(frames, usb);

    FakeExchange port(link);
    port.script(reply);
    auto state = usedState(1);

    EXPECT_TRUE(downloadReplyFrames(port, *state, 0));

    EXPECT_EQ(groupsAsked(port), std::vector<std::uint8_t>{1});
    EXPECT_EQ(state->messageLength, static_cast<std::int32_t>(length));
    // A single frame stores 13 raw bytes, R[1] through R[13] as they stand in the reply on either
    // link, echo byte first.
    EXPECT_EQ(state->rawCount, 13);
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(state->rawFrames[i], reply[i + 1]) << "raw byte " << i;
    // The six bytes after the service byte, padding included.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(state->payload[i], frames[0][6 + i]) << "payload byte " << i;
    // Past the six bytes a single frame carries, no fill is written, unlike the segmented case, so
    // the old payload remains.
    for (std::size_t i = 6; i < kReplyAreaSize; ++i)
        ASSERT_EQ(state->payload[i], kOldPayload) << "payload byte " << i;
    // Only 13 raw bytes are written; the fourteenth keeps its old value.
    EXPECT_EQ(state->rawFrames[13], kOldRaw);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SingleFrame,
                         testing::Combine(testing::Values(std::size_t{1}, std::size_t{4}, std::size_t{7}),
                                          testing::Values(kInterfaceUsb, kInterfaceLiveSpool)),
                         [](const auto& info) {
                             return "length" + std::to_string(std::get<0>(info.param)) + "_" +
                                    linkName(std::get<1>(info.param));
                         });

TEST(ReplyFrameDownload, RefusedOrNothingAnnouncedChangesNothing)
{
    struct Case {
        std::int32_t replyCode;
        std::int32_t frameCount;
    };
    // 0x11, 0x78 and -1 are nonzero reply codes; code 0 with frame counts 0 and -4 is the
    // nothing-announced case; each must return false before sending anything.
    for (const Case c : {Case{0x11, 3}, Case{0x78, 1}, Case{-1, 6}, Case{0, 0}, Case{0, -4}}) {
        FakeExchange port(kInterfaceLiveSpool);
        // A reply is scripted anyway, so a download that went ahead would find data and change the
        // state.
        port.script(frameReadReply(segment(makeMessage(20)), false));
        auto state = usedState(c.frameCount);
        const auto before = std::make_unique<DownloadState>(*state);

        EXPECT_FALSE(downloadReplyFrames(port, *state, c.replyCode)) << c.replyCode << "/" << c.frameCount;
        EXPECT_TRUE(port.sent.empty());
        EXPECT_TRUE(sameState(*state, *before));
    }
}

TEST(ReplyFrameDownload, AnnouncedLengthOfOneOrLessStillTakesOneByte)
{
    for (const std::int32_t link : {kInterfaceUsb, kInterfaceLiveSpool}) {
        for (const std::uint8_t announced : {std::uint8_t{1}, std::uint8_t{0}}) {
            const auto msg = makeMessage(13);
            auto frames = segment(msg);
            // Keeps the first-frame marker but rewrites the 12-bit length to 0 or 1, while the
            // frames still carry the 13-byte message.
            frames[0][4] = 0x10;
            frames[0][5] = announced;
            FakeExchange port(link);
            for (auto& reply : downloadReplies(frames, link == kInterfaceUsb))
                port.script(reply);
            auto state = usedState(2);

            EXPECT_TRUE(downloadReplyFrames(port, *state, 0));
            // The announced length is stored as given, yet one payload byte is still taken and the
            // rest gets the 0xAA fill.
            EXPECT_EQ(state->messageLength, announced);
            EXPECT_EQ(state->payload[0], msg[1]);
            for (std::size_t i = 1; i < kReplyAreaSize; ++i)
                ASSERT_EQ(state->payload[i], 0xAA);
        }
    }
}

// Counts past what the raw frame buffer holds fetch the frames that fit.
TEST(ReplyFrameDownload, HugeAnnouncedCountsFetchAtMostTheFramesThatFit)
{
    // The 586 frames of a 4095-byte message, padded to 1700 with filler consecutive frames whose
    // first data byte is 0x2F, so there are more frames than fit.
    auto frames = segment(makeMessage(4095));
    while (frames.size() < 1700)
        frames.push_back(frameWith({0x2F, 1, 2, 3, 4, 5, 6, 7}));
    for (const std::int32_t link : {kInterfaceUsb, kInterfaceLiveSpool}) {
        // 1670 is exactly the number of frames that fit; 1671 and 65535 ask for more, and all
        // three fetch 1670 frames in 334 groups of five.
        for (const std::int32_t announced : {1670, 1671, 65535}) {
            const bool usb = link == kInterfaceUsb;
            FakeExchange port(link);
            for (auto& reply : downloadReplies(frames, usb))
                port.script(reply);
            auto state = usedState(announced);

            EXPECT_TRUE(downloadReplyFrames(port, *state, 0));

            const auto groups = groupsAsked(port);
            EXPECT_EQ(groups.size(), 334u);
            EXPECT_EQ(std::count(groups.begin(), groups.end(), 5), 334);
            // The announced count stays in frameCount even though fewer frames were fetched.
            EXPECT_EQ(state->frameCount, announced);
            EXPECT_EQ(state->rawCount, 1670 * 12);
            EXPECT_EQ(state->messageLength, 4095);
            // The last frame's bytes are the last ones written (plus the two
            // trailing positions on USB); the rest of the buffer is untouched.
            EXPECT_EQ(state->rawFrames[1669 * 12 + 4], 0x2F);
            // On USB each group lands two positions later, so the writes end two bytes past 1670 ×
            // 12 = 20040.
            const std::size_t firstUntouched = 1670 * 12 + (usb ? 2 : 0);
            for (std::size_t i = firstUntouched; i < kReplyAreaSize; ++i)
                ASSERT_EQ(state->rawFrames[i], kOldRaw) << i;
            // Only the counts that exceed the buffer add an event.
            EXPECT_EQ(port.events.empty(), announced == 1670);
        }
    }
}

// The reply buffer a short reply lands in: tight (it ends where the reply
// ends, so a read past it trips the sanitizer) or the engine's, still holding
// a longer earlier reply whose bytes must not pass for frames.
struct ShortReplyPort {
    const char* name;
    // True: the reply buffer ends where the reply ends. False: the buffer still holds an earlier,
    // longer reply.
    bool tight;
};
constexpr std::array<ShortReplyPort, 2> kShortReplyPorts{ShortReplyPort{"tight", true}, ShortReplyPort{"stale", false}};

// For the stale kind, a 200-byte reply of 0x7E is left in the buffer first, so any byte read past
// the short reply would show up as 0x7E.
void prepare(FakeExchange& port, const ShortReplyPort& kind)
{
    if (!kind.tight)
        port.preload(std::vector<std::uint8_t>(200, 0x7E));
}

// A logger that sends less than it announced: the bytes it did send are
// taken, raw positions it did not fill keep their bytes, and nothing reads
// past the reply.
TEST(ReplyFrameDownload, ShortRepliesCopyWhatThereIs)
{
    const auto msg = makeMessage(34);
    const auto frames = segment(msg);
    for (const auto& kind : kShortReplyPorts) {
        for (const std::int32_t link : {kInterfaceUsb, kInterfaceLiveSpool}) {
            SCOPED_TRACE(std::string(kind.name) + " " + linkName(link));
            const bool usb = link == kInterfaceUsb;
            FakeExchange port(link, kind.tight);
            prepare(port, kind);
            auto reply = frameReadReply(frames, usb);
            // Keeps the length and echo bytes plus 24 frame bytes; the length byte still announces
            // all five frames.
            reply.resize(2 + 2 * 12);  // two of the five frames
            port.script(reply);
            auto state = usedState(5);

            EXPECT_TRUE(downloadReplyFrames(port, *state, 0));

            // rawCount follows the five announced frames (5 × 12), not the 24 bytes that came.
            EXPECT_EQ(state->rawCount, 60);
            EXPECT_EQ(state->messageLength, 34);
            // Raw bytes are taken from R[2] on, and on USB they land two positions later.
            const std::size_t shift = usb ? 2 : 0;
            for (std::size_t i = 0; i < 24; ++i)
                EXPECT_EQ(state->rawFrames[i + shift], reply[i + 2]);
            // Positions past the received bytes keep kOldRaw, neither 0x7E nor zeros.
            for (std::size_t i = 24 + shift; i < kReplyAreaSize; ++i)
                ASSERT_EQ(state->rawFrames[i], kOldRaw) << i;
            // First frame's 5 bytes and the second frame's 7 are the message.
            for (std::size_t i = 0; i < 12; ++i)
                EXPECT_EQ(state->payload[i], msg[i + 1]);
        }
    }
}

TEST(ReplyFrameDownload, LengthBytesMissingFromAShortReplyCountAsZero)
{
    for (const auto& kind : kShortReplyPorts) {
        for (const std::int32_t link : {kInterfaceUsb, kInterfaceLiveSpool}) {
            SCOPED_TRACE(std::string(kind.name) + " " + linkName(link));
            FakeExchange segmented(link, kind.tight);
            prepare(segmented, kind);
            // On both links the first frame's protocol and length bytes lie past this four-byte
            // reply, so they read as zero and three announced frames give message length 0.
            segmented.script({0x04, 0x88, 0x00, 0x00});
            auto state = usedState(3);
            EXPECT_TRUE(downloadReplyFrames(segmented, *state, 0));
            EXPECT_EQ(state->messageLength, 0);
            // Still 3 × 12, taken from the announced count.
            EXPECT_EQ(state->rawCount, 36);
            EXPECT_EQ(state->payload[1], 0xAA);

            FakeExchange single(link, kind.tight);
            prepare(single, kind);
            // Single frame with only R[2] and R[3] present: length reads 0, rawCount stays 13, the
            // three bytes from R[1] are copied, rawFrames[3] is untouched, and payload[0] keeps
            // its old value.
            single.script({0x04, 0x88, 0x01, 0x02});
            state = usedState(1);
            EXPECT_TRUE(downloadReplyFrames(single, *state, 0));
            EXPECT_EQ(state->messageLength, 0);
            EXPECT_EQ(state->rawCount, 13);
            EXPECT_EQ(state->rawFrames[0], 0x88);
            EXPECT_EQ(state->rawFrames[3], kOldRaw);
            EXPECT_EQ(state->payload[0], kOldPayload);
        }
    }
}

// A frame read that stores no reply is not repeated: the download goes on
// with what the reply buffer still holds and notes it in the event list.
TEST(ReplyFrameDownload, MissingReplyGoesOnWithTheBufferAndLogsCrc)
{
    // 69 bytes make ten frames, read as two groups of five.
    const auto msg = makeMessage(69);
    const auto frames = segment(msg);
    const auto replies = downloadReplies(frames, false);

    FakeExchange port(kInterfaceLiveSpool);
    port.script(replies[0]);
    // The second frame read stores no reply.
    port.scriptNoReply();
    auto state = usedState(10);

    EXPECT_TRUE(downloadReplyFrames(port, *state, 0));

    // The group that got no reply is not asked for again.
    EXPECT_EQ(groupsAsked(port), (std::vector<std::uint8_t>{5, 5}));
    EXPECT_EQ(state->rawCount, 120);
    // The second group's raw bytes repeat the first reply, which is still in the buffer.
    for (std::size_t i = 0; i < 60; ++i)
        EXPECT_EQ(state->rawFrames[60 + i], state->rawFrames[i]);
    ASSERT_EQ(port.events.size(), 1u);
    EXPECT_EQ(port.events[0].rfind("CRC ", 0), 0u) << port.events[0];

    // Where the buffer ends with the reply, there is nothing to go on with.
    FakeExchange tight(kInterfaceLiveSpool, /*tight=*/true);
    // With a tight buffer nothing of the first reply remains, so positions 60 to 119 keep kOldRaw,
    // but the event is still logged.
    tight.script(replies[0]);
    tight.scriptNoReply();
    state = usedState(10);
    EXPECT_TRUE(downloadReplyFrames(tight, *state, 0));
    for (std::size_t i = 60; i < 120; ++i)
        EXPECT_EQ(state->rawFrames[i], kOldRaw);
    EXPECT_EQ(tight.events.size(), 1u);

    FakeExchange single(kInterfaceUsb);
    // A single-frame download with no reply logs the same kind of event.
    single.scriptNoReply();
    state = usedState(1);
    EXPECT_TRUE(downloadReplyFrames(single, *state, 0));
    ASSERT_EQ(single.events.size(), 1u);
    EXPECT_EQ(single.events[0].rfind("CRC ", 0), 0u);
}

struct RecordFixture : testing::Test {
    void SetUp() override
    {
        // The whole record is set to 0x33 so fields a copy leaves alone stay visible, and it gets
        // a reply code the copies must keep.
        record = std::make_unique<DiagReplyRecord>();
        std::memset(record.get(), 0x33, sizeof(DiagReplyRecord));
        record->replyCode = 0x12;
    }
    std::unique_ptr<DiagReplyRecord> record;
};

TEST_F(RecordFixture, CopyToTheRecordHandsOverTheLastDownload)
{
    const auto msg = makeMessage(41);
    FakeExchange port(kInterfaceLiveSpool);
    for (auto& reply : downloadReplies(segment(msg), false))
        port.script(reply);
    auto state = usedState(6);
    ASSERT_TRUE(downloadReplyFrames(port, *state, 0));

    // copyToRecord hands over length and payload only; rawArea and replyCode stay as they were.
    copyToRecord(*state, *record);
    EXPECT_EQ(record->length, 41);
    EXPECT_EQ(std::memcmp(record->payload, state->payload.data(), kReplyAreaSize), 0);
    EXPECT_EQ(record->rawArea[0], 0x33);
    EXPECT_EQ(record->replyCode, 0x12);

    // Copies the raw frames into rawArea and leaves requestData and replyCode.
    copyRawFramesToRecord(*state, *record);
    EXPECT_EQ(std::memcmp(record->rawArea, state->rawFrames.data(), kReplyAreaSize), 0);
    EXPECT_EQ(record->requestData[0], 0x33);
    EXPECT_EQ(record->replyCode, 0x12);
}

TEST_F(RecordFixture, RawReplyCopyTakesTheReplyFromR2)
{
    FakeExchange port(kInterfaceLiveSpool);
    std::vector<std::uint8_t> older(40, 0x77);
    // 40 bytes of 0x77 from an earlier reply, longer than the new 10-byte one.
    port.preload(older);
    port.script({0x0A, 0x78, 0x00, 1, 2, 3, 4, 5, 6, 0x99});
    // replyLength() is 10 here, so the count passed below is 7.
    ASSERT_TRUE(port.sendAndWait(std::array<std::uint8_t, 2>{0x78, 0x01}, 1000, false));
    auto state = usedState(4);
    state->messageLength = 55;

    rawReplyCopy(port, *state, *record, port.replyLength() - 3);

    // ReplyLength bytes from R[2] on, as the reply buffer holds them.
    const std::vector<std::uint8_t> expected{0x00, 1, 2, 3, 4, 5, 6, 0x99, 0x77, 0x77};
    // The payload gets replyLength (10) bytes from R[2]: eight from this reply, plus R[10] and
    // R[11], which still hold 0x77 from the earlier reply.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(state->payload[i], expected[i]) << i;
    EXPECT_EQ(state->payload[expected.size()], kOldPayload);
    // The record length is the count passed in, 7, not the number of bytes copied.
    EXPECT_EQ(record->length, 7);
    EXPECT_EQ(std::memcmp(record->payload, state->payload.data(), kReplyAreaSize), 0);
    // The record's payload and rawArea both receive the state payload.
    EXPECT_EQ(std::memcmp(record->rawArea, state->payload.data(), kReplyAreaSize), 0);
    EXPECT_EQ(record->replyCode, 0x12);
    // Neither frameCount nor messageLength is touched.
    EXPECT_EQ(state->frameCount, 4);
    EXPECT_EQ(state->messageLength, 55);
}

TEST_F(RecordFixture, RawReplyCopyWithoutReplyCollectsNothing)
{
    FakeExchange port(kInterfaceLiveSpool);
    port.preload(std::vector<std::uint8_t>(40, 0x77));
    port.scriptNoReply();
    // No reply arrives, so replyLength() is 0 and -3 is passed; it is stored as the record length
    // as is.
    EXPECT_FALSE(port.sendAndWait(std::array<std::uint8_t, 2>{0xC8, 0x00}, 1000, false));
    auto state = usedState(0);

    rawReplyCopy(port, *state, *record, port.replyLength() - 3);

    EXPECT_EQ(record->length, -3);
    // The state payload is not written, and the record receives its old bytes.
    for (std::size_t i = 0; i < kReplyAreaSize; ++i)
        ASSERT_EQ(record->payload[i], kOldPayload);
}

TEST_F(RecordFixture, RawReplyCopyNeverReadsPastTheBuffer)
{
    FakeExchange port(kInterfaceUsb, /*tight=*/true);
    // A tight USB buffer exactly six bytes long.
    port.script({0x06, 0xB0, 0x00, 0x41, 0x42, 0x43});
    ASSERT_TRUE(port.sendAndWait(std::array<std::uint8_t, 2>{0xB0, 0x02}, 5000, false));
    auto state = usedState(0);

    // Only R[2] to R[5] fit, so payload[0..3] are written and payload[4] keeps its old value.
    rawReplyCopy(port, *state, *record, 2);

    EXPECT_EQ(state->payload[0], 0x00);
    EXPECT_EQ(state->payload[3], 0x43);
    EXPECT_EQ(state->payload[4], kOldPayload);
    EXPECT_EQ(record->length, 2);
}

TEST(ReplyBytes, FrameCountsComeFromR3AndR4)
{
    FakeExchange port(kInterfaceLiveSpool, /*tight=*/true);
    port.script({0x06, 0x0C, 0x00, 0x02, 0x9A, 0x00});
    ASSERT_TRUE(port.sendAndWait(std::array<std::uint8_t, 1>{0x0C}, 5000, false));
    // R[3] alone gives 2; R[3] and R[4], high byte first, give 0x029A.
    EXPECT_EQ(frameCountFromReply(port), 2);
    EXPECT_EQ(wideFrameCountFromReply(port), 0x029A);
    EXPECT_EQ(replyByte(port, 5), 0x00);
    // Indexes past the end of a tight buffer yield 0 rather than a read beyond it.
    EXPECT_EQ(replyByte(port, 6), 0x00);  // past the buffer
    EXPECT_EQ(replyByte(port, 100000), 0x00);
}

TEST(DownloadStateOfTheProcess, IsOneSharedObject)
{
    // downloadState() returns the same object on every call, so a change made through it is seen
    // by any later caller.
    DownloadState& a = downloadState();
    a.frameCount = 42;
    EXPECT_EQ(&a, &downloadState());
    EXPECT_EQ(downloadState().frameCount, 42);
    // Reset so the shared value does not leak into later tests.
    a.frameCount = 0;
}

}  // namespace
