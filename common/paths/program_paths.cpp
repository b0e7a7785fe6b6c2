/*
 * Decides where settings and read-only data live. resolveProgramPaths applies the rule to given
 * values, so it runs without reading the environment. programPaths feeds it the executable folder,
 * CORAX_INSTALLED_BINDIR and environment variables. settingsFile creates the settings folder when
 * needed before naming a file in it.
 */
#include "paths/program_paths.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace corax::paths {
namespace fs = std::filesystem;

namespace {

// Normalizes the path and ends it with a separator, so "/opt/corax/bin" and "/opt/corax/bin/" both
// become "/opt/corax/bin/" and compare equal.
fs::path withSeparator(fs::path p)
{
    p = p.lexically_normal();
    if (!p.empty() && !p.has_filename())
        return p;
    return p / "";
}

bool underUsr(const fs::path& dir)
{
    // lexically_relative yields a path starting with ".." for anything outside /usr, or an empty
    // path when none exists; both count as not under /usr.
    const auto rel = dir.lexically_normal().lexically_relative("/usr");
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

ProgramPaths resolveProgramPaths(const fs::path& exeDir, const fs::path& installedBinDir, const char* xdgConfigHome,
                                 const char* home, const char* settingsDir)
{
    ProgramPaths paths;
    const fs::path dir = withSeparator(exeDir);
    paths.installed = dir == withSeparator(installedBinDir) || underUsr(dir);
    if (!paths.installed) {
        paths.programDir = paths.dataDir = dir;
        // dir ends in a separator, so the first parent_path only drops the empty last element:
        // "/home/u/corax/" yields "/home/u/". Likewise "/usr/bin/" gives "/usr/share/corax/"
        // below.
        paths.parentDir = withSeparator(dir.parent_path().parent_path());
    } else {
        fs::path config;
        // A relative XDG_CONFIG_HOME is ignored. With HOME unset or empty, "/" keeps the result
        // absolute.
        if (xdgConfigHome != nullptr && fs::path(xdgConfigHome).is_absolute())
            config = xdgConfigHome;
        else
            config = fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config";
        paths.programDir = paths.parentDir = withSeparator(config / "corax");
        paths.dataDir = withSeparator(dir.parent_path().parent_path() / "share" / "corax");
    }
    if (settingsDir != nullptr && *settingsDir != '\0') {
        paths.programDir = paths.parentDir = withSeparator(settingsDir);
        paths.explicitSettings = true;
    }
    return paths;
}

fs::path executableFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the current folder is used; if that also fails, the path is
    // empty.
    return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path settingsFile(const ProgramPaths& paths, const std::string& name)
{
    if (paths.installed || paths.explicitSettings) {
        std::error_code ec;
        // create_directories is true only when it made a folder, so an existing folder keeps its
        // permissions. Errors land in ec and are not reported.
        if (fs::create_directories(paths.programDir, ec))
            fs::permissions(paths.programDir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return paths.programDir / name;
}

fs::path settingsFile(const std::string& name) { return settingsFile(programPaths(), name); }

fs::path dataFolder(const std::string& name) { return programPaths().dataDir / name; }

ProgramPaths programPaths()
{
    const char* settingsDir = std::getenv(kSettingsDirVariable);
    std::string absolute;
    if (settingsDir != nullptr && *settingsDir != '\0') {
        std::error_code ec;
        // Made absolute here because resolveProgramPaths expects that; on failure the value goes
        // on as given. `absolute` must outlive the call, since settingsDir may point into it.
        absolute = fs::absolute(settingsDir, ec).string();
        settingsDir = ec ? settingsDir : absolute.c_str();
    }
    return resolveProgramPaths(executableFolder(), CORAX_INSTALLED_BINDIR, std::getenv("XDG_CONFIG_HOME"),
                               std::getenv("HOME"), settingsDir);
}

}  // namespace corax::paths
