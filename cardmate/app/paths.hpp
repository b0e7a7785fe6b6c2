// The two folders cardmate's files live in.
//
// Portable install (the program run from any folder other than the install
// prefix's bin folder, e.g. unpacked or straight from the build tree):
//   program folder  = the executable's folder: GPRS.ini, Vantor.ini
//   parent folder   = its parent: VantorSettings.ini, Trakwell.ssf
// Installed under a system prefix (the executable in <prefix>/bin, or
// anywhere below /usr): a program cannot write beside itself there, so both
// folders are $XDG_CONFIG_HOME/corax/ ($HOME/.config/corax/ when
// XDG_CONFIG_HOME is unset or not absolute).
// Both paths end with a separator, as the files' users append names to them.
#pragma once

#include <filesystem>
#include <string>

namespace corax::cardmate {

struct ProgramPaths {
    std::filesystem::path programDir;
    std::filesystem::path parentDir;
    bool installed = false;
};

// The rule above as a pure function; `xdgConfigHome` and `home` may be null.
ProgramPaths resolveProgramPaths(const std::filesystem::path& exeDir, const std::filesystem::path& installedBinDir,
                                 const char* xdgConfigHome, const char* home);

// The rule for the running program (its /proc/self/exe and the environment).
ProgramPaths programPaths();

}  // namespace corax::cardmate
