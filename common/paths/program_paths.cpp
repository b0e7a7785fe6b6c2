#include "paths/program_paths.hpp"

#include <cstdlib>
#include <system_error>

namespace corax::paths {
namespace fs = std::filesystem;

namespace {

fs::path withSeparator(fs::path p)
{
    p = p.lexically_normal();
    if (!p.empty() && !p.has_filename())
        return p;
    return p / "";
}

bool underUsr(const fs::path& dir)
{
    const auto rel = dir.lexically_normal().lexically_relative("/usr");
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

ProgramPaths resolveProgramPaths(const fs::path& exeDir, const fs::path& installedBinDir, const char* xdgConfigHome,
                                 const char* home)
{
    ProgramPaths paths;
    const fs::path dir = withSeparator(exeDir);
    paths.installed = dir == withSeparator(installedBinDir) || underUsr(dir);
    if (!paths.installed) {
        paths.programDir = paths.dataDir = dir;
        paths.parentDir = withSeparator(dir.parent_path().parent_path());
        return paths;
    }
    fs::path config;
    if (xdgConfigHome != nullptr && fs::path(xdgConfigHome).is_absolute())
        config = xdgConfigHome;
    else
        config = fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config";
    paths.programDir = paths.parentDir = withSeparator(config / "corax");
    paths.dataDir = withSeparator(dir.parent_path().parent_path() / "share" / "corax");
    return paths;
}

fs::path executableFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path settingsFile(const ProgramPaths& paths, const std::string& name)
{
    if (paths.installed) {
        std::error_code ec;
        if (fs::create_directories(paths.programDir, ec))
            fs::permissions(paths.programDir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return paths.programDir / name;
}

fs::path settingsFile(const std::string& name) { return settingsFile(programPaths(), name); }

fs::path dataFolder(const std::string& name) { return programPaths().dataDir / name; }

ProgramPaths programPaths()
{
    return resolveProgramPaths(executableFolder(), CORAX_INSTALLED_BINDIR, std::getenv("XDG_CONFIG_HOME"),
                               std::getenv("HOME"));
}

}  // namespace corax::paths
