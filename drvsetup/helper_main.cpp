// corax-rules-helper RULES-FILE: run through pkexec by drvsetup. Reads the
// access rule on standard input and writes it to RULES-FILE, which must be
// the one Corax rules file; refuses anything else. Exit 0 installed (a
// warning may follow on stderr), 2 refused, 3 failed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "rule_install.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RULES-FILE < RULE-TEXT\n", argc > 0 ? argv[0] : "corax-rules-helper");
        return 2;
    }
    // A rule for a handful of ids is a few hundred bytes; anything near this
    // bound is not ours.
    constexpr std::size_t kMaxText = 64 * 1024;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) {
            std::perror("read");
            return 3;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxText) {
            std::fprintf(stderr, "refused: the text is not the Corax logger access rule\n");
            return 2;
        }
    }
    const auto result = corax::drvsetup::installRule("/", argv[1], text, corax::drvsetup::runCommand);
    if (!result.message.empty())
        std::fprintf(stderr, "%s\n", result.message.c_str());
    switch (result.status) {
    case corax::drvsetup::InstallStatus::Installed: return 0;
    case corax::drvsetup::InstallStatus::Refused: return 2;
    case corax::drvsetup::InstallStatus::Failed: break;
    }
    return 3;
}
