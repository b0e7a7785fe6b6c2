// What the privileged helper does, as a function. It decides everything
// itself and takes nothing from its caller: the access form from the same
// probe the window uses, the ids from the built-in pair and the list an
// administrator keeps in /etc. It writes the rule only into folders that
// root alone can change, then has udev reload its rules and apply them to
// the USB devices already plugged in.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access_rule.hpp"

namespace corax::drvsetup {

// Extra ids for the rule, one "VVVV:PPPP" a line as in usbbridge-ids.txt.
// Read only when it and every folder above it belong to root and nobody else
// can write them.
inline constexpr char kTrustedIdList[] = "/etc/corax/usbbridge-ids.txt";

// Runs a program (argv[0] an absolute path) and returns its exit status, or
// -1 when it could not be started.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;

enum class InstallStatus {
    Installed,
    Refused,  // a folder or the id list could be changed by someone else: nothing written
    Failed,   // no udev, or the file could not be written; an existing rule stays as it was
};

struct InstallResult {
    InstallStatus status = InstallStatus::Failed;
    std::string message;  // why, for Refused and Failed; a warning for Installed
    // Installed: what the rule gives.
    Access access = Access::Uaccess;
    std::vector<usb::UsbId> ids;
};

// The system the helper works on: the running one is root "/" with owner 0.
// Tests use a temporary folder and their own user.
struct HelperSystem {
    std::filesystem::path root = "/";
    uid_t owner = 0;  // the only owner trusted for folders and the id list
};

// Writes kRulesPath below `system.root`, replacing an existing file in one
// step (mode 0644). Missing folders are made with mode 0755 whatever the
// umask; an existing folder on the way (the root included) must be a real
// folder, not a symbolic link, owned by `system.owner` and not writable by
// group or others.
InstallResult installRule(const HelperSystem& system, const CommandRunner& run);

// The helper's one line on standard output after an install:
// "installed access=uaccess ids=04b4:8613,04b4:1004".
std::string installedLine(const InstallResult& result);
// The access form named in such a line; nothing when the text holds none.
std::optional<Access> accessInLine(std::string_view text);

// Starts argv with an empty environment and waits for it.
int runCommand(const std::vector<std::string>& argv);

// The udevadm program, looked up in the fixed system folders only.
std::string udevadmPath();

}  // namespace corax::drvsetup
