// How long devhub takes to put a segmented diagnostic answer back together:
// a 4095-byte message stored as 586 CAN frames is fetched by frame reads of
// five frames (answered in memory, so only the reassembly is measured) and
// reassembled into the download state. Baseline, in the same run: copying
// the same frame-read replies into one buffer, the least any reassembly must
// do. Prints ns per message byte for both and their ratio.
#include "common/summary.hpp"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "devhub_protocol/fake_exchange.hpp"
#include "protocol/reply_download.hpp"
#include "ecu/stored_frames.hpp"

using namespace corax;
using Clock = std::chrono::steady_clock;

namespace {

// storedFrameCount derives the frame count from this length, and the per-byte times below divide
// by it.
constexpr std::size_t kMessageLength = 4095;
constexpr int kRounds = 5;
constexpr int kRepeats = 200;

// Cuts the segmented frames into groups of five, one frame-read reply each; with 586 frames that
// is 117 replies of five and a last reply of one, 118 in all.
std::vector<sim::Bytes> frameReplies(const sim::Bytes& message)
{
    const auto frames = sim::segmentMessage(message, 0x7E8);
    std::vector<sim::Bytes> replies;
    for (std::size_t at = 0; at < frames.size(); at += 5) {
        const std::size_t n = std::min<std::size_t>(5, frames.size() - at);
        replies.push_back(sim::frameReadReply(sim::LinkKind::Network, std::span(frames).subspan(at, n)));
    }
    return replies;
}

}  // namespace

int main()
{
    sim::Bytes message(kMessageLength);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i * 31 + 7);
    message[0] = 0x62;
    const auto replies = frameReplies(message);
    const auto frames = static_cast<std::int32_t>(sim::storedFrameCount(kMessageLength));
    // One state object is reused for every repeat and reset to a fresh DownloadState before each.
    auto state = std::make_unique<devhub::DownloadState>();

    double bestReassembly = 1e30;
    double bestCopy = 1e30;
    std::vector<std::uint8_t> copied(replies.size() * 64);
    unsigned long sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        Clock::duration reassembly{};
        for (int r = 0; r < kRepeats; ++r) {
            // A new port each repeat, scripted with every reply in order, so each repeat starts
            // from the first reply.
            devhub::test::FakeExchange port(devhub::kInterfaceLiveSpool);
            for (const auto& reply : replies)
                port.script(reply);
            *state = devhub::DownloadState{};
            // The expected frame count is set before the call, since downloadReplyFrames works
            // from the state it is given.
            state->frameCount = frames;
            // The clock starts after the port is scripted and the state reset, so only
            // downloadReplyFrames and the checks after it are counted, the memcmp included.
            const auto start = Clock::now();
            // messageLength must be the full 4,095, while the payload is compared with the 4,094
            // bytes after the message's first byte.
            if (!devhub::downloadReplyFrames(port, *state, 0) ||
                state->messageLength != static_cast<int>(kMessageLength) ||
                std::memcmp(state->payload.data(), message.data() + 1, kMessageLength - 1) != 0) {
                std::fprintf(stderr, "bench_frames: the reassembled message is wrong\n");
                return 1;
            }
            reassembly += Clock::now() - start;
        }
        // The baseline copies every reply back to back into one buffer, 200 times, with no
        // parsing.
        const auto copyStart = Clock::now();
        for (int r = 0; r < kRepeats; ++r) {
            std::size_t at = 0;
            for (const auto& reply : replies) {
                std::memcpy(copied.data() + at, reply.data(), reply.size());
                at += reply.size();
            }
            // Reading one copied byte into sink makes the copies observable, so they cannot be
            // dropped.
            sink += copied[static_cast<std::size_t>(r) % at];
        }
        const auto copy = Clock::now() - copyStart;
        // Total nanoseconds over 200 repeats and 4,095 bytes; e.g. 8.19 ms for the round gives
        // 8,190,000 / 200 / 4,095 = 10 ns/byte.
        const double perByte = std::chrono::duration<double, std::nano>(reassembly).count() / kRepeats / kMessageLength;
        const double copyPerByte = std::chrono::duration<double, std::nano>(copy).count() / kRepeats / kMessageLength;
        std::printf("round %d: reassembly %.2f ns/byte, copy %.3f ns/byte\n", round, perByte, copyPerByte);
        bestReassembly = std::min(bestReassembly, perByte);
        bestCopy = std::min(bestCopy, copyPerByte);
    }
    std::printf("frame reassembly (%zu-byte message, %d frames, in-memory frame reads): %.2f ns/byte\n", kMessageLength,
                frames, bestReassembly);
    std::printf("plain copy of the same frame replies: %.3f ns/byte\n", bestCopy);
    std::printf("ratio reassembly/copy: %.1f\n", bestReassembly / bestCopy);
    bench::summary("frame reassembly", bench::format("%.2f ns/byte", bestReassembly),
                   bench::format("plain copy %.3f ns/byte", bestCopy), bestReassembly / bestCopy, "-", "-");
    // sink is a sum of at most 5 × 200 bytes, at most 255,000, so it cannot equal 0xFFFFFFFF and
    // the exit status is 0; the comparison only keeps sink in use.
    return sink == 0xFFFFFFFF ? 1 : 0;
}
