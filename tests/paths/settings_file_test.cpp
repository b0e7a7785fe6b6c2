// The settings folder of an installed program is made on first use, owner
// only, so the first save of mastp.ini or cardmate's files succeeds; a
// portable folder is left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "paths/program_paths.hpp"

namespace fs = std::filesystem;

TEST(SettingsFile, InstalledFolderIsCreatedOwnerOnly)
{
    char name[] = "/tmp/settings-file-XXXXXX";
    const fs::path home = ::mkdtemp(name);
    const auto xdg = (home / "cfg").string();
    const auto installed = corax::paths::resolveProgramPaths("/usr/bin", "/usr/local/bin", xdg.c_str(), nullptr);
    ASSERT_TRUE(installed.installed);
    EXPECT_EQ(corax::paths::settingsFile(installed, "mastp.ini"), home / "cfg/corax/mastp.ini");
    struct stat info {};
    ASSERT_EQ(::stat((home / "cfg/corax").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    const auto portable = corax::paths::resolveProgramPaths(home / "portable/bin", "/usr/local/bin", nullptr, nullptr);
    EXPECT_EQ(corax::paths::settingsFile(portable, "mastp.ini"), home / "portable/bin/mastp.ini");
    EXPECT_FALSE(fs::exists(home / "portable"));
    fs::remove_all(home);
}

// The data the programs read (HEX programs, model pictures) lie beside a
// portable program and in <prefix>/share/corax of an installed one, where
// the packages put them.
TEST(DataFolder, BesideThePortableProgramElseTheInstalledShareFolder)
{
    struct Case {
        const char* exeDir;
        const char* installedBinDir;
        bool installed;
        const char* dataDir;
    };
    const Case cases[] = {
        {"/home/u/corax", "/usr/local/bin", false, "/home/u/corax/"},
        {"/home/u/build/coraxctl/", "/usr/local/bin", false, "/home/u/build/coraxctl/"},
        {"/usr/bin", "/usr/local/bin", true, "/usr/share/corax/"},
        {"/usr/local/bin/", "/usr/local/bin", true, "/usr/local/share/corax/"},
        {"/opt/corax/bin", "/opt/corax/bin", true, "/opt/corax/share/corax/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exeDir);
        const auto paths = corax::paths::resolveProgramPaths(c.exeDir, c.installedBinDir, nullptr, "/home/u");
        EXPECT_EQ(paths.installed, c.installed);
        EXPECT_EQ(paths.dataDir, fs::path(c.dataDir));
    }
}

// CORAX_SETTINGS_DIR wins over the portable and the installed rule for the
// settings files (so each process of a fleet keeps its own mastp.ini); the
// data folder stays where the program's own rule puts it; an empty value
// counts as unset.
TEST(SettingsDir, ExplicitFolderWinsOverPortableAndInstalled)
{
    struct Case {
        const char* exeDir;
        const char* settingsDir;
        const char* programDir;
        const char* parentDir;
        const char* dataDir;
    };
    const Case cases[] = {
        {"/home/u/corax", "/srv/fleet/A", "/srv/fleet/A/", "/srv/fleet/A/", "/home/u/corax/"},
        {"/usr/bin", "/srv/fleet/B/", "/srv/fleet/B/", "/srv/fleet/B/", "/usr/share/corax/"},
        {"/usr/bin", "", "/cfg/corax/", "/cfg/corax/", "/usr/share/corax/"},
        {"/home/u/corax", nullptr, "/home/u/corax/", "/home/u/", "/home/u/corax/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exeDir) + " " + (c.settingsDir ? c.settingsDir : "(unset)"));
        const auto paths =
            corax::paths::resolveProgramPaths(c.exeDir, "/usr/local/bin", "/cfg", "/home/u", c.settingsDir);
        EXPECT_EQ(paths.programDir, fs::path(c.programDir));
        EXPECT_EQ(paths.parentDir, fs::path(c.parentDir));
        EXPECT_EQ(paths.dataDir, fs::path(c.dataDir));
    }
}

// The running program reads the variable (a relative folder from the
// current one) and the folder is made owner-only on the first save.
TEST(SettingsDir, FromTheEnvironmentMadeOnFirstUse)
{
    char name[] = "/tmp/settings-dir-XXXXXX";
    const fs::path base = ::mkdtemp(name);
    const auto cwd = fs::current_path();
    fs::current_path(base);
    ::setenv(corax::paths::kSettingsDirVariable, "fleet/CORAX-1", 1);
    const auto file = corax::paths::settingsFile("mastp.ini");
    ::unsetenv(corax::paths::kSettingsDirVariable);
    fs::current_path(cwd);
    EXPECT_EQ(file, base / "fleet/CORAX-1/mastp.ini");
    struct stat info {};
    ASSERT_EQ(::stat((base / "fleet/CORAX-1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    fs::remove_all(base);
}
