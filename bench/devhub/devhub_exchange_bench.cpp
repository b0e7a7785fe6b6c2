// bench_devhub [seconds per round, default 2]
//
// 1. Time of one exchange, a 4-byte request and a 20-byte reply, as medians
//    over many exchanges taken in alternating rounds:
//      devhub     SendAndWait through the engine, netbridge, the relay and
//                 the simulated logger (event list on)
//      netbridge  TCPWrite + TCPRead on the same connection to the same
//                 logger: the transport round trip the engine makes
//      raw        a plain blocking socket sending the same network frame and
//                 reading the 20 bytes back through the same relay
//    The engine's own cost is devhub - netbridge (goal: at most 40 us).
// 2. CPU time the calling thread uses per second of wall time while
//    SendAndWait waits for a logger that answers only after 5 s.
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <unistd.h>

#include "common/raw_relay.hpp"
#include "common/summary.hpp"
#include "devhub.h"
#include "engine/device.hpp"
#include "netbridge.h"
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "relay_server.hpp"
#include "socket_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kSlowCommand = 0xE4;
using bench::benchReply;
using bench::kCommand;
using bench::kReplyLength;
using bench::kRequest;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_devhub: %s\n", what);
    std::exit(1);
}

struct Logger {
    Logger(const std::string& name, std::uint16_t relayPort) : core(name), link(core, "127.0.0.1", relayPort)
    {
        core.registerHandler(kCommand, benchReply);
        if (!link.waitRegistered(std::chrono::seconds(10))) {
            fail("a simulated logger did not register");
        }
    }
    corax::sim::LoggerCore core;
    corax::sim::LiveSpoolLink link;
};

void devhubExchange(corax::devhub::TFormSerialCommunication& engine)
{
    const std::array<std::uint8_t, 2> body{kCommand, 0x01};
    if (!engine.sendAndWait(body, 5000, true) || engine.ReplyLength != static_cast<std::int32_t>(kReplyLength)) {
        fail("SendAndWait did not return the 20-byte reply");
    }
}

// The transport calls the engine makes for one exchange, on the same connection.
void netbridgeExchange()
{
    std::array<std::uint8_t, 512> reply{};
    if (TCPWrite(2, 4, kRequest.data(), 20047) != 8 ||
        TCPRead(0, 5000, kReplyLength, reply.data(), 20239) != static_cast<std::int32_t>(kReplyLength)) {
        fail("TCPWrite + TCPRead did not return the 20-byte reply");
    }
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The floor for any wait that must look at the host's abort byte every
// millisecond: a bare loop of 1-ms timed waits on a condition variable.
double bareWaitCpuPerSecond(double seconds)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        never.wait_for(lock, std::chrono::milliseconds(1));
    }
    return (threadCpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0) {
        fail("give the seconds per round as a positive number");
    }

    corax::sim::RelayServer relay{corax::sim::RelayServer::Options{}};
    Logger viaDevhub("BENCH-DEVHUB", relay.port());
    Logger viaRaw("BENCH-RAW", relay.port());

    const auto dir = std::filesystem::temp_directory_path() / ("bench-devhub-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "mastp.ini") << "[Settings]\nCommunication=LiveSpool\nSerial Number=BENCH-DEVHUB\n[GPRS]\n"
                                        "TCP/IP server=127.0.0.1\nTCP/IP port="
                                     << relay.port() << "\n";
    corax::devhub::setSettingsPathForTesting(dir / "mastp.ini");
    if (OpenDevice() == 0 || ChangeInterface() == 0) {
        fail("devhub did not join the simulated logger");
    }
    auto& engine = *corax::devhub::currentEngine();
    const auto raw = bench::rawJoin(relay.port(), "BENCH-RAW");

    std::vector<double> devhub;
    std::vector<double> netbridge;
    std::vector<double> rawTimes;
    for (int round = 1; round <= 5; ++round) {
        const std::size_t first[3] = {devhub.size(), netbridge.size(), rawTimes.size()};
        bench::sampleFor(seconds / 3, devhub, [&] { devhubExchange(engine); });
        bench::sampleFor(seconds / 3, netbridge, netbridgeExchange);
        bench::sampleFor(seconds / 3, rawTimes, [&] { bench::rawRoundTrip(raw.get(), kRequest, kReplyLength); });
        std::printf("round %d: median devhub %.1f us, netbridge %.1f us, raw socket %.1f us\n", round,
                    bench::median({devhub.begin() + static_cast<std::ptrdiff_t>(first[0]), devhub.end()}),
                    bench::median({netbridge.begin() + static_cast<std::ptrdiff_t>(first[1]), netbridge.end()}),
                    bench::median({rawTimes.begin() + static_cast<std::ptrdiff_t>(first[2]), rawTimes.end()}));
    }
    const double d = bench::median(devhub);
    const double n = bench::median(netbridge);
    const double r = bench::median(rawTimes);
    std::printf("devhub SendAndWait: median %.1f us (%zu exchanges)\n", d, devhub.size());
    std::printf("netbridge TCPWrite + TCPRead: median %.1f us (%zu round trips)\n", n, netbridge.size());
    std::printf("raw socket: median %.1f us (%zu round trips)\n", r, rawTimes.size());
    std::printf("engine's own cost per exchange (devhub - netbridge): %.1f us; ratio devhub/raw: %.3f\n", d - n, d / r);
    bench::summary("engine per exchange, LiveSpool loopback", bench::format("devhub %.1f us", d),
                   bench::format("netbridge %.1f us", n), d / n, "devhub - netbridge <= 40 us",
                   d - n <= 40 ? "yes" : "no");

    // A logger that answers only after 5 s.
    viaDevhub.core.registerHandler(kSlowCommand, [](std::span<const std::uint8_t>) {
        return corax::sim::Bytes{0x05, kSlowCommand, 0x00, 0x01, static_cast<std::uint8_t>(kSlowCommand + 1)};
    });
    corax::sim::Behaviour slow;
    slow.replyDelay = std::chrono::seconds(5);
    viaDevhub.core.setBehaviour(slow);
    const std::array<std::uint8_t, 2> slowBody{kSlowCommand, 0x01};
    const double cpuBefore = threadCpuSeconds();
    const auto wallBefore = Clock::now();
    const bool answered = engine.sendAndWait(slowBody, 10000, true);
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::printf("slow logger: answered=%s after %.2f s; calling thread CPU %.1f ms per second of waiting (%.3f%%)\n",
                answered ? "yes" : "no", wall, 1000.0 * cpu / wall, 100.0 * cpu / wall);

    const double floor = bareWaitCpuPerSecond(2.0);
    std::printf("bare 1-ms timed wait loop: %.1f ms CPU per second; devhub wait / bare wait: %.2f\n", 1000.0 * floor,
                (cpu / wall) / floor);
    bench::summary("CPU while waiting 5 s for a reply", bench::format("devhub %.1f ms/s", 1000.0 * cpu / wall),
                   bench::format("bare 1-ms wait loop %.1f ms/s", 1000.0 * floor), (cpu / wall) / floor, "-", "-");

    HXUCloseDevice();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
