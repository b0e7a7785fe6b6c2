// bench_usb [seconds per round, default 2]
//
// devhub over the simulated FX2 controller (usbbridge's libusb seam), a
// simulated logger serving a FAT32 card image behind it:
// 1. Time of one exchange, a 4-byte request and a 20-byte reply, medians
//    over alternating rounds:
//      devhub     SendAndWait through the engine and usbbridge
//      usbbridge  the transport calls the engine makes for it, straight:
//                 USBWrite, USBRead of the reply, USBRead of the status
//                 reply the controller sends behind every data reply
//    The engine's own cost is devhub - usbbridge (goal: at most 40 us).
// 2. 4096-byte blocks of a recording (B0 90 with a count of 4096):
//      devhub     SendGetDownloadLogData
//      back-end   the same request written and the same block and status
//                 reply read through the simulated device itself
//    Rates compared (goal: devhub at least 0.8 of the back-end's).
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "card.hpp"
#include "card_handlers.hpp"
#include "common/raw_relay.hpp"
#include "common/sample_card.hpp"
#include "common/summary.hpp"
#include "devhub.h"
#include "devhub_card.h"
#include "engine/device.hpp"
#include "fat32/walk.hpp"
#include "logger_core.hpp"
#include "services/card_reader.hpp"
#include "sim_fx2.hpp"
#include "usb_backend.hpp"
#include "usbbridge.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::kCommand;
using bench::kReplyLength;
using bench::kRequest;
constexpr std::uint32_t kRecordingSize = 4 * 1024 * 1024;
constexpr std::uint32_t kBlock = 4096;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_usb: %s\n", what.c_str());
    std::exit(1);
}

void devhubExchange(corax::devhub::TFormSerialCommunication& engine)
{
    const std::array<std::uint8_t, 2> body{kCommand, 0x01};
    if (!engine.sendAndWait(body, 5000, true) || engine.ReplyLength != static_cast<std::int32_t>(kReplyLength))
        fail("SendAndWait did not return the 20-byte reply");
}

// The transport calls the engine makes for one exchange.
void usbbridgeExchange()
{
    std::array<std::uint8_t, 512> reply{};
    const auto written = USBWrite(2000, static_cast<std::int32_t>(kRequest.size()), kRequest.data(), 20047);
    const auto data = USBRead(5000, 512, reply.data(), 20239);
    const auto status = USBRead(500, 512, reply.data(), 20239);
    if (written != 1 || data != static_cast<std::int32_t>(kReplyLength) || status != 4)
        fail("USBWrite + USBRead did not return the 20-byte reply and the status reply");
}

// The download request for one block, as the engine frames it.
std::vector<std::uint8_t> downloadRequest(std::uint32_t cluster, std::uint32_t offset)
{
    std::vector<std::uint8_t> message{0, 0xB0, 0x90};
    for (const std::uint32_t v : {cluster, offset, kBlock})
        for (int shift = 24; shift >= 0; shift -= 8)
            message.push_back(static_cast<std::uint8_t>(v >> shift));
    message.push_back(static_cast<std::uint8_t>(std::accumulate(message.begin() + 1, message.end(), 0u)));
    message[0] = static_cast<std::uint8_t>(message.size());
    return message;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The simulated logger answers on the thread that writes to it: the
    // engine's worker here, the benchmark's own thread for the back-end. One
    // malloc arena for both, so the simulator's allocations cost the same on
    // either side.
    ::mallopt(M_ARENA_MAX, 1);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0)
        fail("give the seconds per round as a positive number");
    const fs::path dir = fs::temp_directory_path() / ("bench-usb-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "card.img";
    bench::makeSampleCard(image, kRecordingSize, 0);

    auto logger = std::make_shared<corax::sim::LoggerCore>("BENCH-USB");
    corax::sim::Card card(image);
    corax::sim::registerCardHandlers(*logger, card);
    logger->registerHandler(kCommand, bench::benchReply);
    auto fx2 = std::make_shared<corax::sim::SimFx2>(logger, corax::sim::SimFx2::Options{});
    const auto backend = std::make_shared<corax::sim::SimUsbBackend>(std::vector{fx2});
    corax::usb::setBackendForTesting(backend);

    std::ofstream(dir / "mastp.ini") << "[Settings]\nCommunication=USB\n";
    corax::devhub::setSettingsPathForTesting(dir / "mastp.ini");
    if (OpenDevice() == 0)
        fail("devhub did not open the simulated USB logger");
    auto& engine = *corax::devhub::currentEngine();
    engine.LogEnabled = false;

    // 1. One small exchange.
    std::vector<double> devhub;
    std::vector<double> bridge;
    // Takes the status reply the last exchange left behind, so both start alike.
    const auto settle = [] {
        std::array<std::uint8_t, 512> stale{};
        USBRead(50, 512, stale.data(), 20239);
    };
    for (int round = 1; round <= 5; ++round) {
        const std::size_t first[2] = {devhub.size(), bridge.size()};
        bench::sampleFor(seconds / 2, devhub, [&] { devhubExchange(engine); });
        settle();
        bench::sampleFor(seconds / 2, bridge, usbbridgeExchange);
        std::printf("round %d: median devhub %.1f us, usbbridge %.1f us\n", round,
                    bench::median({devhub.begin() + static_cast<std::ptrdiff_t>(first[0]), devhub.end()}),
                    bench::median({bridge.begin() + static_cast<std::ptrdiff_t>(first[1]), bridge.end()}));
    }
    const double d = bench::median(devhub);
    const double u = bench::median(bridge);
    std::printf("devhub SendAndWait over USB: median %.1f us; usbbridge calls alone: median %.1f us\n", d, u);
    std::printf("engine's own cost per exchange (devhub - usbbridge): %.1f us\n", d - u);
    bench::summary("engine per exchange, simulated USB", bench::format("devhub %.1f us", d),
                   bench::format("usbbridge %.1f us", u), d / u, "devhub - usbbridge <= 40 us",
                   d - u <= 40 ? "yes" : "no");

    // 2. 4096-byte blocks.
    const std::uint32_t recording = bench::findCardPlaces(engine, kRecordingSize).recording;
    std::vector<std::uint8_t> block(kBlock);
    std::vector<double> devhubBlocks;
    std::vector<double> backendBlocks;
    const auto device = backend->openFirst(corax::usb::DeviceMatch{});
    if (!device)
        fail("the simulated device did not open");
    for (int round = 1; round <= 3; ++round) {
        for (std::uint32_t offset = 0; offset < kRecordingSize; offset += kBlock) {
            const auto start = Clock::now();
            if (SendGetDownloadLogData(recording, offset, kBlock, block.data(), kBlock) == 0)
                fail("download block refused at " + std::to_string(offset));
            devhubBlocks.push_back(bench::micros(Clock::now() - start));
        }
        settle();
        std::array<std::uint8_t, 512> status{};
        for (std::uint32_t offset = 0; offset < kRecordingSize; offset += kBlock) {
            const auto request = downloadRequest(recording, offset);
            const auto start = Clock::now();
            const auto written = device->bulkWrite(corax::usb::kEndpointOut, request, std::chrono::milliseconds(2000));
            const auto data = device->bulkRead(corax::usb::kEndpointIn, block, std::chrono::milliseconds(2000));
            const auto trailing = device->bulkRead(corax::usb::kEndpointIn, status, std::chrono::milliseconds(500));
            if (written.transferred != request.size() || data.transferred != kBlock || trailing.transferred != 4)
                fail("the back-end did not move the block at " + std::to_string(offset));
            backendBlocks.push_back(bench::micros(Clock::now() - start));
        }
    }
    const double db = bench::median(devhubBlocks);
    const double bb = bench::median(backendBlocks);
    const double devhubRate = kBlock / db;  // bytes per us = MB/s
    const double backendRate = kBlock / bb;
    std::printf("4096-byte block: devhub median %.1f us (%.1f MB/s), back-end median %.1f us (%.1f MB/s), "
                "ratio devhub/back-end %.3f\n",
                db, devhubRate, bb, backendRate, devhubRate / backendRate);
    bench::summary("4096-byte block, simulated USB", bench::format("devhub %.1f MB/s", devhubRate),
                   bench::format("back-end %.1f MB/s", backendRate), devhubRate / backendRate, ">= 0.8",
                   devhubRate / backendRate >= 0.8 ? "yes" : "no");

    HXUCloseDevice();
    corax::usb::setBackendForTesting(nullptr);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
