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
