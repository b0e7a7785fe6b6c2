// bench_card
//
// 1. Download of a 20 MB recording in 4096-byte blocks (B0 90 with a count
//    of 4096, raw replies):
//      devhub   SendGetDownloadLogData through the engine, netbridge, the
//               relay and a simulated logger serving a FAT32 image
//      raw      a plain blocking socket sending the same network-framed
//               requests through the same relay to a second simulated
//               logger serving the same image, reading the 4096 bytes back
// 2. Listing a folder of 2,000 files with long names: the folder walk over
//    devhub's sector and cluster requests, against the same requests sent
//    over the raw socket.
#include <sys/socket.h>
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

#include "common/raw_relay.hpp"
#include "common/sample_card.hpp"
#include "common/summary.hpp"
#include "card.hpp"
#include "card_handlers.hpp"
#include "devhub.h"
#include "engine/device.hpp"
#include "fat32/bytes.hpp"
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "relay_server.hpp"
#include "services/card_reader.hpp"
#include "socket_util.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// 20 MiB is 20,971,520 bytes, so each download pass makes 5,120 requests of 4096 bytes.
// findCardPlaces locates the recording by this exact size, so it must match the size handed to
// makeSampleCard.
constexpr std::uint32_t kRecordingSize = 20 * 1024 * 1024;
constexpr std::size_t kBlock = 4096;
constexpr int kFolderEntries = 2000;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_card: %s\n", what.c_str());
    std::exit(1);
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Members are built in declaration order, so core exists before link is handed it. The card
// handlers are registered before waiting up to 10 s for registration; if registration times out,
// the process exits.
struct Logger {
    Logger(const std::string& name, const fs::path& image, std::uint16_t relayPort)
        : core(name), card(image), link(core, "127.0.0.1", relayPort)
    {
        corax::sim::registerCardHandlers(core, card);
        if (!link.waitRegistered(std::chrono::seconds(10)))
            fail("a simulated logger did not register");
    }
    corax::sim::LoggerCore core;
    corax::sim::Card card;
    corax::sim::LiveSpoolLink link;
};

}  // namespace

int main()
{
    // Line buffering makes each round and summary line appear as soon as it is printed, even when
    // stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The process id in the folder name keeps runs started at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("bench-card-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "card.img";
    bench::makeSampleCard(image, kRecordingSize, kFolderEntries);

    corax::sim::RelayServer relay{corax::sim::RelayServer::Options{}};
    // Both loggers serve the same image through one relay. devhub joins BENCH-CARD through the
    // settings file, and the raw socket joins BENCH-CARD-RAW, so the two paths never share a
    // logger.
    Logger viaDevhub("BENCH-CARD", image, relay.port());
    Logger viaRaw("BENCH-CARD-RAW", image, relay.port());

    // The file has to be written and its path set before OpenDevice. Its serial number names
    // viaDevhub's logger.
    std::ofstream(dir / "mastp.ini") << "[Settings]\nCommunication=LiveSpool\nSerial Number=BENCH-CARD\n[GPRS]\n"
                                        "TCP/IP server=127.0.0.1\nTCP/IP port="
                                     << relay.port() << "\n";
    corax::devhub::setSettingsPathForTesting(dir / "mastp.ini");
    if (OpenDevice() == 0 || ChangeInterface() == 0)
        fail("devhub did not join the simulated logger");
    auto& engine = *corax::devhub::currentEngine();
    engine.LogEnabled = false;
    const auto raw = bench::rawJoin(relay.port(), "BENCH-CARD-RAW");

    // Where the recording and the big folder are.
    const auto card = bench::findCardPlaces(engine, kRecordingSize);
    // many stays 0 when the root has no MANY entry.
    if (card.many == 0)
        fail("the sample card lacks the big folder");
    const auto& geometry = card.geometry;
    const std::uint32_t recording = card.recording;
    const std::uint32_t many = card.many;
    corax::devhub::card::EngineCardReader reader(engine);

    std::vector<std::uint8_t> block(kBlock);
    // The large starting value lets the first round's time become the best.
    double bestDevhub = 1e9;
    double bestRaw = 1e9;
    for (int round = 1; round <= 2; ++round) {
        auto start = Clock::now();
        for (std::uint32_t offset = 0; offset < kRecordingSize; offset += kBlock)
            if (SendGetDownloadLogData(recording, offset, kBlock, block.data(), kBlock) == 0)
                fail("download block refused at " + std::to_string(offset));
        const double d = since(start);
        start = Clock::now();
        for (std::uint32_t offset = 0; offset < kRecordingSize; offset += kBlock)
            bench::rawCardRequest(raw.get(), bench::cardRequestBody(0x90, {recording, offset, kBlock}, false), block);
        const double r = since(start);
        std::printf("round %d: devhub %.2f s (%.1f MB/s), raw socket %.2f s (%.1f MB/s)\n", round, d,
                    kRecordingSize / d / 1e6, r, kRecordingSize / r / 1e6);
        bestDevhub = std::min(bestDevhub, d);
        bestRaw = std::min(bestRaw, r);
    }
    // This ratio is raw time over devhub time, which is devhub throughput over raw throughput. For
    // example, devhub 2.0 s and raw 1.6 s give 0.800.
    std::printf("download 20 MiB in 4096-byte blocks: devhub %.1f MB/s, raw socket %.1f MB/s, ratio devhub/raw %.3f\n",
                kRecordingSize / bestDevhub / 1e6, kRecordingSize / bestRaw / 1e6, bestRaw / bestDevhub);
    bench::summary(
        "download 20 MiB, LiveSpool loopback", bench::format("devhub %.1f MB/s", kRecordingSize / bestDevhub / 1e6),
        bench::format("raw socket %.1f MB/s", kRecordingSize / bestRaw / 1e6), bestRaw / bestDevhub, "-", "-");

    // Listing the folder of 2,000 files.
    auto start = Clock::now();
    const auto listing = corax::fat32::listFolder(reader, geometry, many);
    const double listSeconds = since(start);
    // The listing must be complete and hold exactly 2,000 entries, or the timing would not cover
    // the whole folder.
    if (!listing.result.complete() || listing.entries.size() != kFolderEntries)
        fail("the big folder did not list completely");
    // The same sector and cluster requests over the raw socket.
    start = Clock::now();
    std::array<std::uint8_t, 512> sector{};
    std::array<std::uint8_t, 7> link{};
    std::uint32_t cluster = many;
    // Replays the same chain devhub walked. For each cluster counted in clustersRead, it reads
    // every sector with 0x20 and then the 0x50 link. With 8 sectors per cluster that is 9 requests
    // per cluster.
    for (std::uint32_t i = 0; i < listing.result.clustersRead; ++i) {
        const std::uint32_t first = geometry.firstSectorOf(cluster);
        for (std::uint32_t s = 0; s < geometry.sectorsPerCluster; ++s)
            bench::rawCardRequest(raw.get(), bench::cardRequestBody(0x20, {first + s}, true), sector);
        bench::rawCardRequest(raw.get(), bench::cardRequestBody(0x50, {first}, true), link);
        // The next cluster is the little-endian 32-bit value at bytes 2 to 5 of the 7-byte link
        // reply.
        cluster = corax::fat32::bytes::le32(link, 2);
    }
    const double rawListSeconds = since(start);
    // Unlike the download line, this ratio is devhub time over raw time, so a value above 1 means
    // devhub was slower.
    std::printf("list a folder of %d entries (%u sectors, %u clusters): devhub %.3f s, raw socket %.3f s, "
                "ratio devhub/raw %.3f\n",
                kFolderEntries, listing.result.sectorsRead, listing.result.clustersRead, listSeconds, rawListSeconds,
                listSeconds / rawListSeconds);
    bench::summary("list 2,000 entries, LiveSpool loopback", bench::format("devhub %.3f s", listSeconds),
                   bench::format("raw socket %.3f s", rawListSeconds), listSeconds / rawListSeconds, "-", "-");

    // The device is closed before the folder that holds its settings file is removed.
    HXUCloseDevice();
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing, so the run still exits with 0.
    fs::remove_all(dir, ignored);
    return 0;
}
