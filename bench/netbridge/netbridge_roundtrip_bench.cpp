// bench_netbridge [seconds per round, default 2]
//
// Round trips per second of a 4-byte request and a 20-byte reply between the
// PC and a simulated logger through an in-process LiveSpool relay:
//   netbridge  TCPWrite + TCPRead (framing, drain, waits as the product does)
//   raw        a plain blocking socket sending the same network frame and
//              reading the 20 bytes back
// Both run against the same relay and simulator, alternating for three
// rounds; the best round of each is compared.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <sys/socket.h>

#include "bridge.hpp"
#include "common/raw_relay.hpp"
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "netbridge.h"
#include "relay_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::benchReply;
using bench::kCommand;
using bench::kReplyLength;
using bench::kRequest;

struct Logger {
    explicit Logger(const std::string& name, std::uint16_t relayPort)
        : core(name, options()), link(core, "127.0.0.1", relayPort)
    {
        core.registerHandler(kCommand, benchReply);
        if (!link.waitRegistered(std::chrono::seconds(10))) {
            std::fprintf(stderr, "bench_netbridge: %s did not register\n", name.c_str());
            std::exit(1);
        }
    }
    static corax::sim::LoggerOptions options()
    {
        corax::sim::LoggerOptions options;
        options.receivedLimit = 64;
        return options;
    }
    corax::sim::LoggerCore core;
    corax::sim::LiveSpoolLink link;
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_netbridge: %s\n", what);
    std::exit(1);
}

// Round trips per second over `seconds` through the exported functions.
double netbridgeRate(double seconds)
{
    std::array<std::uint8_t, 512> reply{};
    std::size_t trips = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (TCPWrite(2, 4, kRequest.data(), 20047) != 8)
            fail("TCPWrite failed");
        if (TCPRead(0, 5000, kReplyLength, reply.data(), 20239) != static_cast<std::int32_t>(kReplyLength))
            fail("TCPRead did not return the 20-byte reply");
        ++trips;
    }
    return static_cast<double>(trips) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0)
        fail("give the seconds per round as a positive number");

    corax::sim::RelayServer relay{corax::sim::RelayServer::Options{}};
    Logger viaNetbridge("BENCH-NETBRIDGE", relay.port());
    Logger viaRaw("BENCH-RAW", relay.port());

    if (TCPConnect("BENCH-NETBRIDGE", relay.port(), "127.0.0.1", "", 0) != 1)
        fail("TCPConnect refused");
    const auto raw = bench::rawJoin(relay.port(), "BENCH-RAW");

    double bestNetbridge = 0, bestRaw = 0;
    for (int round = 1; round <= 3; ++round) {
        const double n = netbridgeRate(seconds);
        const double r = bench::rawRoundTripRate(raw.get(), kRequest, kReplyLength, seconds);
        std::printf("round %d: netbridge %.0f round trips/s, raw socket %.0f round trips/s\n", round, n, r);
        bestNetbridge = std::max(bestNetbridge, n);
        bestRaw = std::max(bestRaw, r);
    }
    TCPDisconnect();
    std::printf("netbridge: %.0f round trips/s (%.1f us each)\n", bestNetbridge, 1e6 / bestNetbridge);
    std::printf("raw socket: %.0f round trips/s (%.1f us each)\n", bestRaw, 1e6 / bestRaw);
    std::printf("ratio netbridge/raw: %.3f\n", bestNetbridge / bestRaw);
    return 0;
}
