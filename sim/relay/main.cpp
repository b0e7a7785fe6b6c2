// livespool-relay: the LiveSpool relay server as a program.
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "relay_server.hpp"
#include "stop_signals.hpp"

int main(int argc, char** argv)
{
    CLI::App app{"LiveSpool relay server: joins PC connections to registered loggers by name."};
    corax::sim::RelayServer::Options options;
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
    app.add_option("--delay-ms", delayMs,
                   "test aid: hold every relayed byte this many milliseconds, each way, so that loopback has the "
                   "round trip of a distant relay (2 x N ms); the join is not delayed")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    CLI11_PARSE(app, argc, argv);
    options.firstLineTimeout = std::chrono::milliseconds(firstLineMs);
    options.delay = std::chrono::milliseconds(delayMs);
    options.onEvent = [](const std::string& line) { std::cout << line << std::endl; };

    const corax::sim::StopSignals stopSignals;  // before the relay thread starts
    try {
        corax::sim::RelayServer relay(options);
        std::cout << "livespool-relay listening on " << options.bind << ":" << relay.port() << std::endl;
        stopSignals.wait();
        relay.stop();
    } catch (const std::exception& e) {
        std::cerr << "livespool-relay: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
