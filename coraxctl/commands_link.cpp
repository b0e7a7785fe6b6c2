// status, interface, discover: the connection and the interface choice.
#include <array>
#include <sstream>

#include "app.hpp"
#include "devhub.h"
#include "netbridge.h"
#include "text.hpp"

namespace coraxctl::link_commands {
namespace {

Json settingsJson(const LinkSettings& s)
{
    // An empty communication value is reported as "USB". The relay shows as "addr:port" only when
    // a server is stored, and the proxy only when useProxy is set; otherwise each is an empty
    // string.
    return Json{{"settingsFile", settingsPath().string()},
                {"communication", s.communication.empty() ? "USB" : s.communication},
                {"logger", s.loggerName},
                {"relay", s.server.empty() ? "" : s.server + ":" + s.port},
                {"proxy", s.useProxy ? s.proxy + ":" + s.proxyPort : ""}};
}

// Returns an empty string when the read fails. Otherwise returns the bytes up to the first zero,
// capped at 23, with no trimming of spaces.
std::string firmwareText()
{
    std::array<std::uint8_t, 64> text{};
    if (GetReadFirmwareVersion(text.data(), static_cast<int32_t>(text.size())) == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(text.data()),
                       strnlen(reinterpret_cast<const char*>(text.data()), 23));
}

void status(Context& context)
{
    // The settings part of the report comes from the file alone, so it is produced even when no
    // logger answers.
    const auto settings = readLinkSettings();
    Json out = settingsJson(settings);
    std::ostringstream h;
    h << "settings   " << settingsPath().string() << "\n"
      << "interface  " << out["communication"].get<std::string>() << "\n";
    // The logger and relay line is printed only for the relay interface. Every stored value is
    // passed through printable first.
    if (settings.communication == "LiveSpool")
        h << "logger     " << printable(settings.loggerName) << " at relay " << printable(settings.server) << ":"
          << printable(settings.port) << "\n";
    try {
        // Constructing the Session is the connection test. Any Failure with a code other than
        // kNoConnection is rethrown unchanged by the catch below.
        Session session(context);
        // A failed firmware read does not fail the command. The empty text prints as "(no answer)"
        // and goes into the JSON as "".
        const std::string firmware = firmwareText();
        out["connected"] = true;
        out["interfaceCode"] = session.interfaceCode();
        out["firmware"] = firmware;
        h << "connected  yes\n"
          << "firmware   " << (firmware.empty() ? "(no answer)" : printable(firmware)) << "\n";
        context.emit(out, h.str());
    } catch (const Failure& failure) {
        if (failure.code() != kNoConnection)
            throw;
        out["connected"] = false;
        out["reason"] = failure.what();
        // exitCode puts into the JSON the code the command ends with.
        out["exitCode"] = kNoConnection;
        h << "connected  no\n";
        // The report is emitted before the Failure is thrown, so a logger that does not answer
        // still gets full output along with the kNoConnection exit.
        context.emit(out, h.str());
        throw Failure(kNoConnection, failure.what(), true);
    }
}

struct InterfaceOptions {
    // One instance is shared by both interface subcommands through a shared_ptr. Each field is
    // filled by the option bound to it when that subcommand is parsed.
    std::string relay;
    std::string logger;
    std::string proxy;
    bool noCheck = false;
};

void chooseInterface(Context& context, const std::string& which, const InterfaceOptions& o)
{
    // Starts from the stored settings and changes only the fields that were given, so earlier
    // relay, logger and proxy values carry over.
    LinkSettings s = readLinkSettings();
    // Only "usb" is matched, and any other value means the relay interface. Choosing USB leaves
    // the relay fields stored in the file.
    if (which == "usb") {
        s.communication = "USB";
    } else {
        s.communication = "LiveSpool";
        if (!o.relay.empty()) {
            const auto [address, port] = splitAddress(o.relay);
            s.server = address;
            // splitAddress yields a numeric port, stored back as decimal text.
            s.port = std::to_string(port);
        }
        if (!o.logger.empty())
            s.loggerName = o.logger;
        if (!o.proxy.empty()) {
            const auto [address, port] = splitAddress(o.proxy);
            s.proxy = address;
            s.proxyPort = std::to_string(port);
            s.useProxy = true;
        }
        // The check runs after merging, so stored values count: with a relay already stored,
        // --logger alone is enough.
        if (s.server.empty() || s.port.empty() || s.loggerName.empty())
            throw Failure(kUsage, "LiveSpool needs --relay ADDR:PORT and --logger NAME (none stored yet)");
    }
    // The file is written before the reachability check, so the new choice stays stored even if
    // the Session below fails.
    writeLinkSettings(s);
    Json out = settingsJson(s);
    std::string human = "wrote " + settingsPath().string() + ": " + printable(s.communication);
    // With --no-check no Session is opened, and "connected" is absent from the JSON.
    if (!o.noCheck) {
        Session session(context);
        out["connected"] = true;
        human += " (logger reachable)";
    }
    context.emit(out, human);
}

// Filled by onDiscovered, a plain C callback that carries no context, so the results go into a
// namespace-level vector. It is cleared before each discovery.
std::vector<DiscoveryRecord> found;
extern "C" void onDiscovered(DiscoveryRecord record) { found.push_back(record); }

void discover(Context& context, const std::string& relay)
{
    auto settings = readLinkSettings();
    std::string address = settings.server;
    // atoi gives 0 for text that is not a number, and the check below rejects that as no relay.
    int port = settings.port.empty() ? 0 : std::atoi(settings.port.c_str());
    if (!relay.empty())
        std::tie(address, port) = splitAddress(relay);
    if (address.empty() || port <= 0)
        throw Failure(kUsage, "give --relay ADDR:PORT (no relay in the settings)");
    found.clear();
    TCPSendCallBackInfo(&onDiscovered);
    // The stored proxy is used only with the stored relay and useProxy set. Otherwise "0" is
    // passed for both the address and the port.
    const std::string proxy = settings.useProxy && relay.empty() ? settings.proxy : "0";
    const std::string proxyPort = settings.useProxy && relay.empty() ? settings.proxyPort : "0";
    const int count = TCPDiscovery(port, address.c_str(), proxy.c_str(), proxyPort.c_str());
    // The "no loggers" report needs both a zero count and no callbacks. If either shows a result,
    // the list is built from found, whatever count says.
    if (count == 0 && found.empty()) {
        // An empty list and an unreachable relay look alike here; say both.
        context.emit(Json{{"relay", address + ":" + std::to_string(port)}, {"loggers", Json::array()}},
                     "no loggers registered at " + address + ":" + std::to_string(port) + " (or relay unreachable)");
        return;
    }
    Json loggers = Json::array();
    std::ostringstream h;
    for (const auto& record : found) {
        // The name field need not end in a zero byte, so strnlen caps the name at the field's
        // size.
        const std::string name(record.name, strnlen(record.name, sizeof record.name));
        loggers.push_back(Json{{"id", record.id}, {"name", name}});
        h << record.id << "  " << printable(name) << "\n";
    }
    context.emit(Json{{"relay", address + ":" + std::to_string(port)}, {"loggers", loggers}}, h.str());
}

const Registration registration(10, [](CLI::App& app, Context& context) {
    app.add_subcommand("status", "the chosen interface and whether the logger answers (exit 2 when not)")
        ->callback([&context] { run(context, [&] { status(context); }); });

    auto* iface = app.add_subcommand(
        "interface", "choose the interface: writes the mastp.ini devhub reads (see `coraxctl status` for its path)");
    iface->require_subcommand(1);
    // --no-check binds to the same noCheck field for both usb and livespool. usb binds nothing
    // else.
    auto options = std::make_shared<InterfaceOptions>();
    auto* usb = iface->add_subcommand("usb", "use the logger on USB");
    usb->add_flag("--no-check", options->noCheck, "only write the settings");
    usb->callback([&context, options] { run(context, [&] { chooseInterface(context, "usb", *options); }); });
    auto* live = iface->add_subcommand("livespool", "use a logger through a LiveSpool relay");
    live->add_option("--relay", options->relay, "relay server ADDR:PORT");
    live->add_option("--logger", options->logger, "the logger's name at the relay");
    live->add_option("--proxy", options->proxy, "HTTP proxy ADDR:PORT");
    live->add_flag("--no-check", options->noCheck, "only write the settings");
    live->callback([&context, options] { run(context, [&] { chooseInterface(context, "livespool", *options); }); });

    auto* disc = app.add_subcommand("discover", "list the loggers registered at a LiveSpool relay");
    auto relay = std::make_shared<std::string>();
    // Left empty when not given, and discover then falls back to the relay stored in the settings.
    disc->add_option("--relay", *relay, "relay server ADDR:PORT (default: the one in mastp.ini)");
    disc->callback([&context, relay] { run(context, [&] { discover(context, *relay); }); });
});

}  // namespace
}  // namespace coraxctl::link_commands
