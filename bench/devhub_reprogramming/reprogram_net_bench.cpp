// bench_reprogramming [rounds, default 3]
//
// Reprogramming a 512 KiB firmware file over LiveSpool: devhub's run
// (engine, netbridge, relay, simulated logger; the run's fixed 3 s and 2 s
// pauses skipped by the engine's clock, since they are not transfer) against
// a plain socket sending the same firmware-start, the same blocks of at most
// 120 bytes and the sum request through the same relay, each block waiting
// for its acknowledgement. Best of the rounds each; the ratio is printed.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/raw_relay.hpp"
#include "devhub.h"
#include "engine/device.hpp"
#include "firmware_receiver.hpp"
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "relay_server.hpp"
#include "reprogramming/engine_link.hpp"
#include "reprogramming/reprogramming_run.hpp"
#include "socket_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Everything from offset 9 on is sent, 524,288 − 9 = 524,279 bytes, so the raw side sends 4,368
// full blocks of 120 and a last block of 119.
constexpr std::size_t kFileSize = 512 * 1024;
constexpr std::size_t kBlock = 120;

// Every failure ends the whole bench at once with status 1; the temporary folder made in main is
// then left in place.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_reprogramming: %s\n", what);
    std::exit(1);
}

// Members are built in declaration order, so core must stay first: receiver and link both take it.
// The constructor blocks for up to 10 s until the link reports the logger registered with the
// relay.
struct Logger {
    Logger(const std::string& name, std::uint16_t port) : core(name), receiver(core), link(core, "127.0.0.1", port)
    {
        if (!link.waitRegistered(std::chrono::seconds(10)))
            fail("a simulated logger did not register");
    }
    corax::sim::LoggerCore core;
    corax::sim::FirmwareReceiver receiver;
    corax::sim::LiveSpoolLink link;
};

std::vector<std::uint8_t> firmwareFile()
{
    // Flags 2: header of 9 bytes, the secondary image, the trailer; all of it
    // from offset 9 on is sent.
    std::vector<std::uint8_t> file(kFileSize);
    // The pattern is cut to its low byte, so the content repeats every 256 bytes, but header and
    // trailer bytes are written over it below.
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // 524,288 − 9 − 70 = 524,209 bytes of secondary image, stored little-endian in bytes 5 to 8;
    // the image then ends at 9 + 524,209 = 524,218, the first of the 70 trailer bytes, which gets
    // the 'L'.
    const auto secondary = static_cast<std::uint32_t>(kFileSize - 9 - 70);
    file[0] = 1;
    file[1] = file[2] = file[3] = 0;
    file[4] = 2;
    for (int i = 0; i < 4; ++i)
        file[5 + i] = static_cast<std::uint8_t>(secondary >> (8 * i));
    file[9 + secondary] = 'L';
    return file;
}

// A frame is the three fixed bytes, the message, then one byte holding the low 8 bits of the sum
// of every byte before it, the fixed ones included. It goes out in a single send; a short send
// ends the bench rather than being retried.
void sendFrame(int fd, std::span<const std::uint8_t> message)
{
    std::vector<std::uint8_t> frame{0xA5, 0x03, 0xA8};
    frame.insert(frame.end(), message.begin(), message.end());
    frame.push_back(static_cast<std::uint8_t>(std::accumulate(frame.begin(), frame.end(), 0u)));
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        fail("raw send failed");
}

// recv may return fewer bytes than asked, so this loops until count bytes have arrived; it checks
// only their number, never their content, and a closed peer (0) or an error fails.
void readExactly(int fd, std::size_t count)
{
    std::vector<std::uint8_t> reply(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, reply.data() + got, count - got, 0);
        if (n <= 0)
            fail("raw receive failed");
        got += static_cast<std::size_t>(n);
    }
}

// The join happens before the clock starts, so only the exchange is timed, and each block waits
// for its reply before the next is sent.
double rawSeconds(std::uint16_t port, const std::vector<std::uint8_t>& file)
{
    auto fd = bench::rawJoin(port, "BENCH-RAW");
    const auto start = Clock::now();
    const std::vector<std::uint8_t> startRequest{0x04, 0x84, 0x00, 0x84};
    sendFrame(fd.get(), startRequest);
    readExactly(fd.get(), 4);  // 04 84 28 sum
    for (std::size_t at = 9; at < file.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, file.size() - at);
        // The first byte is the message's own length: five header bytes plus n, at most 125 for a
        // full block, so it always fits a byte.
        std::vector<std::uint8_t> block{static_cast<std::uint8_t>(n + 5), 0x78, 0x00, 0x00,
                                        static_cast<std::uint8_t>(n)};
        block.insert(block.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + n));
        sendFrame(fd.get(), block);
        readExactly(fd.get(), 5);  // 05 28 00 00 sum
    }
    const std::vector<std::uint8_t> sumRequest{0x04, 0x88, 0x00, 0x88};
    sendFrame(fd.get(), sumRequest);
    readExactly(fd.get(), 7);  // 07 C0 s s s s sum
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    namespace rp = corax::devhub::reprogramming;
    // atoi gives 0 for a non-number; std::max turns 0 or a negative count into one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    corax::sim::RelayServer relay(corax::sim::RelayServer::Options{});
    Logger viaDevhub("BENCH-FW", relay.port());
    // Both loggers register on the same relay under different names, so the devhub run and the raw
    // socket each reach their own logger.
    Logger raw("BENCH-RAW", relay.port());

    // The process id keeps the folder apart from that of another bench running at the same time.
    const auto dir = std::filesystem::temp_directory_path() / ("bench-reprogramming-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = firmwareFile();
    std::ofstream(dir / "KA3_bench.frm", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The settings send devhub to the relay's port, asking for the name viaDevhub registered;
    // OpenDevice below reads them, so both setters must come before it.
    std::ofstream(dir / "mastp.ini") << "[Settings]\nCommunication=LiveSpool\nSerial Number=BENCH-FW\n[GPRS]\n"
                                        "TCP/IP server=127.0.0.1\nTCP/IP port="
                                     << relay.port() << "\n";
    corax::devhub::setSettingsPathForTesting(dir / "mastp.ini");
    corax::devhub::setClockForTesting(std::make_shared<corax::devhub::SkippingClock>());
    if (OpenDevice() == 0)
        fail("OpenDevice failed");

    double bestDevhub = 1e9;
    double bestRaw = 1e9;
    corax::ui::ScriptedMessageBox box;
    for (int round = 0; round < rounds; ++round) {
        bool joined = false;
        // && stops early, so ChangeInterface is only tried once the logger is registered; up to 50
        // attempts of at most 5 s each before giving up.
        for (int attempt = 0; attempt < 50 && !joined; ++attempt) {
            joined = viaDevhub.link.waitRegistered(std::chrono::seconds(5)) && ChangeInterface() != 0;
        }
        if (!joined)
            fail("devhub could not join the logger");
        // A new link and run are built each round on the engine as it is after this round's join.
        rp::EngineFirmwareLink link(*corax::devhub::currentEngine());
        rp::ReprogrammingRun run(link, box, nullptr, dir / "reprogramming.log");
        // Only reprogram is timed; the join above and the result check below are outside the
        // measurement.
        const auto start = Clock::now();
        run.reprogram({dir / "KA3_bench.frm", 2, 130});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (run.view().result != rp::RunResult::Succeeded)
            fail("the devhub run did not succeed");
        bestDevhub = std::min(bestDevhub, seconds);
        // The raw logger is checked again each round before its socket is timed.
        if (!raw.link.waitRegistered(std::chrono::seconds(5)))
            fail("the raw logger is not registered");
        bestRaw = std::min(bestRaw, rawSeconds(relay.port(), file));
    }
    HXUCloseDevice();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // Rounds up: (524,279 + 119) / 120 = 4,369 blocks, matching the sends in rawSeconds.
    const std::size_t blocks = (kFileSize - 9 + kBlock - 1) / kBlock;
    std::printf("reprogramming 512 KiB over LiveSpool (%zu blocks of <= 120 bytes), best of %d:\n", blocks, rounds);
    // The block rate is the block count over the best time, e.g. 4,369 blocks in 2 s is about
    // 2,185 blocks/s.
    std::printf("  devhub run  %8.3f s  (%7.0f blocks/s)\n", bestDevhub, blocks / bestDevhub);
    std::printf("  raw socket  %8.3f s  (%7.0f blocks/s)\n", bestRaw, blocks / bestRaw);
    std::printf("  ratio devhub/raw: %.2f\n", bestDevhub / bestRaw);
    return 0;
}
