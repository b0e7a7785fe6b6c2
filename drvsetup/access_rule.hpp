// How the logged-in user gets access to the logger's USB device: a udev rule
// for the ids usbbridge looks for. Pure functions, so the choice and the rule
// text are tested without touching the system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usb_backend.hpp"

namespace corax::drvsetup {

// The rule file's one place. 70: before systemd's 73-seat-late.rules, which
// turns the "uaccess" tag into an ACL for the user at the seat.
inline constexpr char kRulesFolder[] = "/etc/udev/rules.d";
inline constexpr char kRulesFileName[] = "70-corax-logger.rules";
inline constexpr char kRulesPath[] = "/etc/udev/rules.d/70-corax-logger.rules";

// What the running system offers, as read by probeSystem().
struct SystemFacts {
    std::string osRelease;  // content of os-release (may be empty)
    bool udev = false;      // a udev daemon manages /dev
    bool logind = false;    // systemd-logind tracks seats (it applies "uaccess")
};

enum class Access {
    Uaccess,  // TAG+="uaccess": the user at the seat, whoever that is
    Plugdev,  // GROUP="plugdev", MODE="0660": members of plugdev
};

struct AccessChoice {
    bool supported = false;
    Access access = Access::Uaccess;
    std::string rulesFolder;  // empty when unsupported
    std::string systemName;   // os-release's PRETTY_NAME, else NAME, else "Linux"
};

// The counterpart of the Windows version table: no udev gives an unsupported
// system; logind chooses the seat tag, else the plugdev group.
AccessChoice chooseAccess(const SystemFacts& facts);

// A value from os-release text (quotes and escapes removed), empty when absent.
std::string osReleaseValue(std::string_view text, std::string_view key);

// Reads the facts below `root` ("/" for the running system): os-release from
// etc/ or usr/lib/, udev from run/udev/control, logind from run/systemd/seats.
SystemFacts probeSystem(const std::filesystem::path& root = "/");

// The ids every rule names: the controller before its firmware is loaded
// (the factory id), then the logger once its communication firmware runs.
std::vector<usb::UsbId> builtInIds();

// The built-in ids and every id in usbbridge's own list (usbbridge-ids.txt
// in `programFolder`), in that order without repeats: a rule for an
// administrator to read and copy (the helper takes its ids elsewhere).
std::vector<usb::UsbId> ruleIds(const std::filesystem::path& programFolder);

// The rule file's content: one line per id.
std::string ruleText(const std::vector<usb::UsbId>& ids, Access access);

}  // namespace corax::drvsetup
