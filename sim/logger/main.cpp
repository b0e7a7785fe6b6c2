// corax-sim: a simulated Corax logger on the network, for tests, demos and
// for writing host programs without hardware.
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "card.hpp"
#include "card_handlers.hpp"
#include "dash/dash.hpp"
#include "dash/dash_handlers.hpp"
#include "ecu/ecu.hpp"
#include "ecu/ecu_handlers.hpp"
#include "ecu/kline.hpp"
#include "firmware_receiver.hpp"
#include "gprs_link.hpp"
#include "livespool_link.hpp"
#include "logger_core.hpp"
#include "service_handlers.hpp"
#include "socket_util.hpp"
#include "stop_signals.hpp"

namespace {
// Holds every command-line value. The firmware and hardwareType defaults come from a
// default-constructed LoggerOptions and ServiceData, so without those options the simulator uses
// the same values those types start with.
struct ProgramOptions {
    std::string name = "CORAX-SIM";
    std::string relay;  // ADDR:PORT of a LiveSpool relay
    std::string relaySecretFile;
    std::string gprs;  // ADDR:PORT of a PC's GPRS server to call in to
    std::string stateFile;
    std::string cardImage;  // FAT32 image served as the logger's SD card
    std::string firmware = corax::sim::LoggerOptions{}.firmwareVersion;
    long long replyDelayMs = 0;
    int pingsBeforeAnswer = 0;
    unsigned busyState = 0x51;
    int emptyStatus = 0;
    bool noConnection = false;
    bool silent = false;
    // A value of 1 sends each reply as a single segment; the PositiveNumber check keeps it above
    // zero.
    std::size_t split = 1;
    long long retryPauseMs = 200;
    long long splitPauseMs = 20;
    bool ecu = false;
    bool kline = false;
    bool dash = false;
    bool dashSlowStart = false;
    unsigned hardwareType = corax::sim::ServiceData{}.hardwareType;
    // -1 means no cut: the card's download cut is set only when this is zero or more.
    long long cutDownload = -1;
    long long cutDownloadFrom = 0;
    std::size_t cutDownloadTimes = 0;
    // 0 leaves fwScript.refuseBlock unset; the option's check accepts only values from 1, so 0 can
    // only be the default.
    std::size_t fwRefuseBlock = 0;
    // As with fwRefuseBlock, 0 leaves silentFromBlock unset.
    std::size_t fwSilentFromBlock = 0;
    bool fwWrongSum = false;
    bool fwSilentSum = false;
    std::string fwImage;
};

// Writes what network reprogramming brought, for a test to compare with the file.
void saveFirmwareImage(const corax::sim::FirmwareReceiver& receiver, const std::string& path)
{
    // An empty path means --fw-image was not given, so nothing is written.
    if (path.empty())
        return;
    const auto image = receiver.image();
    // trunc rewrites the whole file on every call, so the file holds the image as of the latest
    // call; a failed write is reported on stderr without stopping the simulator.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out)
        std::cerr << "corax-sim: cannot write " << path << std::endl;
}
}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Simulated Corax logger: answers a PC through a LiveSpool relay."};
    ProgramOptions o;
    app.add_option("--name", o.name, "logger name (its serial number at the relay)")->capture_default_str();
    app.add_option("--relay", o.relay, "LiveSpool relay to register at, ADDR:PORT");
    app.add_option("--relay-secret-file", o.relaySecretFile,
                   "the relay's shared secret (the file's first line), sent with the registration")
        ->check(CLI::ExistingFile);
    // Further transports add their options here (e.g. --gprs ADDR:PORT, sim/logger/gprs_link.hpp).
    app.add_option("--gprs", o.gprs, "call in to a PC's GPRS server at ADDR:PORT (instead of --relay)");
    app.add_option("--card", o.cardImage, "FAT32 image file served as the logger's SD card (read and written)")
        ->check(CLI::ExistingFile);
    app.add_option("--cut-download", o.cutDownload,
                   "hostile: answer card download blocks with only their first N bytes (the rest never comes)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--cut-download-from", o.cutDownloadFrom,
                   "cut only the download blocks asked at this byte offset of a file or later")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--cut-download-times", o.cutDownloadTimes,
                   "cut only this many download blocks, then answer whole again (0: every one)")
        ->capture_default_str();
    app.add_option("--state", o.stateFile, "file that keeps the records and the clock across restarts");
    app.add_option("--firmware", o.firmware, "firmware version text (at most 23 characters are sent)")
        ->capture_default_str();
    app.add_option("--reply-delay", o.replyDelayMs, "milliseconds before every answer")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--pings-before-answer", o.pingsBeforeAnswer,
                   "hold each request's answer until this many pings got a busy status")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--busy-state", o.busyState, "state byte while holding a request (e.g. 0x51, 0x56)")
        ->capture_default_str()
        ->check(CLI::Range(0, 255));
    app.add_option("--empty-status", o.emptyStatus, "turn the next N requests away with 04 40 00 00")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--no-connection", o.noConnection, "answer everything with 04 40 40 20 (logger unreachable)");
    app.add_flag("--silent", o.silent, "answer nothing");
    app.add_option("--split", o.split, "send every reply in this many TCP segments")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--retry-pause", o.retryPauseMs, "milliseconds between attempts to register")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--split-pause", o.splitPauseMs, "milliseconds between the segments of a split reply")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--ecu", o.ecu, "attach a simulated vehicle control unit (diagnostic services, stored frames)");
    app.add_flag("--kline", o.kline, "attach a simulated K-Line interface (C0 init, C4 write, C8 read)");
    app.add_flag("--dash", o.dash, "attach a simulated dash display on CAN buses 1 and 2");
    app.add_flag("--dash-slow-start", o.dashSlowStart, "the dash starts slowly (the PC's handshake then tries 10 s)");
    app.add_option("--hardware-type", o.hardwareType, "hardware type byte (0x70, 0x71, 0x80..0x83)")
        ->capture_default_str()
        ->check(CLI::Range(0, 255));
    app.add_option("--fw-refuse-block", o.fwRefuseBlock,
                   "reprogramming: answer firmware block K (1 = first) without the acknowledgement")
        ->check(CLI::PositiveNumber);
    app.add_option("--fw-silent-from-block", o.fwSilentFromBlock,
                   "reprogramming: answer nothing from firmware block K on")
        ->check(CLI::PositiveNumber);
    app.add_flag("--fw-wrong-sum", o.fwWrongSum, "reprogramming: report a byte sum one above the true one");
    app.add_flag("--fw-silent-sum", o.fwSilentSum, "reprogramming: leave the sum request unanswered");
    app.add_option(
        "--fw-image", o.fwImage,
        "reprogramming: write the received firmware bytes to this file (after each sum request and at exit)");
    // CLI11_PARSE returns from main itself on --help or on a parse error, before any object below
    // is built.
    CLI11_PARSE(app, argc, argv);

    // Both transports may be given; the GPRS branch below then runs and the relay is never
    // contacted. Exit code 2 keeps this usage error apart from code 1, which is used for
    // exceptions.
    if (o.relay.empty() && o.gprs.empty()) {
        std::cerr << "corax-sim: give --relay ADDR:PORT or --gprs ADDR:PORT" << std::endl;
        return 2;
    }

    // Stop signals are taken below, never by the link threads.
    const corax::sim::StopSignals stopSignals;

    try {
        corax::sim::LoggerOptions loggerOptions;
        loggerOptions.firmwareVersion = o.firmware;
        loggerOptions.stateFile = o.stateFile;
        corax::sim::LoggerCore core(o.name, loggerOptions);
        corax::sim::Behaviour behaviour;
        behaviour.replyDelay = std::chrono::milliseconds(o.replyDelayMs);
        behaviour.pingsBeforeAnswer = o.pingsBeforeAnswer;
        behaviour.busyState = static_cast<std::uint8_t>(o.busyState);
        behaviour.emptyStatusCount = o.emptyStatus;
        behaviour.noConnection = o.noConnection;
        behaviour.silent = o.silent;
        behaviour.splitReplies = o.split;
        // The behaviour is set on core before any link exists, so even the first request is
        // answered with it.
        core.setBehaviour(behaviour);
        std::unique_ptr<corax::sim::Card> card;
        if (!o.cardImage.empty()) {
            // The Card is created only with --card. Exceptions from its constructor reach the
            // catch below and end the program with code 1. The cut values are non-negative after
            // the CLI checks, so the casts keep them unchanged.
            card = std::make_unique<corax::sim::Card>(o.cardImage);
            if (o.cutDownload >= 0)
                card->setDownloadCut(corax::sim::Card::DownloadCut{static_cast<std::size_t>(o.cutDownload),
                                                                   static_cast<std::uint64_t>(o.cutDownloadFrom),
                                                                   o.cutDownloadTimes});
            corax::sim::registerCardHandlers(core, *card);
        }

        // What sits behind the logger. The control unit claims only the sub
        // bytes its requests carry, so it goes after the card, which takes
        // whole command bytes; the K-Line (C0 whole) before it.
        corax::sim::KLine kline;
        // kline, ecu and dash are constructed even when their flags are off, so their addresses
        // stay valid through the whole try block; only their registration depends on the flags.
        corax::sim::Ecu ecu;
        corax::sim::Dash::Options dashOptions;
        dashOptions.slowStart = o.dashSlowStart;
        corax::sim::Dash dash(dashOptions);
        if (o.kline)
            corax::sim::registerKLineHandlers(core, kline);
        // Settings and control: after the K-Line (C0 00 00 is the logger's),
        // before the control unit, whose stored frames it shares.
        corax::sim::ServiceState services({corax::sim::LinkKind::Network, o.ecu ? &ecu : nullptr});
        // hardwareType is limited to 0..255 by the CLI range check, so casting it to a byte keeps
        // its value.
        services.with([&](corax::sim::ServiceData& d) { d.hardwareType = static_cast<std::uint8_t>(o.hardwareType); });
        corax::sim::registerServiceHandlers(core, services);
        if (o.ecu)
            corax::sim::registerEcuHandlers(core, ecu, corax::sim::LinkKind::Network);
        // --dash-slow-start on its own also attaches the dash, with slowStart already taken from
        // the same option.
        if (o.dash || o.dashSlowStart)
            corax::sim::registerDashHandlers(core, dash);
        // Network reprogramming, last: its command bytes are its own.
        corax::sim::FirmwareReceiver::Script fwScript;
        if (o.fwRefuseBlock > 0)
            fwScript.refuseBlock = o.fwRefuseBlock;
        if (o.fwSilentFromBlock > 0)
            fwScript.silentFromBlock = o.fwSilentFromBlock;
        fwScript.wrongSum = o.fwWrongSum;
        fwScript.silentSum = o.fwSilentSum;
        corax::sim::FirmwareReceiver firmwareReceiver(core, fwScript);
        // Remembers how many sum requests were already saved, so saveImageOnSum writes once per
        // new request; two sum requests inside one 100 ms turn give a single write holding the
        // later image.
        std::size_t savedSums = 0;
        const auto saveImageOnSum = [&] {
            if (firmwareReceiver.sumRequests() != savedSums) {
                savedSums = firmwareReceiver.sumRequests();
                saveFirmwareImage(firmwareReceiver, o.fwImage);
            }
        };

        // A GPRS server, when given, is used instead of the relay.
        if (!o.gprs.empty()) {
            // One call-in: serve the PC until it hangs up or a stop signal comes.
            const auto [gprsAddress, gprsPort] = corax::sim::net::splitHostPort(o.gprs);
            corax::sim::GprsLink::Options gprsOptions;
            gprsOptions.splitPause = std::chrono::milliseconds(o.splitPauseMs);
            gprsOptions.onNotice = [name = o.name](const std::string& text) {
                std::cerr << "corax-sim " << name << ": " << text << std::endl;
            };
            corax::sim::GprsLink gprsLink(core, gprsAddress, gprsPort, gprsOptions);
            // If no connection comes within 10 s, nothing is printed, but the loop below still
            // waits for the link to end or for a stop signal.
            if (gprsLink.waitConnected(std::chrono::seconds(10)))
                std::cout << "corax-sim " << o.name << " called in" << std::endl;
            while (!stopSignals.waitFor(std::chrono::milliseconds(100)) &&
                   !gprsLink.waitEnded(std::chrono::milliseconds(0))) {
                saveImageOnSum();
            }
            // A final write after the loop also keeps bytes that arrived after the last sum
            // request.
            saveFirmwareImage(firmwareReceiver, o.fwImage);
            // Returning here destroys gprsLink first, since it was declared after the objects it
            // serves.
            return 0;
        }
        const auto [address, port] = corax::sim::net::splitHostPort(o.relay);
        corax::sim::LiveSpoolLink::Options linkOptions;
        linkOptions.retryPause = std::chrono::milliseconds(o.retryPauseMs);
        linkOptions.splitPause = std::chrono::milliseconds(o.splitPauseMs);
        if (!o.relaySecretFile.empty()) {
            std::ifstream secretFile(o.relaySecretFile);
            // Only the first line is read, and a trailing CR from a CRLF file is removed so it is
            // not sent as part of the secret; if the file cannot be opened, the secret stays
            // empty.
            std::getline(secretFile, linkOptions.secret);
            if (!linkOptions.secret.empty() && linkOptions.secret.back() == '\r')
                linkOptions.secret.pop_back();
        }
        linkOptions.onNotice = [name = o.name](const std::string& text) {
            std::cerr << "corax-sim " << name << ": " << text << std::endl;
        };
        corax::sim::LiveSpoolLink link(core, address, port, linkOptions);

        // The link's registration count only grows, so each rise prints one "registered" line; a
        // re-registration is announced again, and several within one 100 ms turn print once.
        std::size_t announced = 0;
        while (!stopSignals.waitFor(std::chrono::milliseconds(100))) {
            saveImageOnSum();
            const auto registrations = link.registrations();
            if (registrations > announced) {
                announced = registrations;
                std::cout << "corax-sim " << o.name << " registered" << std::endl;
            }
        }
        // The link is stopped before the last image write, so that write follows the end of the
        // serving.
        link.stop();
        saveFirmwareImage(firmwareReceiver, o.fwImage);
    } catch (const std::exception& e) {
        // Any exception from setup or from the links ends here, with the message on stderr and
        // exit code 1.
        std::cerr << "corax-sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
