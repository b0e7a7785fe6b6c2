// What every coraxctl command shares: global options, output in human or
// JSON form, exit codes, the device session over libdevhub, and the
// registry through which each commands_*.cpp file adds its subcommands.
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace coraxctl {

// Exit codes (documented in README.md and in `coraxctl --help`).
enum ExitCode : int {
    kOk = 0,
    kUsage = 1,         // bad command line or arguments
    kNoConnection = 2,  // no logger reachable on the chosen interface
    kRefused = 3,       // the logger did not answer a request or refused it
    kLocalIo = 4,       // a local file could not be read or written
    kNotFound = 5,      // no such file or folder on the card
    kCancelled = 6,     // the user said no, or interrupted (Ctrl-C)
};

class Failure : public std::runtime_error {
public:
    // `reported`: the command already printed its JSON result.
    Failure(int code, const std::string& message, bool reported = false)
        : std::runtime_error(message), code_(code), reported_(reported)
    {
    }
    int code() const { return code_; }
    bool reported() const { return reported_; }

private:
    int code_;
    bool reported_;
};

using Json = nlohmann::ordered_json;

struct Options {
    bool json = false;
    bool quiet = false;
};

class Context {
public:
    Options options;

    // Prints the result: the JSON value with --json, else the human text
    // (nothing when empty).
    void emit(const Json& value, const std::string& human) const;
    // A progress line on stderr, only when stderr is a terminal and not --json/--quiet.
    bool showProgress() const;
};

// The devhub session of one command: opens the device, registers the host
// procedures (status texts are collected, Ctrl-C abandons the exchange) and
// checks the link. Closing writes the settings back (devhub's own rule).
class Session {
public:
    explicit Session(Context& context);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint8_t interfaceCode() const { return interfaceCode_; }
    // Throws the failure of a request that returned false: no connection (2)
    // when the link check now fails, else refused (3). Status texts devhub
    // showed are added to the message.
    [[noreturn]] void failed(const std::string& what);
    // Texts devhub showed since the session started (or the last call).
    std::vector<std::string> takeStatusTexts();
    // True once Ctrl-C was pressed.
    static bool interrupted();

private:
    std::uint8_t interfaceCode_ = 255;
};

// Registry: each commands_*.cpp file holds one static Registration.
using Registrar = std::function<void(CLI::App& app, Context& context)>;
struct Registration {
    Registration(int order, Registrar registrar);
};
void registerAll(CLI::App& app, Context& context);

// Runs a command body, turning exceptions into exit codes. CLI11 callbacks
// call this; main reads the result.
void run(Context& context, const std::function<void()>& body);
int lastExitCode();

// ---- Settings (mastp.ini beside the coraxctl executable, read by devhub) ----
std::filesystem::path settingsPath();
struct LinkSettings {
    std::string communication;  // "USB", "LiveSpool", ...
    std::string loggerName;     // [Settings] Serial Number
    std::string server;         // [GPRS] TCP/IP server
    std::string port;           // [GPRS] TCP/IP port
    std::string proxy;          // [GPRS] Proxy server
    std::string proxyPort;      // [GPRS] Proxy port
    bool useProxy = false;      // [GPRS] Use Proxy
};
LinkSettings readLinkSettings();
// Writes the given keys, keeping every other key of the file.
void writeLinkSettings(const LinkSettings& settings);

// "ADDR:PORT" split; throws a usage failure.
std::pair<std::string, int> splitAddress(const std::string& text);

std::string interfaceName(std::uint8_t code);
// The clock write record (marker 2, then seconds .. two-digit year, weekday
// Monday = 1) for SendReadWriteDateTime.
std::array<std::uint8_t, 8> clockSetRecord(const std::tm& fields);
std::string hex(const std::uint8_t* data, std::size_t size);

}  // namespace coraxctl
