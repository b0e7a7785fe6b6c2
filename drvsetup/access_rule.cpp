/*
 * Turns facts about the running system into a choice of access form and the text of a udev rule.
 * probeSystem reads files under a root folder, and chooseAccess decides from those facts alone.
 * ruleIds and ruleText build the rule from the built-in ids plus usbbridge's list. Only
 * probeSystem and ruleIds read files; the other functions work on their arguments alone, so tests
 * can pass a fake root or fake facts.
 */
#include "access_rule.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "usb_ids.hpp"

namespace corax::drvsetup {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "# Corax loggers on USB: access for the logged-in user (written by drvsetup).\n"
                                     "# The controller before its firmware is loaded, then the logger itself.\n";
constexpr std::string_view kLinePrefix = R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}==")";
constexpr std::string_view kProductKey = R"(", ATTR{idProduct}==")";
constexpr std::string_view kUaccessTail = R"(", TAG+="uaccess")";
constexpr std::string_view kPlugdevTail = R"(", GROUP="plugdev", MODE="0660")";

// Four lowercase hex digits, zero-padded: 0x00ab gives "00ab"; five bytes hold the largest value,
// ffff, plus the NUL.
std::string hex4(std::uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string osReleaseValue(std::string_view text, std::string_view key)
{
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // The key must be followed directly by '=', so NAME does not match NAMEX=; the first
        // matching line wins.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
            continue;
        std::string_view value = line.substr(key.size() + 1);
        if (!value.empty() && value.back() == '\r')
            value.remove_suffix(1);
        // Quotes are removed only when both ends carry the same mark.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the next character kept as it is, so \"x\" becomes "x"; a
            // lone trailing backslash stays.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return {};
}

AccessChoice chooseAccess(const SystemFacts& facts)
{
    AccessChoice choice;
    choice.systemName = osReleaseValue(facts.osRelease, "PRETTY_NAME");
    if (choice.systemName.empty())
        choice.systemName = osReleaseValue(facts.osRelease, "NAME");
    if (choice.systemName.empty())
        choice.systemName = "Linux";
    // Without udev the choice stays unsupported with an empty rulesFolder, though systemName is
    // still filled.
    if (!facts.udev)
        return choice;
    choice.supported = true;
    choice.access = facts.logind ? Access::Uaccess : Access::Plugdev;
    choice.rulesFolder = kRulesFolder;
    return choice;
}

SystemFacts probeSystem(const fs::path& root)
{
    SystemFacts facts;
    // os-release(5): /etc/os-release first, /usr/lib/os-release as the fallback.
    facts.osRelease = readFile(root / "etc/os-release");
    if (facts.osRelease.empty())
        facts.osRelease = readFile(root / "usr/lib/os-release");
    // Errors are ignored, and an unreadable path counts as absent.
    std::error_code ec;
    facts.udev = fs::exists(root / "run/udev/control", ec);
    // sd_booted()-style check for logind: it creates this folder at start.
    facts.logind = fs::is_directory(root / "run/systemd/seats", ec);
    return facts;
}

std::vector<usb::UsbId> builtInIds() { return {usb::kFx2DefaultId, usb::kLoggerFirmwareId}; }

std::vector<usb::UsbId> ruleIds(const fs::path& programFolder)
{
    std::vector<usb::UsbId> ids = builtInIds();
    for (const auto& id : usb::loadIdList(programFolder)) {
        // Keeps first-seen order and skips repeats, so the built-in ids always lead.
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

// An empty list gives only the header; each id gives one newline-ended line with its vendor and
// product as four hex digits.
std::string ruleText(const std::vector<usb::UsbId>& ids, Access access)
{
    std::string text(kHeader);
    for (const auto& id : ids) {
        text += kLinePrefix;
        text += hex4(id.vendor);
        text += kProductKey;
        text += hex4(id.product);
        text += access == Access::Uaccess ? kUaccessTail : kPlugdevTail;
        text += '\n';
    }
    return text;
}

}  // namespace corax::drvsetup
