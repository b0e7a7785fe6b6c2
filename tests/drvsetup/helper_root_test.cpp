// corax-rules-helper as pkexec runs it: as root, on the real paths, but in a
// private mount namespace whose /etc, /run and /sys are fresh tmpfs, so the
// system's own /etc and udev are never touched. Skipped unless run as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "access_rule.hpp"

namespace {

using namespace corax::drvsetup;
namespace fs = std::filesystem;

const fs::path kRules = "/etc/udev/rules.d/70-corax-logger.rules";

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct HelperRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class HelperAsRoot : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: runs the helper on a private /etc in a mount namespace of its own";
        static bool isolated = false;
        if (!isolated) {
            // Nothing is mounted unless the namespace is ours and private:
            // a mount that reached the system's /etc would be a disaster.
            if (::unshare(CLONE_NEWNS) != 0)
                GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                FAIL() << "cannot make the mounts private: " << std::strerror(errno);
            isolated = true;
        }
        for (const char* point : {"/etc", "/run", "/sys"}) {
            ::umount2(point, MNT_DETACH);  // the previous test's
            ASSERT_EQ(::mount("tmpfs", point, "tmpfs", 0, "mode=0755"), 0) << point << ": " << std::strerror(errno);
        }
        // udev and logind as the helper's probe sees them; a control "socket"
        // that is a plain file makes udevadm fail, so nothing is triggered.
        writeFile("/run/udev/control", "");
        fs::create_directories("/run/systemd/seats");
        fs::create_directories("/run/test");
    }

    // The helper with `umask`, `args` and `input` on its standard input.
    HelperRun runHelper(const std::string& input, mode_t umask = 022, const std::string& arg = "")
    {
        writeFile("/run/test/in", input);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/run/test/in", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/run/test/out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/run/test/err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = CORAX_BINARY_DIR "/drvsetup/corax-rules-helper";
        std::string argument = arg;
        char* argv[] = {program.data(), arg.empty() ? nullptr : argument.data(), nullptr};
        char* env[] = {nullptr};  // as pkexec leaves it, near enough
        const mode_t old = ::umask(umask);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env);
        ::umask(old);
        posix_spawn_file_actions_destroy(&actions);
        HelperRun run;
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
            return run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile("/run/test/out");
        run.err = readFile("/run/test/err");
        return run;
    }
};

const std::string kForeignRule =
    "# Corax loggers on USB: access for the logged-in user (written by drvsetup).\n"
    "# The controller before its firmware is loaded, then the logger itself.\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0781\", ATTR{idProduct}==\"5581\", "
    "TAG+=\"uaccess\"\n";

// A caller may send any text or name any path: the helper installs the
// built-in ids (and those of the root-owned list), nothing of the caller's.
TEST_F(HelperAsRoot, InstallsItsOwnRuleWhateverTheCallerSends)
{
    const HelperRun run = runHelper(kForeignRule);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(kRules), ruleText(builtInIds(), Access::Uaccess));
    EXPECT_EQ(run.out, "installed access=uaccess ids=04b4:8613,04b4:1004\n");
    // Our fake udev does not reload: the helper says so in its own words only.
    EXPECT_EQ(run.err, "the rule is installed, but udev did not apply it: unplug the logger and plug it in again\n");

    EXPECT_EQ(runHelper(kForeignRule, 022, "/etc/udev/rules.d/99-mine.rules").exitCode, 2);
    EXPECT_FALSE(fs::exists("/etc/udev/rules.d/99-mine.rules"));

    // The administrator's list adds ids; one that others could edit is refused.
    writeFile("/etc/corax/usbbridge-ids.txt", "1234:abcd\n");
    fs::permissions("/etc/corax/usbbridge-ids.txt", static_cast<fs::perms>(0644));
    ASSERT_EQ(runHelper("").exitCode, 0);
    EXPECT_NE(readFile(kRules).find("ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"abcd\""), std::string::npos);
    ASSERT_EQ(::chown("/etc/corax/usbbridge-ids.txt", 1000, 1000), 0);
    const HelperRun foreignList = runHelper("");
    EXPECT_EQ(foreignList.exitCode, 2);
    EXPECT_NE(foreignList.err.find("owner 1000"), std::string::npos) << foreignList.err;

    fs::remove_all("/run/systemd/seats");  // no logind: the group form
    ASSERT_EQ(::chown("/etc/corax/usbbridge-ids.txt", 0, 0), 0);
    const HelperRun plugdev = runHelper("");
    ASSERT_EQ(plugdev.exitCode, 0) << plugdev.err;
    EXPECT_NE(plugdev.out.find("access=plugdev"), std::string::npos);
    EXPECT_NE(readFile(kRules).find("GROUP=\"plugdev\", MODE=\"0660\""), std::string::npos);
}

TEST_F(HelperAsRoot, CreatesFoldersRootAloneCanWriteWhateverTheUmask)
{
    const HelperRun run = runHelper("", 0);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(modeOf("/etc/udev"), 0755U);
    EXPECT_EQ(modeOf("/etc/udev/rules.d"), 0755U);
    EXPECT_EQ(modeOf(kRules), 0644U);
}

TEST_F(HelperAsRoot, RefusesFoldersOthersCanChange)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const auto folder = [](const char* path, mode_t mode, uid_t owner) {
        return [=] {
            fs::create_directories(path);
            ASSERT_EQ(::chmod(path, mode), 0);
            ASSERT_EQ(::chown(path, owner, 0), 0);
        };
    };
    const Case cases[] = {
        {"group-writable rules folder", folder("/etc/udev/rules.d", 0775, 0)},
        {"world-writable udev folder", folder("/etc/udev", 0777, 0)},
        {"rules folder of another user", folder("/etc/udev/rules.d", 0755, 1000)},
        {"symlinked rules folder",
         [] {
             fs::create_directories("/etc/udev");
             fs::create_directories("/etc/elsewhere");
             fs::create_directory_symlink("/etc/elsewhere", "/etc/udev/rules.d");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("/etc/udev");
        fs::remove_all("/etc/elsewhere");
        c.arrange();
        const HelperRun run = runHelper("", 0);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_FALSE(run.err.empty());
        EXPECT_FALSE(fs::exists(kRules));
        EXPECT_TRUE(!fs::exists("/etc/elsewhere") || fs::is_empty("/etc/elsewhere"));
    }
}

}  // namespace
