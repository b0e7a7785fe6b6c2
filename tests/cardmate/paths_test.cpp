// Where cardmate's files live: beside the program when it runs from its own
// folder, in the user's configuration folder when installed.
#include <gtest/gtest.h>

#include "app/paths.hpp"

using corax::cardmate::resolveProgramPaths;

// Runs `resolveProgramPaths` over a table of folders, with the install prefix fixed at
// "/srv/prefix/bin". An exe folder outside the install folders is portable: `programDir` is that
// folder with a trailing slash, and `parentDir` is the folder above it. In the cases with
// "/srv/prefix/bin", "/usr/bin" and "/usr/local/bin", both paths become `corax/` in the
// configuration folder. That folder is `XDG_CONFIG_HOME` when it is absolute, otherwise `.config`
// under the home folder. "/usrlocal/bin" stays portable, so in that case a folder merely starting
// with "/usr" does not count as installed.
TEST(ProgramPaths, PortableAndInstalledFolders)
{
    struct Case {
        const char* exeDir;
        const char* xdg;
        const char* home;
        const char* programDir;
        const char* parentDir;
    } cases[] = {
        {"/opt/fleet/cardmate/bin", nullptr, "/home/ann", "/opt/fleet/cardmate/bin/", "/opt/fleet/cardmate/"},
        {"/home/ann/corax/bin/", nullptr, "/home/ann", "/home/ann/corax/bin/", "/home/ann/corax/"},
        {"/usr/local/bin", "/home/ann/.cfg", "/home/ann", "/home/ann/.cfg/corax/", "/home/ann/.cfg/corax/"},
        {"/usr/bin", nullptr, "/home/ann", "/home/ann/.config/corax/", "/home/ann/.config/corax/"},
        {"/usr/bin", "relative/not/allowed", "/home/ann", "/home/ann/.config/corax/", "/home/ann/.config/corax/"},
        {"/srv/prefix/bin", nullptr, "/home/bo", "/home/bo/.config/corax/", "/home/bo/.config/corax/"},
        {"/usrlocal/bin", nullptr, "/home/bo", "/usrlocal/bin/", "/usrlocal/"},
    };
    for (const auto& c : cases) {
        const auto paths = resolveProgramPaths(c.exeDir, "/srv/prefix/bin", c.xdg, c.home);
        EXPECT_EQ(paths.programDir.string(), c.programDir) << c.exeDir;
        EXPECT_EQ(paths.parentDir.string(), c.parentDir) << c.exeDir;
    }
}
