#include "rule_install.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "access_rule.hpp"
#include "files/atomic_file.hpp"

namespace corax::drvsetup {
namespace fs = std::filesystem;

InstallResult installRule(const fs::path& root, std::string_view target, std::string_view text,
                          const CommandRunner& run)
{
    if (target != kRulesPath)
        return {InstallStatus::Refused, "refused: only " + std::string(kRulesPath) + " can be written"};
    if (!parseRuleText(text))
        return {InstallStatus::Refused, "refused: the text is not the Corax logger access rule"};

    const fs::path folder = root / fs::path(kRulesFolder).relative_path();
    const fs::path path = folder / kRulesFileName;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return {InstallStatus::Failed, "cannot create " + folder.string() + ": " + ec.message()};
    files::TempFile temp(path);
    if (!temp.valid())
        return {InstallStatus::Failed, "cannot write in " + folder.string() + ": " + std::strerror(errno)};
    // udev reads rules as root, but a rule file is world-readable by custom.
    if (!files::writeAll(temp.fd(), text) || ::fchmod(temp.fd(), 0644) != 0)
        return {InstallStatus::Failed, "cannot write " + path.string() + ": " + std::strerror(errno)};
    if (!temp.commit(path))
        return {InstallStatus::Failed, "cannot replace " + path.string() + ": " + std::strerror(errno)};

    const std::string udevadm = udevadmPath();
    InstallResult result{InstallStatus::Installed, {}};
    if (run({udevadm, "control", "--reload-rules"}) != 0 ||
        run({udevadm, "trigger", "--action=add", "--subsystem-match=usb"}) != 0)
        result.message = "the rule is installed, but udev did not apply it: unplug the logger and plug it in again";
    return result;
}

int runCommand(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char* env[] = {nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string udevadmPath()
{
    for (const char* path : {"/usr/bin/udevadm", "/bin/udevadm", "/usr/sbin/udevadm", "/sbin/udevadm"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return "/usr/bin/udevadm";
}

}  // namespace corax::drvsetup
