// The download against the simulated control unit's own ISO 15765-2
// segmentation and frame-read replies: a second, independent writing of the
// frame layout on both links.
#include "protocol/reply_download.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devhub_protocol/fake_exchange.hpp"
#include "devhub_protocol/iso_tp.hpp"
#include "ecu/stored_frames.hpp"

using namespace corax::devhub;

namespace {

// The parameters are the message length and whether the USB layout is used; frames and replies
// come from the simulated control unit rather than the test helpers.
class SimulatedEcuFrames : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(SimulatedEcuFrames, ReassembleToTheMessage)
{
    const auto& [length, usb] = GetParam();
    const auto msg = test::makeMessage(length);
    const auto frames = corax::sim::segmentMessage(msg, 0x18DAF110, 0x00);
    const auto link = usb ? corax::sim::LinkKind::Usb : corax::sim::LinkKind::Network;

    test::FakeExchange port(usb ? kInterfaceUsb : kInterfaceLiveSpool);
    // Five frames per scripted reply, matching the groups of five the download asks for.
    for (std::size_t at = 0; at < frames.size(); at += 5) {
        const std::size_t n = std::min<std::size_t>(5, frames.size() - at);
        port.script(corax::sim::frameReadReply(link, std::span(frames).subspan(at, n)));
    }
    auto state = std::make_unique<DownloadState>();
    state->frameCount = static_cast<std::int32_t>(frames.size());

    ASSERT_TRUE(downloadReplyFrames(port, *state, 0));

    // Every scripted reply was consumed, so the number of groups asked matched.
    EXPECT_EQ(port.unusedReplies(), 0u);
    EXPECT_EQ(state->messageLength, static_cast<std::int32_t>(length));
    // A single frame yields at most six bytes after the service byte (length 1 gives none, 7 gives
    // six); a segmented message yields all length − 1 bytes.
    const std::size_t taken = frames.size() == 1 ? std::min<std::size_t>(6, length - 1) : length - 1;
    for (std::size_t i = 0; i < taken; ++i)
        ASSERT_EQ(state->payload[i], msg[i + 1]) << "payload byte " << i;
    // Fill is checked only for segmented messages, since a single frame leaves the rest of the
    // payload alone.
    if (frames.size() > 1) {
        for (std::size_t i = taken; i < kReplyAreaSize; ++i)
            ASSERT_EQ(state->payload[i], kSegmentFill) << "payload byte " << i;
    }
}

// 7 and 8 straddle the single-frame limit, and 4095 is the largest first-frame length; each runs
// on both layouts.
INSTANTIATE_TEST_SUITE_P(Lengths, SimulatedEcuFrames,
                         testing::Combine(testing::Values(std::size_t{1}, std::size_t{7}, std::size_t{8},
                                                          std::size_t{13}, std::size_t{34}, std::size_t{41},
                                                          std::size_t{76}, std::size_t{300}, std::size_t{4095}),
                                          testing::Bool()),
                         [](const auto& info) {
                             return "length" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_USB" : "_network");
                         });

}  // namespace
