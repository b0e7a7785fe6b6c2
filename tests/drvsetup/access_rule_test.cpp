// The access-rule choice, the rule text and the privileged helper's checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "access_rule.hpp"
#include "rule_install.hpp"

namespace {

using namespace corax::drvsetup;
namespace fs = std::filesystem;

// A fresh folder made by mkdtemp for one test, removed with all its contents when the object goes
// out of scope.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // array, not a string literal.
        char name[] = "/tmp/drvsetup-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Owner rights are added back first, because a test may have left the folder without them
        // and remove_all could not then descend into it; errors go into ec so the destructor never
        // throws.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// Creates any missing parent folders, then writes the text byte for byte; an empty text leaves an
// empty file, which is how the tests mark that udev runs.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path)
{
    // Reads the whole file unchanged; a missing file gives an empty string rather than an error.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An os-release text with both PRETTY_NAME and NAME; the table expects PRETTY_NAME to win as the
// system name.
constexpr char kDebian[] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n";

// Each row gives the facts (os-release text, udev, logind) and the expected choice: udev alone
// decides whether the system is supported, logind then picks uaccess over plugdev, and the name
// comes from PRETTY_NAME, else NAME, else "Linux" for an empty text.
TEST(AccessChoice, Table)
{
    struct Case {
        const char* name;
        SystemFacts facts;
        bool supported;
        Access access;
        const char* systemName;
    };
    const Case cases[] = {
        {"udev and logind", {kDebian, true, true}, true, Access::Uaccess, "Debian GNU/Linux 12 (bookworm)"},
        {"udev without logind", {kDebian, true, false}, true, Access::Plugdev, "Debian GNU/Linux 12 (bookworm)"},
        {"no udev", {kDebian, false, true}, false, Access::Uaccess, "Debian GNU/Linux 12 (bookworm)"},
        {"no udev, no logind", {"", false, false}, false, Access::Uaccess, "Linux"},
        {"NAME only", {"NAME=Alpine\n", true, false}, true, Access::Plugdev, "Alpine"},
    };
    for (const auto& c : cases) {
        // Names the row in any failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        const auto choice = chooseAccess(c.facts);
        EXPECT_EQ(choice.supported, c.supported);
        EXPECT_EQ(choice.systemName, c.systemName);
        // The access is compared only when supported, because rows without udev carry a value the
        // choice need not match; their rules folder must stay empty.
        if (c.supported) {
            EXPECT_EQ(choice.access, c.access);
            EXPECT_EQ(choice.rulesFolder, "/etc/udev/rules.d");
        } else {
            EXPECT_EQ(choice.rulesFolder, "");
        }
    }
}

TEST(AccessChoice, OsReleaseValues)
{
    // Values may be in single or double quotes with backslash escapes, and a line may end in CR
    // LF.
    const std::string text = "NAME='Quoted'\nID=plain\r\nPRETTY_NAME=\"A \\\"b\\\" c\"\nIDX=no\n";
    EXPECT_EQ(osReleaseValue(text, "NAME"), "Quoted");
    EXPECT_EQ(osReleaseValue(text, "ID"), "plain");
    EXPECT_EQ(osReleaseValue(text, "PRETTY_NAME"), "A \"b\" c");
    // A key must match whole: IDX does not answer ID, and a missing key gives an empty string.
    EXPECT_EQ(osReleaseValue(text, "VERSION"), "");
}

// probeSystem looks only below the given root: run/udev/control marks udev, run/systemd/seats
// marks logind, and os-release is read from usr/lib when etc has none.
TEST(AccessChoice, ProbeReadsTheSystemBelowRoot)
{
    TempDir root;
    auto facts = probeSystem(root.path);
    // An empty root gives no udev, no logind and an empty os-release text.
    EXPECT_FALSE(facts.udev);
    EXPECT_FALSE(facts.logind);
    EXPECT_EQ(facts.osRelease, "");

    writeFile(root.path / "usr/lib/os-release", "NAME=Fallback\n");
    writeFile(root.path / "run/udev/control", "");
    fs::create_directories(root.path / "run/systemd/seats");
    facts = probeSystem(root.path);
    EXPECT_TRUE(facts.udev);
    EXPECT_TRUE(facts.logind);
    EXPECT_EQ(facts.osRelease, "NAME=Fallback\n");

    // Once etc/os-release exists it is preferred over usr/lib/os-release.
    writeFile(root.path / "etc/os-release", kDebian);
    EXPECT_EQ(probeSystem(root.path).osRelease, kDebian);
}

// The exact text expected for the built-in ids with uaccess: two comment lines, then one line per
// id, with the ids in lower-case hex.
constexpr char kUaccessRule[] =
    "# Corax loggers on USB: access for the logged-in user (written by drvsetup).\n"
    "# The controller before its firmware is loaded, then the logger itself.\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"8613\", "
    "TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"1004\", "
    "TAG+=\"uaccess\"\n";

TEST(RuleText, BuiltInIdsWithEachAccess)
{
    EXPECT_EQ(ruleText(builtInIds(), Access::Uaccess), kUaccessRule);

    // One id, given with upper-case digits, must come out as four lower-case hex digits each, with
    // group and mode in place of the tag.
    const std::string plugdev = ruleText({{0xABCD, 0x0001}}, Access::Plugdev);
    EXPECT_NE(plugdev.find("ATTR{idVendor}==\"abcd\", ATTR{idProduct}==\"0001\", GROUP=\"plugdev\", MODE=\"0660\"\n"),
              std::string::npos);
    // The plugdev form must not mention uaccess anywhere, comments included.
    EXPECT_EQ(plugdev.find("uaccess"), std::string::npos);
}

TEST(RuleText, IdsFromUsbbridgesListAreAdded)
{
    TempDir folder;
    // The list holds one built-in id and one new id followed by a comment; upper-case hex is
    // accepted.
    writeFile(folder.path / "usbbridge-ids.txt", "04b4:8613\n1234:ABCD  # our own board\n");
    const auto ids = ruleIds(folder.path);
    // Three, not four: the duplicate of a built-in id is dropped, and the new id follows the two
    // built-in ones.
    ASSERT_EQ(ids.size(), 3U);  // the listed factory id is not repeated
    EXPECT_EQ(ids[2], (corax::usb::UsbId{0x1234, 0xABCD}));
    // A folder without the list gives exactly the built-in ids.
    EXPECT_EQ(ruleIds(TempDir().path), builtInIds());
}

// Takes udevadm's place: it records each argument list and answers every call with the same
// status, so a test can make all calls fail.
struct RecordingRunner {
    std::vector<std::vector<std::string>> calls;
    int status = 0;
    CommandRunner runner()
    {
        // Captures this, so the RecordingRunner must outlive every use of the runner it returns.
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return status;
        };
    }
};

// The permission bits of a path without following a symbolic link, or 0 when lstat fails.
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as rwx, so 01777 is told
    // apart from 0777.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A system below a temporary folder, owned by whoever runs the test: udev
// runs, logind too unless told otherwise.
struct FakeSystem {
    // Declared first so it is built before the paths below, which are all made from its folder.
    TempDir dir;
    fs::path root = dir.path;
    // The running user's id goes with the root, matching a system owned by whoever runs the test.
    HelperSystem system{dir.path, ::getuid()};
    // The rule is expected at this fixed path below the root.
    fs::path rulesFile = dir.path / "etc/udev/rules.d/70-corax-logger.rules";
    // The optional list of extra ids that the install reads.
    fs::path idList = dir.path / "etc/corax/usbbridge-ids.txt";
    explicit FakeSystem(bool logind = true)
    {
        // Every fake system has udev; the seats folder is made only when asked, so
        // FakeSystem(false) leads to the plugdev form.
        writeFile(root / "run/udev/control", "");
        if (logind)
            fs::create_directories(root / "run/systemd/seats");
    }
};

// The caller's umask never reaches what is created: umask 000 would give
// folders anyone can write to (and so a rule with RUN+= anyone can plant).
TEST(RuleInstall, WritesTheRuleWithModesOfItsOwnAndAppliesIt)
{
    FakeSystem sys;
    RecordingRunner udevadm;
    // umask 0 holds only for the install and is restored straight after, so later tests are
    // unaffected.
    const mode_t old = ::umask(0);
    const auto result = installRule(sys.system, udevadm.runner());
    ::umask(old);
    ASSERT_EQ(result.status, InstallStatus::Installed) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.access, Access::Uaccess);
    EXPECT_EQ(readFile(sys.rulesFile), kUaccessRule);
    // The file and every folder made for it must get 0644 and 0755 whatever umask was in effect.
    EXPECT_EQ(modeOf(sys.rulesFile), 0644U);
    EXPECT_EQ(modeOf(sys.root / "etc"), 0755U);
    EXPECT_EQ(modeOf(sys.root / "etc/udev"), 0755U);
    EXPECT_EQ(modeOf(sys.root / "etc/udev/rules.d"), 0755U);
    // Exactly one entry in the rules folder: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(sys.rulesFile.parent_path()), fs::directory_iterator()), 1);

    // A reload, then a trigger, in that order; udevadm is called by an absolute path rather than
    // looked up.
    ASSERT_EQ(udevadm.calls.size(), 2U);
    EXPECT_EQ(udevadm.calls[0][1], "control");
    EXPECT_EQ(udevadm.calls[0][2], "--reload-rules");
    EXPECT_EQ(udevadm.calls[1][1], "trigger");
    EXPECT_TRUE(fs::path(udevadm.calls[0][0]).is_absolute());
    // The one-line report names the access and the ids in order; accessInLine reads the access
    // back with a trailing newline here and without one below.
    EXPECT_EQ(installedLine(result), "installed access=uaccess ids=04b4:8613,04b4:1004");
    EXPECT_EQ(accessInLine(installedLine(result) + "\n"), Access::Uaccess);
}

TEST(RuleInstall, ChoosesTheAccessItself)
{
    FakeSystem sys(false);
    RecordingRunner udevadm;
    // A file already at the rule path is overwritten with the new text.
    writeFile(sys.rulesFile, "# an older rule\n");  // an existing rule is replaced
    const auto result = installRule(sys.system, udevadm.runner());
    ASSERT_EQ(result.status, InstallStatus::Installed) << result.message;
    EXPECT_EQ(result.access, Access::Plugdev);
    EXPECT_EQ(readFile(sys.rulesFile), ruleText(builtInIds(), Access::Plugdev));
    EXPECT_EQ(accessInLine(installedLine(result)), Access::Plugdev);

    TempDir noUdev;
    // Without udev the install fails before creating anything below the root.
    EXPECT_EQ(installRule({noUdev.path, ::getuid()}, udevadm.runner()).status, InstallStatus::Failed);
    EXPECT_FALSE(fs::exists(noUdev.path / "etc"));
}

// A reload that fails leaves the rule in place with a warning, and nothing
// is triggered with the old rules.
TEST(RuleInstall, UdevThatDoesNotReloadIsAWarning)
{
    FakeSystem sys;
    RecordingRunner udevadm;
    // Status 1 makes the reload fail, and the trigger must then not follow.
    udevadm.status = 1;
    const auto result = installRule(sys.system, udevadm.runner());
    EXPECT_EQ(result.status, InstallStatus::Installed);
    EXPECT_NE(result.message.find("plug it in again"), std::string::npos);
    EXPECT_EQ(udevadm.calls.size(), 1U);
}

// Each row arranges the extra-id list differently: it is used only as a plain file that others
// cannot write, in a folder others cannot write, and otherwise the whole install is refused.
TEST(RuleInstall, TakesExtraIdsOnlyFromAListNobodyElseCanChange)
{
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> arrange;
        InstallStatus status;
        std::size_t ids;
    };
    // Writes a list with one new id, one built-in id and one bad line, then sets its mode.
    const auto list = [](FakeSystem& s, mode_t mode) {
        writeFile(s.idList, "1234:abcd\n04b4:8613\nnot an id\n");
        fs::permissions(s.idList, static_cast<fs::perms>(mode));
    };
    // Refused rows must name the list's folder in the message and leave no rule file.
    const Case cases[] = {
        {"no list", [](FakeSystem&) {}, InstallStatus::Installed, 2},
        {"a list of ours", [&](FakeSystem& s) { list(s, 0644); }, InstallStatus::Installed, 3},
        {"group-writable list", [&](FakeSystem& s) { list(s, 0664); }, InstallStatus::Refused, 0},
        {"world-writable list", [&](FakeSystem& s) { list(s, 0646); }, InstallStatus::Refused, 0},
        {"world-writable folder above it",
         [&](FakeSystem& s) {
             list(s, 0644);
             // The list itself is fine here, but its folder can be written by anyone, which is
             // enough to refuse.
             fs::permissions(s.idList.parent_path(), static_cast<fs::perms>(0777));
         },
         InstallStatus::Refused, 0},
        {"a symbolic link",
         [](FakeSystem& s) {
             writeFile(s.root / "elsewhere", "1234:abcd\n");
             fs::create_directories(s.idList.parent_path());
             // The link points at a readable list below the same root; the row expects a refusal
             // even so.
             fs::create_symlink(s.root / "elsewhere", s.idList);
         },
         InstallStatus::Refused, 0},
        {"a folder", [](FakeSystem& s) { fs::create_directories(s.idList); }, InstallStatus::Refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh system per row, since rows change modes and paths.
        FakeSystem sys;
        c.arrange(sys);
        RecordingRunner udevadm;
        const auto result = installRule(sys.system, udevadm.runner());
        EXPECT_EQ(result.status, c.status) << result.message;
        if (c.status == InstallStatus::Installed) {
            EXPECT_EQ(result.ids.size(), c.ids);
            // Installed rows expect the uaccess form, since FakeSystem has logind by default.
            EXPECT_EQ(readFile(sys.rulesFile), ruleText(result.ids, Access::Uaccess));
        } else {
            EXPECT_NE(result.message.find("etc/corax"), std::string::npos) << result.message;
            EXPECT_FALSE(fs::exists(sys.rulesFile));
        }
    }
    FakeSystem sys;
    // The well-formed list once more, to check the ids and the warning in detail.
    list(sys, 0644);
    RecordingRunner udevadm;
    const auto result = installRule(sys.system, udevadm.runner());
    // The new id follows the two built-in ones; the duplicate and the bad line add nothing.
    EXPECT_EQ(result.ids[2], (corax::usb::UsbId{0x1234, 0xABCD}));
    EXPECT_NE(result.message.find("line 3"), std::string::npos);  // the bad line is named
}

// Every folder on the way is checked before anything is written in it.
TEST(RuleInstall, WritesOnlyIntoFoldersNobodyElseCanChange)
{
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> arrange;
        InstallStatus status;
        const char* said;
    };
    // Returns an arrange step that creates a folder below the root and sets its mode; the empty
    // name sets the root's own mode.
    const auto folderWithMode = [](const char* folder, mode_t mode) {
        return [folder, mode](FakeSystem& s) {
            fs::create_directories(s.root / folder);
            fs::permissions(s.root / folder, static_cast<fs::perms>(mode));
        };
    };
    const Case cases[] = {
        {"group-writable rules folder", folderWithMode("etc/udev/rules.d", 0775), InstallStatus::Refused, "mode 0775"},
        {"world-writable rules folder", folderWithMode("etc/udev/rules.d", 0777), InstallStatus::Refused, "mode 0777"},
        {"sticky world-writable udev folder", folderWithMode("etc/udev", 01777), InstallStatus::Refused, "mode 1777"},
        {"world-writable root", folderWithMode("", 0777), InstallStatus::Refused, "mode 0777"},
        {"symlinked rules folder",
         [](FakeSystem& s) {
             fs::create_directories(s.root / "elsewhere");
             fs::create_directories(s.root / "etc/udev");
             // rules.d becomes a link to a folder the test can write; the install must not follow
             // it.
             fs::create_directory_symlink(s.root / "elsewhere", s.root / "etc/udev/rules.d");
         },
         InstallStatus::Refused, "symbolic link"},
        {"a file in the folder's place", [](FakeSystem& s) { writeFile(s.root / "etc/udev/rules.d", "not a folder"); },
         InstallStatus::Refused, "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem sys;
        c.arrange(sys);
        RecordingRunner udevadm;
        const auto result = installRule(sys.system, udevadm.runner());
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.message.find(c.said), std::string::npos) << result.message;
        EXPECT_FALSE(fs::exists(sys.rulesFile));
        // Nothing may appear at the link's target either.
        EXPECT_FALSE(fs::exists(sys.root / "elsewhere/70-corax-logger.rules"));
        // No udevadm call is made when the install is refused.
        EXPECT_TRUE(udevadm.calls.empty());
        // Sets the root back to owner-only rights before the fake system is removed.
        fs::permissions(sys.root, fs::perms::owner_all);
    }
}

// The helper program itself: pkexec runs it as root, so it takes nothing
// from its caller. Only refusals run here (the success path would write the
// real rules file; tests/drvsetup/helper_root_test.cpp runs it in a private
// /etc).
TEST(RulesHelper, TakesNoArguments)
{
    // The helper is run from the build folder, whose path is fixed at compile time.
    const std::string helper = CORAX_BINARY_DIR "/drvsetup/corax-rules-helper";
    // Each argument is something a caller might pass: the real rule path, or a new file that must
    // not appear.
    for (const char* args : {" /etc/udev/rules.d/70-corax-logger.rules", " /tmp/drvsetup-helper-must-not-exist"}) {
        // Input from /dev/null and errors discarded, so the helper cannot wait on a terminal;
        // std::system returns a wait status, read with the W macros.
        const int status = std::system((helper + args + " </dev/null 2>/dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(status));
        // Exit code 2 is the same code the pkexec outcomes treat as a refusal.
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
    // The argument was not taken as a path to write to.
    EXPECT_FALSE(fs::exists("/tmp/drvsetup-helper-must-not-exist"));
}

}  // namespace
