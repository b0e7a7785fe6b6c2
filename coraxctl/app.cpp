/*
 * Shared machinery of coraxctl: result output as JSON or text, a Session that opens the devhub
 * link and turns failures into exit codes, a registry through which commands add themselves, and
 * reading and writing of the settings file. devhub reports status texts and asks for keep-alive
 * through C callbacks that write file-scope state.
 */
#include "app.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "devhub.h"
#include "files/atomic_file.hpp"
#include "files/ini_update.hpp"
#include "paths/program_paths.hpp"
#include "text.hpp"

namespace coraxctl {

namespace {

// Set only by the signal handler and read by keepAlive and interrupted; sig_atomic_t makes a store
// from a signal handler well defined.
volatile std::sig_atomic_t interruptFlag = 0;
int exitCode = kOk;

std::mutex statusMutex;
std::vector<std::string> statusTexts;

extern "C" void collectStatus(const char* text, uint8_t, uint8_t length)
{
    if (text == nullptr)
        return;
    std::lock_guard lock(statusMutex);
    // Takes exactly length bytes instead of stopping at a terminator.
    statusTexts.emplace_back(text, length);
}

extern "C" void keepAlive(uint8_t* abortRequest, int32_t)
{
    if (abortRequest != nullptr)
        *abortRequest = interruptFlag != 0 ? 1 : 0;
}

extern "C" void onInterrupt(int) { interruptFlag = 1; }

std::map<int, Registrar>& registry()
{
    // A function-local static, so Registration objects built during static initialisation in other
    // files find the map already constructed.
    static std::map<int, Registrar> all;
    return all;
}

std::string withTexts(std::string message, const std::vector<std::string>& texts)
{
    for (const auto& text : texts)
        message += " (" + text + ")";
    return message;
}

constexpr const char* kSettingsSection = "Settings";
constexpr const char* kGprsSection = "GPRS";

}  // namespace

void Context::emit(const Json& value, const std::string& human) const
{
    // In JSON mode the human text is ignored; in text mode an empty one prints nothing.
    if (options.json) {
        std::cout << jsonText(value) << std::endl;
    } else if (!human.empty()) {
        std::cout << printable(human, true);
        if (human.back() != '\n')
            std::cout << '\n';
        std::cout.flush();
    }
}

// Progress goes to stderr, so it is shown only when stderr is a terminal and output is neither
// JSON nor quiet.
bool Context::showProgress() const { return !options.json && !options.quiet && ::isatty(STDERR_FILENO) == 1; }

Session::Session(Context&)
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Discards texts left from earlier so a failure below reports only this attempt's.
    takeStatusTexts();

    const bool opened = OpenDevice() != 0;
    SetVantorMessageBoxProcedure(&collectStatus);
    SetVantorKeepAlive(&keepAlive);
    // Starts at 255 so a failed open, where SendCheckConnections is never called, can be told
    // apart below.
    std::uint8_t code = 255;
    bool linked = opened && SendCheckConnections(&code) != 0;
    // On LiveSpool the first check connects to the relay, the second probes
    // the logger with a ping.
    if (opened && !linked && code == DEVHUB_INTERFACE_LIVESPOOL)
        linked = SendCheckConnections(&code) != 0;
    interfaceCode_ = code;
    if (!linked) {
        const auto texts = takeStatusTexts();
        // Closed here because a destructor does not run for a constructor that throws.
        HXUCloseDevice();
        const auto settings = readLinkSettings();
        std::string where = interfaceName(code);
        if (code == DEVHUB_INTERFACE_LIVESPOOL)
            where += " (logger " + settings.loggerName + " at relay " + settings.server + ":" + settings.port + ")";
        // A failed open with no interface code points at the settings file's Communication entry
        // instead.
        if (!opened && code == 255)
            where = "the interface \"" + settings.communication + "\" of " + settingsPath().string();
        throw Failure(kNoConnection, withTexts("no logger reachable through " + where, texts));
    }
}

Session::~Session()
{
    SetVantorMessageBoxProcedure(nullptr);
    HXUCloseDevice();
}

void Session::failed(const std::string& what)
{
    const auto texts = takeStatusTexts();
    if (interrupted())
        throw Failure(kCancelled, what + ": interrupted");
    std::uint8_t code = 0;
    // Two checks before deciding the link is gone; if either succeeds the logger counts as
    // reachable but refusing.
    if (SendCheckConnections(&code) == 0 && SendCheckConnections(&code) == 0)
        throw Failure(kNoConnection, withTexts(what + ": the logger is no longer reachable", texts));
    throw Failure(kRefused, withTexts(what + ": the logger did not answer or refused", texts));
}

std::vector<std::string> Session::takeStatusTexts()
{
    std::lock_guard lock(statusMutex);
    // exchange returns the texts and leaves the shared vector empty under one lock.
    return std::exchange(statusTexts, {});
}

bool Session::interrupted() { return interruptFlag != 0; }

// emplace keeps the first registrar for an order already taken; a second one with the same number
// is dropped.
Registration::Registration(int order, Registrar registrar) { registry().emplace(order, std::move(registrar)); }

void registerAll(CLI::App& app, Context& context)
{
    // std::map iterates by ascending key, so a lower order number registers its commands first.
    for (auto& [order, registrar] : registry())
        registrar(app, context);
}

void run(Context& context, const std::function<void()>& body)
{
    std::string message;
    bool reported = false;
    try {
        body();
        // exitCode is file-scope, so lastExitCode reports the outcome of the most recent run.
        exitCode = kOk;
        return;
    } catch (const Failure& failure) {
        exitCode = failure.code();
        message = failure.what();
        reported = failure.reported();
    } catch (const std::filesystem::filesystem_error& error) {
        exitCode = kLocalIo;
        message = error.what();
    } catch (const std::exception& error) {
        exitCode = kRefused;
        message = error.what();
    }
    std::cerr << "coraxctl: " << printable(message) << std::endl;
    // In JSON mode an error object also goes to stdout, unless the failure says it was reported
    // already.
    if (context.options.json && !reported)
        std::cout << jsonText(Json{{"error", message}, {"exitCode", exitCode}}) << std::endl;
}

int lastExitCode() { return exitCode; }

// devhub's own rule, so coraxctl writes the file devhub reads.
std::filesystem::path settingsPath() { return corax::paths::settingsFile("mastp.ini"); }

LinkSettings readLinkSettings()
{
    LinkSettings s;
    std::string text;
    corax::files::IniDocument ini;
    // An unreadable or malformed file yields default settings rather than an error.
    if (corax::files::readSmallFile(settingsPath(), text, nullptr) != corax::files::ReadResult::Ok || !ini.load(text))
        return s;
    s.communication = ini.value(kSettingsSection, "Communication");
    s.loggerName = ini.value(kSettingsSection, "Serial Number");
    s.server = ini.value(kGprsSection, "TCP/IP server");
    s.port = ini.value(kGprsSection, "TCP/IP port");
    s.proxy = ini.value(kGprsSection, "Proxy server");
    s.proxyPort = ini.value(kGprsSection, "Proxy port");
    s.useProxy = ini.value(kGprsSection, "Use Proxy") == "Yes";
    return s;
}

void writeLinkSettings(const LinkSettings& s)
{
    const std::vector<corax::files::IniKey> keys{
        {kSettingsSection, "Communication", s.communication},
        {kSettingsSection, "Serial Number", s.loggerName},
        {kGprsSection, "TCP/IP server", s.server},
        {kGprsSection, "TCP/IP port", s.port},
        {kGprsSection, "Proxy server", s.proxy},
        {kGprsSection, "Proxy port", s.proxyPort},
        {kGprsSection, "Use Proxy", s.useProxy ? "Yes" : "No"},
    };
    // A line break in a value would end its line and add keys of its own.
    for (const auto& key : keys)
        if (!corax::files::isSingleLine(key.value))
            throw Failure(kUsage, "the " + key.key + " \"" + printable(key.value) +
                                      "\" holds a control character (line break, tab, ...); not written");
    // Owner-only when new (the file may hold a GPRS password), re-read and
    // replaced in one step, every other key kept.
    if (!corax::files::updateIniFile(settingsPath(), keys))
        throw Failure(kLocalIo, "cannot write " + settingsPath().string());
}

std::pair<std::string, int> splitAddress(const std::string& text)
{
    // rfind takes the last colon, so in a:b:80 the address is a:b and the port 80; a leading colon
    // would leave the address empty and is refused.
    const auto colon = text.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0)
        throw Failure(kUsage, "expected ADDR:PORT, got \"" + text + "\"");
    try {
        std::size_t used = 0;
        port = std::stoi(text.substr(colon + 1), &used);
        // used must cover the whole rest, so 80x is refused; stoi's own exceptions land in the
        // same catch as a port outside 1 to 65535.
        if (used != text.size() - colon - 1 || port <= 0 || port > 65535)
            throw std::invalid_argument("port");
    } catch (const std::exception&) {
        throw Failure(kUsage, "bad port in \"" + text + "\"");
    }
    return {text.substr(0, colon), port};
}

std::string interfaceName(std::uint8_t code)
{
    switch (code) {
    case DEVHUB_INTERFACE_USB: return "USB";
    case DEVHUB_INTERFACE_BLUETOOTH: return "Bluetooth";
    case DEVHUB_INTERFACE_GPRS: return "GPRS";
    case DEVHUB_INTERFACE_LIVESPOOL: return "LiveSpool";
    default: return "none";
    }
}

std::string hex(const std::uint8_t* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0)
            out += ' ';
        // High nibble then low: 0xA5 becomes A5, with single spaces between bytes.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::array<std::uint8_t, 8> clockSetRecord(const std::tm& fields)
{
    // A leading 2, then seconds, minutes, hours, weekday with Sunday as 7 instead of tm's 0, day,
    // month shifted from 0-11 to 1-12, and a two-digit year: tm_year 124 gives 24.
    return {2,
            static_cast<std::uint8_t>(fields.tm_sec),
            static_cast<std::uint8_t>(fields.tm_min),
            static_cast<std::uint8_t>(fields.tm_hour),
            static_cast<std::uint8_t>(fields.tm_wday == 0 ? 7 : fields.tm_wday),
            static_cast<std::uint8_t>(fields.tm_mday),
            static_cast<std::uint8_t>(fields.tm_mon + 1),
            static_cast<std::uint8_t>(fields.tm_year % 100)};
}

}  // namespace coraxctl
