// bench_relay [megabytes per transfer, default 64]
//
// Throughput of one PC-to-logger byte stream through the in-process LiveSpool
// relay, against the same transfer over a direct loopback TCP connection
// measured in the same run (three alternating rounds, best of each), and the
// same through the relay with two pairs running at once.
#include "common/summary.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "relay_server.hpp"
#include "socket_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using corax::sim::net::Fd;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_relay: %s\n", what.c_str());
    std::exit(1);
}

// An empty Fd means the connect failed; the error text connectTcp filled in is then reported and
// the bench exits.
Fd connectLoopback(std::uint16_t port)
{
    std::string error;
    Fd fd = corax::sim::net::connectTcp("127.0.0.1", port, &error);
    if (!fd)
        fail("connect: " + error);
    return fd;
}

// send may take only part of the data, so this loops until everything is written; MSG_NOSIGNAL
// makes a closed peer an error return instead of a SIGPIPE.
void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            fail("send");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads one byte at a time so nothing past the newline is taken from the socket; the newline is
// dropped, a preceding '\r' is kept, and a close or error just ends the line.
std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    return line;
}

// Sends `total` bytes from `from` and reads them at `to`; seconds taken.
double transfer(int from, int to, std::size_t total)
{
    // 64 KiB chunks: a 64 MiB transfer is 1,024 full sends, and a total that is not a multiple
    // gets a shorter last send.
    std::vector<char> chunk(64 * 1024, 'x');
    const auto start = Clock::now();
    // Writing runs on its own thread while this thread reads, so neither side can stall the other
    // once the socket buffers fill; starting the thread is inside the timed span.
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < total; sent += chunk.size())
            writeAll(from, chunk.data(), std::min(chunk.size(), total - sent));
    });
    std::vector<char> buffer(256 * 1024);
    std::size_t received = 0;
    // A recv of 0 or less before all bytes have arrived means the stream closed early, which ends
    // the bench.
    while (received < total) {
        const auto n = ::recv(to, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            fail("recv");
        received += static_cast<std::size_t>(n);
    }
    writer.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double direct(std::size_t total)
{
    Fd listener = corax::sim::net::listenTcp("127.0.0.1", 0);
    Fd pc = connectLoopback(corax::sim::net::localPort(listener.get()));
    // accept after connect still finds the connection, since the kernel queues the finished
    // handshake on the listener; port 0 lets the system choose a free port.
    Fd logger(::accept(listener.get(), nullptr, nullptr));
    return transfer(pc.get(), logger.get(), total);
}

// The first field is initialised from the first connection in join, so logger gets the socket that
// sends REGISTER.
struct Pair {
    Fd logger, pc;
};

// The logger's REGISTER must be answered with a line starting "200" before the PC's CONNECT for
// the same name is sent.
Pair join(corax::sim::RelayServer& relay, const std::string& name)
{
    Pair p{connectLoopback(relay.port()), connectLoopback(relay.port())};
    const std::string reg = "REGISTER " + name + "\r\n";
    writeAll(p.logger.get(), reg.data(), reg.size());
    if (readLine(p.logger.get()).rfind("200", 0) != 0)
        fail("register");
    const std::string con = "CONNECT " + name + "\r\n";
    writeAll(p.pc.get(), con.data(), con.size());
    if (readLine(p.pc.get()).rfind("200", 0) != 0)
        fail("connect");
    return p;
}

// Each call builds its own relay and joins its pairs before the clock starts, so only the
// transfers are timed.
double relayed(std::size_t total, int pairs)
{
    corax::sim::RelayServer relay(corax::sim::RelayServer::Options{});
    std::vector<Pair> joined;
    for (int i = 0; i < pairs; ++i)
        joined.push_back(join(relay, "BENCH" + std::to_string(i)));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& p : joined)
        threads.emplace_back([&p, total] { transfer(p.pc.get(), p.logger.get(), total); });
    for (auto& t : threads)
        t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    // strtoul returns 0 for a non-number, so both 0 and garbage end with the usage line.
    if (megabytes == 0)
        fail("usage: bench_relay [megabytes per transfer]");
    // Megabytes become bytes by a shift of 20, e.g. 64 << 20 = 67,108,864.
    const std::size_t total = megabytes << 20;
    double bestDirect = 1e9, bestRelay = 1e9, bestTwo = 1e9;
    for (int round = 0; round < 3; ++round) {
        bestDirect = std::min(bestDirect, direct(total));
        bestRelay = std::min(bestRelay, relayed(total, 1));
        bestTwo = std::min(bestTwo, relayed(total, 2));
    }
    const double mb = static_cast<double>(megabytes);
    std::printf("direct loopback      %8.1f MB/s (baseline)\n", mb / bestDirect);
    // The times are best seconds, so bestDirect / bestRelay is the relay's rate as a share of the
    // direct one: direct 0.05 s against relay 0.1 s gives 0.5.
    std::printf("through relay        %8.1f MB/s  ratio %.2f\n", mb / bestRelay, bestDirect / bestRelay);
    bench::summary("byte stream through the relay", bench::format("relay %.1f MB/s", mb / bestRelay),
                   bench::format("direct %.1f MB/s", mb / bestDirect), bestDirect / bestRelay, "-", "-");
    // Both pairs move megabytes each in bestTwo seconds, so their summed rate is 2 × mb / bestTwo
    // and its ratio to one direct stream is 2 × bestDirect / bestTwo.
    std::printf("relay, two pairs     %8.1f MB/s  ratio %.2f (sum of both pairs)\n", 2 * mb / bestTwo,
                2 * bestDirect / bestTwo);
    return 0;
}
