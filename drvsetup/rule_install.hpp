// What the privileged helper does, as a function: write exactly our access
// rule to the one rules file, then have udev reload its rules and apply them
// to the USB devices already plugged in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corax::drvsetup {

// Runs a program (argv[0] an absolute path) and returns its exit status, or
// -1 when it could not be started.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;

enum class InstallStatus {
    Installed,
    Refused,  // another path, or a text that is not our rule: nothing touched
    Failed,   // the file could not be written; an existing rule stays as it was
};

struct InstallResult {
    InstallStatus status = InstallStatus::Failed;
    std::string message;  // why, for Refused and Failed; a warning for Installed
};

// `target` must be kRulesPath and `text` a text parseRuleText() accepts. The
// file goes to `root` + kRulesPath (root "/" on the running system; tests use
// a temporary folder), replacing an existing one in one step, mode 0644.
InstallResult installRule(const std::filesystem::path& root, std::string_view target, std::string_view text,
                          const CommandRunner& run);

// Starts argv with an empty environment and waits for it.
int runCommand(const std::vector<std::string>& argv);

// The udevadm program, looked up in the fixed system folders only.
std::string udevadmPath();

}  // namespace corax::drvsetup
