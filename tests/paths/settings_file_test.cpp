// The settings folder of an installed program is made on first use, owner
// only, so the first save of mastp.ini or cardmate's files succeeds; a
// portable folder is left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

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
