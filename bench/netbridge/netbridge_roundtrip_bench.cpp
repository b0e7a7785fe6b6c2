// bench_netbridge [seconds per round, default 2]
//
// Time of one round trip, a 4-byte request and a 20-byte reply, between the
// PC and a simulated logger through an in-process LiveSpool relay:
//   netbridge  TCPWrite + TCPRead (framing, drain, waits as the product does)
//   raw        a plain blocking socket sending the same network frame and
//              reading the 20 bytes back
// Both run against the same relay and simulator, alternating for five
// rounds; the medians of all round trips are compared. The difference is
// mostly the drain before each write, one 100 us wait that finds nothing
// (goal: netbridge at most 110 us above raw). Also: how long TCPWrite alone
// takes (that wait and the send).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "bridge.hpp"
#include "common/raw_relay.hpp"
#include "common/summary.hpp"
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

// One round trip; its TCPWrite alone is timed too: the drain's last wait
// (100 us asked) finds nothing, so TCPWrite lasts that wait and a send.
void netbridgeRoundTrip(std::vector<double>& writes)
{
    std::array<std::uint8_t, 512> reply{};
    const auto start = Clock::now();
    if (TCPWrite(2, 4, kRequest.data(), 20047) != 8)
        fail("TCPWrite failed");
    writes.push_back(bench::micros(Clock::now() - start));
    if (TCPRead(0, 5000, kReplyLength, reply.data(), 20239) != static_cast<std::int32_t>(kReplyLength))
        fail("TCPRead did not return the 20-byte reply");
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

    std::vector<double> netbridge;
    std::vector<double> writes;
    std::vector<double> rawTimes;
    for (int round = 1; round <= 5; ++round) {
        const std::size_t first[2] = {netbridge.size(), rawTimes.size()};
        bench::sampleFor(seconds / 2, netbridge, [&] { netbridgeRoundTrip(writes); });
        bench::sampleFor(seconds / 2, rawTimes, [&] { bench::rawRoundTrip(raw.get(), kRequest, kReplyLength); });
        std::printf("round %d: median netbridge %.1f us, raw socket %.1f us\n", round,
                    bench::median({netbridge.begin() + static_cast<std::ptrdiff_t>(first[0]), netbridge.end()}),
                    bench::median({rawTimes.begin() + static_cast<std::ptrdiff_t>(first[1]), rawTimes.end()}));
    }
    TCPDisconnect();
    const double n = bench::median(netbridge);
    const double r = bench::median(rawTimes);
    const auto drainPoll = corax::net::Timings{}.drainPoll;
    const double drain = bench::median(writes);
    std::printf("netbridge: median %.1f us (%zu round trips)\n", n, netbridge.size());
    std::printf("raw socket: median %.1f us (%zu round trips)\n", r, rawTimes.size());
    std::printf("netbridge - raw: %.1f us; ratio netbridge/raw %.3f\n", n - r, n / r);
    std::printf("TCPWrite (a drain wait of %lld us that finds nothing, then the send): median %.1f us\n",
                static_cast<long long>(drainPoll.count()), drain);
    bench::summary("netbridge round trip, loopback", bench::format("netbridge %.1f us", n),
                   bench::format("raw socket %.1f us", r), n / r, "netbridge - raw <= 110 us",
                   n - r <= 110 ? "yes" : "no");
    bench::summary("netbridge TCPWrite (drain wait 100 us)", bench::format("%.1f us", drain), "100 us",
                   drain / static_cast<double>(drainPoll.count()), "-", "-");
    return 0;
}
