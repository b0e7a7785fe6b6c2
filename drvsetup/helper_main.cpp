// corax-rules-helper: run as root through pkexec by drvsetup. Takes no
// arguments and reads nothing from its caller: it works out the access form
// and the ids itself and writes /etc/udev/rules.d/70-corax-logger.rules.
// Exit 0 installed (with the line "installed access=... ids=..." on standard
// output; a warning may follow on stderr), 2 refused, 3 failed.
#include <sys/stat.h>

#include <cstdio>

#include "rule_install.hpp"

int main(int argc, char** argv)
{
    // Nothing the caller set may loosen what root creates.
    ::umask(022);
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s (no arguments: the rule is decided here)\n",
                     argc > 0 ? argv[0] : "corax-rules-helper");
        return 2;
    }
    using namespace corax::drvsetup;
    const auto result = installRule(HelperSystem{}, runCommand);
    if (result.status == InstallStatus::Installed)
        std::printf("%s\n", installedLine(result).c_str());
    if (!result.message.empty())
        std::fprintf(stderr, "%s\n", result.message.c_str());
    switch (result.status) {
    case InstallStatus::Installed: return 0;
    case InstallStatus::Refused: return 2;
    case InstallStatus::Failed: break;
    }
    return 3;
}
