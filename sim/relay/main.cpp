// livespool-relay: the LiveSpool relay server as a program.
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "net/address_list.hpp"
#include "relay_protocol.hpp"
#include "relay_server.hpp"
#include "stop_signals.hpp"

// Turns the command line into RelayServer::Options, runs the relay until a stop signal, and exits
// with 2 for an unusable --allow entry or secret file, 1 when the relay throws (a bind failure,
// for one), and 0 after a clean stop; CLI11_PARSE returns by itself on syntax and check errors.
int main(int argc, char** argv)
{
    CLI::App app{"LiveSpool relay server: joins PC connections to registered loggers by name."};
    corax::sim::RelayServer::Options options;
    // Kept in plain milliseconds so that --help shows the default; the chosen value goes back into
    // options near the end, along with delayMs.
    long long firstLineMs = options.firstLineTimeout.count();
    long long delayMs = 0;
    app.add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port (0: any free port)")->capture_default_str();
    app.add_option("--first-line-timeout", firstLineMs, "milliseconds a client has for its first line")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-connections", options.maxConnections, "connections served at once")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-loggers", options.maxLoggers, "loggers registered at once")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-connections-per-address", options.maxConnectionsPerAddress,
                   "connections one client address may hold at once")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-loggers-per-address", options.maxLoggersPerAddress,
                   "loggers one client address may register at once")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    std::vector<std::string> allowed;
    app.add_option("--allow", allowed,
                   "serve only clients from this IPv4 address or network (ADDR or ADDR/BITS; repeat it or separate "
                   "entries with commas); others get \"403 FORBIDDEN\"")
        ->delimiter(',');
    std::string secretFile;
    app.add_option("--secret-file", secretFile,
                   "require this shared secret (the file's first line) as the last word of every client's first "
                   "line: REGISTER <name> <secret>, CONNECT <name> <secret>, LIST <secret>")
        ->check(CLI::ExistingFile);
    app.add_option("--delay-ms", delayMs,
                   "test aid: hold every relayed byte this many milliseconds, each way, so that loopback has the "
                   "round trip of a distant relay (2 x N ms); the join is not delayed")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    CLI11_PARSE(app, argc, argv);
    // Entries are checked only after parsing, so a malformed one ends the program with exit code 2
    // before any socket is opened; each valid one widens options.allowed.
    for (const auto& entry : allowed) {
        const auto network = corax::net::parseNetwork(entry);
        if (!network) {
            std::cerr << "livespool-relay: --allow " << entry << ": not an IPv4 address or network (ADDR or ADDR/BITS)"
                      << std::endl;
            return 2;
        }
        options.allowed.add(*network);
    }
    if (!secretFile.empty()) {
        std::ifstream file(secretFile);
        // Only the first line counts; a trailing CR is dropped so that a file saved with CR LF
        // line ends gives the same secret.
        std::getline(file, options.secret);
        if (!options.secret.empty() && options.secret.back() == '\r')
            options.secret.pop_back();
        // A last line without a newline sets eof, which is accepted; failbit without eof means the
        // file could not be read. An empty file passes this check and is then refused by
        // validSecret.
        if (!file && !file.eof()) {
            std::cerr << "livespool-relay: cannot read " << secretFile << std::endl;
            return 2;
        }
        if (!corax::sim::relay::validSecret(options.secret)) {
            std::cerr << "livespool-relay: the first line of " << secretFile
                      << " must be the secret: 1 to 127 printable characters without spaces" << std::endl;
            return 2;
        }
    }
    options.firstLineTimeout = std::chrono::milliseconds(firstLineMs);
    options.delay = std::chrono::milliseconds(delayMs);
    // Runs on the relay thread for each join and leave, printing one line per event.
    options.onEvent = [](const std::string& line) { std::cout << line << std::endl; };

    const corax::sim::StopSignals stopSignals;  // before the relay thread starts
    try {
        corax::sim::RelayServer relay(options);
        // port() gives the port actually bound, which differs from options.port when --port 0
        // asked for any free one.
        std::cout << "livespool-relay listening on " << options.bind << ":" << relay.port() << std::endl;
        // Blocks until a stop signal; stop() then joins the relay thread before the relay object
        // is destroyed.
        stopSignals.wait();
        relay.stop();
    } catch (const std::exception& e) {
        std::cerr << "livespool-relay: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
