// bench_latency [delay ms each way, default 20]
//
// devhub over LiveSpool with a relay as far away as the internet: the relay
// holds every relayed byte 20 ms each way (a 40 ms round trip). A simulated
// logger serves a FAT32 card; devhub
//   1. lists a folder of 2,000 files with long names (the folder walk's
//      sector and cluster requests), and
//   2. downloads a 4 MiB recording in 4096-byte blocks.
// Each is timed against the protocol's own bound in the same run: the
// requests the protocol needs times the round trip (the sectors and cluster
// links of the folder's chain; one request per block). Nothing of ours may
// add a round trip, a wait or a poll interval (goal: within 1.05 of the
// bound). The requests the logger really received are counted too. And, to
// tell the machine's share from ours: a plain socket through the same relay
// to a second simulated logger making 100 of the same block requests, its
// time per round trip against the same 40 ms.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "relay_server.hpp"
#include "services/card_reader.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRecordingSize = 4 * 1024 * 1024;
constexpr std::uint32_t kBlock = 4096;
constexpr int kFolderEntries = 2000;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_latency: %s\n", what.c_str());
    std::exit(1);
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const char* what, double seconds, std::size_t needed, std::size_t received, double roundTrip)
{
    const double bound = static_cast<double>(needed) * roundTrip;
    std::printf("%s: %.2f s; bound %zu round trips x %.0f ms = %.2f s; ratio %.3f; the logger received %zu "
                "requests\n",
                what, seconds, needed, roundTrip * 1000, bound, seconds / bound, received);
    bench::summary(std::string(what) + ", LiveSpool +" + bench::format("%.0f", roundTrip * 500) + " ms each way",
                   bench::format("%.2f s", seconds), bench::format("bound %.2f s", bound), seconds / bound, "<= 1.05",
                   seconds / bound <= 1.05 ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (delayMs <= 0)
        fail("give the delay each way in milliseconds as a positive number");
    const double roundTrip = 2 * delayMs / 1000.0;

    const fs::path dir = fs::temp_directory_path() / ("bench-latency-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "card.img";
    bench::makeSampleCard(image, kRecordingSize, kFolderEntries);

    corax::sim::RelayServer::Options options;
    options.delay = std::chrono::milliseconds(delayMs);
    corax::sim::RelayServer relay{options};
    corax::sim::LoggerCore core("BENCH-FAR");
    corax::sim::Card sdCard(image);
    corax::sim::registerCardHandlers(core, sdCard);
    corax::sim::LiveSpoolLink link(core, "127.0.0.1", relay.port());
    corax::sim::LoggerCore rawCore("BENCH-FAR-RAW");
    corax::sim::Card rawCard(image);
    corax::sim::registerCardHandlers(rawCore, rawCard);
    corax::sim::LiveSpoolLink rawLink(rawCore, "127.0.0.1", relay.port());
    if (!link.waitRegistered(std::chrono::seconds(10)) || !rawLink.waitRegistered(std::chrono::seconds(10)))
        fail("a simulated logger did not register");
    const auto raw = bench::rawJoin(relay.port(), "BENCH-FAR-RAW");

    std::ofstream(dir / "mastp.ini") << "[Settings]\nCommunication=LiveSpool\nSerial Number=BENCH-FAR\n[GPRS]\n"
                                        "TCP/IP server=127.0.0.1\nTCP/IP port="
                                     << relay.port() << "\n";
    corax::devhub::setSettingsPathForTesting(dir / "mastp.ini");
    if (OpenDevice() == 0 || ChangeInterface() == 0)
        fail("devhub did not join the simulated logger");
    auto& engine = *corax::devhub::currentEngine();
    engine.LogEnabled = false;

    const auto card = bench::findCardPlaces(engine, kRecordingSize);
    if (card.many == 0)
        fail("the sample card lacks the big folder");
    corax::devhub::card::EngineCardReader reader(engine);

    // 1. The folder: one request per sector of its chain, one per cluster link.
    std::size_t before = core.messageCount();
    auto start = Clock::now();
    const auto listing = corax::fat32::listFolder(reader, card.geometry, card.many);
    const double listSeconds = since(start);
    if (!listing.result.complete() || listing.entries.size() != kFolderEntries)
        fail("the big folder did not list completely");
    report("list a folder of 2,000 entries", listSeconds, listing.result.sectorsRead + listing.result.clustersRead,
           core.messageCount() - before, roundTrip);

    // 2. The recording: one request per block.
    std::vector<std::uint8_t> block(kBlock);
    before = core.messageCount();
    start = Clock::now();
    for (std::uint32_t offset = 0; offset < kRecordingSize; offset += kBlock)
        if (SendGetDownloadLogData(card.recording, offset, kBlock, block.data(), kBlock) == 0)
            fail("download block refused at " + std::to_string(offset));
    const double downloadSeconds = since(start);
    report("download 4 MiB in 4096-byte blocks", downloadSeconds, kRecordingSize / kBlock, core.messageCount() - before,
           roundTrip);

    // 3. The machine's share: the same block requests from a plain socket.
    constexpr int kRawTrips = 100;
    start = Clock::now();
    for (int i = 0; i < kRawTrips; ++i)
        bench::rawCardRequest(raw.get(), bench::cardRequestBody(0x90, {card.recording, i * kBlock, kBlock}, false),
                              block);
    const double rawPerTrip = since(start) / kRawTrips;
    const double devhubPerTrip = downloadSeconds / (kRecordingSize / kBlock);
    std::printf("per round trip: devhub %.2f ms, raw socket %.2f ms (the relay's %.0f ms and what this machine adds "
                "to it); devhub - raw: %.2f ms\n",
                devhubPerTrip * 1000, rawPerTrip * 1000, roundTrip * 1000, (devhubPerTrip - rawPerTrip) * 1000);
    bench::summary("block round trip, relay +" + bench::format("%.0f", roundTrip * 500) + " ms each way",
                   bench::format("devhub %.2f ms", devhubPerTrip * 1000),
                   bench::format("raw socket %.2f ms", rawPerTrip * 1000), devhubPerTrip / rawPerTrip, "-", "-");

    HXUCloseDevice();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
