// coraxctl: the common logger tasks from a shell, built on libdevhub's C API.
#include "app.hpp"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app{"coraxctl: talk to a Corax logger through libdevhub (USB or a LiveSpool relay)."};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("coraxctl ") + CORAX_VERSION);
    coraxctl::Context context;
    app.add_flag("--json", context.options.json, "print results as JSON (for scripts)");
    app.add_flag("-q,--quiet", context.options.quiet, "no progress output");
    app.footer("Settings: devhub reads mastp.ini from $CORAX_SETTINGS_DIR when it is set, else beside\n"
               "the coraxctl executable, or from $XDG_CONFIG_HOME/corax/ when coraxctl is installed\n"
               "(`coraxctl status` shows it).\n"
               "Exit codes: 0 ok, 1 usage, 2 no connection, 3 logger refused or did not answer,\n"
               "4 local I/O error, 5 not found on the card, 6 cancelled or interrupted.");
    coraxctl::registerAll(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? coraxctl::kOk : coraxctl::kUsage;
    }
    // Results that could not be written (a full disk, a closed pipe) are a
    // local I/O error, not a success.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << "coraxctl: cannot write the results to standard output" << std::endl;
        if (coraxctl::lastExitCode() == coraxctl::kOk)
            return coraxctl::kLocalIo;
    }
    return coraxctl::lastExitCode();
}
