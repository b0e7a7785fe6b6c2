// corax-modem-sim: a simulated AT modem on a pseudo-terminal. The GPRS
// transport dials through it; when a call ends, a simulated logger calls in
// to the PC's server (with --gprs).
#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "gprs_link.hpp"
#include "logger_core.hpp"
#include "modem_simulator.hpp"
#include "socket_util.hpp"
#include "stop_signals.hpp"

int main(int argc, char** argv)
{
    CLI::App app{"Simulated AT modem on a pseudo-terminal for the Corax GPRS dial-up."};
    corax::sim::ModemSimulator::Options modem;
    std::string gprs;
    std::string name = "CORAX-SIM";
    // By default the logger calls in one second after a call ends.
    long long callInDelayMs = 1000;
    std::string portMap;
    int portNumber = 1;
    app.add_option("--ident", modem.identification, "identification text of the ATI4 answer")->capture_default_str();
    app.add_flag("--silent", modem.silent, "answer nothing at all");
    app.add_flag("--no-ati4", modem.noIdentification, "leave ATI4 unanswered");
    app.add_flag("--never-end", modem.callNeverEnds, "calls never end by themselves");
    app.add_option("--active-polls", modem.activePolls, "AT+CPAS polls that see a call active before it ends")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    long long byteGapMs = 0;
    app.add_option("--byte-gap", byteGapMs,
                   "write answers one byte at a time with this many milliseconds after each byte (0: at once)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--gprs", gprs, "when a call ends, a simulated logger calls in to this server, ADDR:PORT");
    app.add_option("--name", name, "the calling logger's name (its first message)")->capture_default_str();
    app.add_option("--call-in-delay", callInDelayMs, "milliseconds from the end of the call to the call-in")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--port-map", portMap, "write a gprs port map file that maps --port to the modem");
    app.add_option("--port", portNumber, "port number for --port-map")->capture_default_str()->check(CLI::Range(1, 255));
    CLI11_PARSE(app, argc, argv);
    modem.byteGap = std::chrono::milliseconds(byteGapMs);

    const corax::sim::StopSignals stopSignals;  // before any thread starts

    try {
        // Stays empty without --gprs; it is used only for a call-in, and a call-in is scheduled
        // only when --gprs is given.
        std::pair<std::string, std::uint16_t> server;
        if (!gprs.empty())
            server = corax::sim::net::splitHostPort(gprs);
        // Atomic because onCallEnded runs on the simulator's reader thread while the loop below
        // reads the count.
        std::atomic<unsigned> endedCalls{0};
        modem.onCallEnded = [&](const std::string& number) {
            std::cout << "corax-modem-sim call to " << number << " ended" << std::endl;
            ++endedCalls;
        };
        corax::sim::ModemSimulator simulator(modem);
        if (!portMap.empty()) {
            std::ofstream out(portMap, std::ios::trunc);
            // Writes a "[ports]" section with one "N=device path" line, which maps --port to the
            // pseudo-terminal.
            out << "[ports]\n" << portNumber << "=" << simulator.devicePath() << "\n";
            // A failed write throws, which ends the program with code 1 through the catch below.
            if (!out)
                throw std::runtime_error("cannot write " + portMap);
        }
        std::cout << "corax-modem-sim ready on " << simulator.devicePath() << std::endl;

        // Built with default logger options, so this logger keeps no state file.
        corax::sim::LoggerCore core(name);
        std::unique_ptr<corax::sim::GprsLink> link;
        unsigned served = 0;
        // time_point::max() means no call-in is pending.
        auto callInAt = std::chrono::steady_clock::time_point::max();
        for (;;) {
            if (stopSignals.waitFor(std::chrono::milliseconds(50)))
                break;
            const auto now = std::chrono::steady_clock::now();
            // Compares against the count already handled, so calls that end within one 50 ms turn
            // schedule a single call-in; a call that ends while a call-in is pending moves that
            // call-in later.
            if (endedCalls > served) {
                served = endedCalls;
                if (!gprs.empty())
                    callInAt = now + std::chrono::milliseconds(callInDelayMs);
            }
            // Without --gprs, callInAt stays at max, so no call-in is ever made.
            if (now >= callInAt) {
                callInAt = std::chrono::steady_clock::time_point::max();
                link.reset();  // a new call-in replaces the previous connection
                corax::sim::GprsLink::Options options;
                options.onNotice = [&](const std::string& text) {
                    std::cerr << "corax-modem-sim " << name << ": " << text << std::endl;
                };
                link = std::make_unique<corax::sim::GprsLink>(core, server.first, server.second, options);
                // If no connection comes within 5 s, the link is kept anyway until the next
                // call-in or the end of the program replaces it.
                if (link->waitConnected(std::chrono::seconds(5)))
                    std::cout << "corax-modem-sim " << name << " called in" << std::endl;
            }
        }
        // The link is closed first; stopping the simulator joins its reader thread, so onCallEnded
        // can no longer touch endedCalls once the loop is done.
        link.reset();
        simulator.stop();
    } catch (const std::exception& e) {
        std::cerr << "corax-modem-sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
