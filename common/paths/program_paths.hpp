// Where a program's settings files live: devhub's "mastp.ini" and
// cardmate's files, one rule for all of them.
//
// Portable install (the program run from any folder other than the install
// prefix's bin folder, e.g. unpacked or straight from the build tree):
//   program folder  = the executable's folder: mastp.ini (devhub, read
//                     beside the host program), GPRS.ini, Vantor.ini
//   parent folder   = its parent: VantorSettings.ini, Trakwell.ssf
// Installed under a system prefix (the executable in <prefix>/bin, or
// anywhere below /usr): a program cannot write beside itself there, so both
// folders are $XDG_CONFIG_HOME/corax/ ($HOME/.config/corax/ when
// XDG_CONFIG_HOME is unset or not absolute).
// An explicit settings folder wins over both rules: the environment variable
// CORAX_SETTINGS_DIR (when set and not empty; a relative one is taken from
// the current folder) is then the program folder and the parent folder, so
// that several processes of one program (a fleet sync runs one coraxctl per
// logger) each keep their own mastp.ini. It is made (owner-only) on the first
// save when it does not exist. The data folder stays where the rule above
// puts it: it holds what the program reads, not settings.
// Both paths end with a separator, as the files' users append names to them.
//
// Data the programs only read (the USB controller programs in HEX/, the model
// pictures in Templates/) follow the same rule: beside the program in a
// portable install, else in <prefix>/share/corax/ of the prefix the program
// runs from (the executable's folder's parent), where the packages put them.
#pragma once

#include <filesystem>
#include <string>

namespace corax::paths {

struct ProgramPaths {
    std::filesystem::path programDir;
    std::filesystem::path parentDir;
    std::filesystem::path dataDir;  // HEX/, Templates/ ... below it
    bool installed = false;
    bool explicitSettings = false;  // the folder came from CORAX_SETTINGS_DIR
};

// The environment variable that names an explicit settings folder.
inline constexpr const char* kSettingsDirVariable = "CORAX_SETTINGS_DIR";

// The rule above as a pure function; `xdgConfigHome`, `home` and
// `settingsDir` (the explicit folder, already absolute) may be null.
ProgramPaths resolveProgramPaths(const std::filesystem::path& exeDir, const std::filesystem::path& installedBinDir,
                                 const char* xdgConfigHome, const char* home, const char* settingsDir = nullptr);

// The rule for the running program (its /proc/self/exe and the environment).
ProgramPaths programPaths();

// The full name of settings file `name` in the program folder. Installed or
// explicit, that folder is created first (owner-only) when it does not exist
// yet, so the first save of a settings file succeeds.
std::filesystem::path settingsFile(const ProgramPaths& paths, const std::string& name);
// The same for the running program.
std::filesystem::path settingsFile(const std::string& name);

// The folder `name` of the data the running program reads (HEX, Templates).
std::filesystem::path dataFolder(const std::string& name);

// The running program's folder (from /proc/self/exe; the current folder when
// that cannot be read).
std::filesystem::path executableFolder();

}  // namespace corax::paths
