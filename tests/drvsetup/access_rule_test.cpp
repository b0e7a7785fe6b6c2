// The access-rule choice, the rule text and the privileged helper's checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "access_rule.hpp"
#include "rule_install.hpp"

namespace {

using namespace corax::drvsetup;
namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir()
    {
        char name[] = "/tmp/drvsetup-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr char kDebian[] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n";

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
        SCOPED_TRACE(c.name);
        const auto choice = chooseAccess(c.facts);
        EXPECT_EQ(choice.supported, c.supported);
        EXPECT_EQ(choice.systemName, c.systemName);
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
    const std::string text = "NAME='Quoted'\nID=plain\r\nPRETTY_NAME=\"A \\\"b\\\" c\"\nIDX=no\n";
    EXPECT_EQ(osReleaseValue(text, "NAME"), "Quoted");
    EXPECT_EQ(osReleaseValue(text, "ID"), "plain");
    EXPECT_EQ(osReleaseValue(text, "PRETTY_NAME"), "A \"b\" c");
    EXPECT_EQ(osReleaseValue(text, "VERSION"), "");
}

TEST(AccessChoice, ProbeReadsTheSystemBelowRoot)
{
    TempDir root;
    auto facts = probeSystem(root.path);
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

    writeFile(root.path / "etc/os-release", kDebian);
    EXPECT_EQ(probeSystem(root.path).osRelease, kDebian);
}

constexpr char kUaccessRule[] =
    "# Corax loggers on USB: access for the logged-in user (written by drvsetup).\n"
    "# The controller before its firmware is loaded, then the logger itself.\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"8613\", "
    "TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"1004\", "
    "TAG+=\"uaccess\"\n";

TEST(RuleText, BuiltInIdsWithEachAccess)
{
    TempDir folder;  // no usbbridge-ids.txt
    const auto ids = ruleIds(folder.path);
    EXPECT_EQ(ruleText(ids, Access::Uaccess), kUaccessRule);

    const std::string plugdev = ruleText({{0xABCD, 0x0001}}, Access::Plugdev);
    EXPECT_NE(plugdev.find("ATTR{idVendor}==\"abcd\", ATTR{idProduct}==\"0001\", GROUP=\"plugdev\", MODE=\"0660\"\n"),
              std::string::npos);
    EXPECT_EQ(plugdev.find("uaccess"), std::string::npos);
}

TEST(RuleText, IdsFromUsbbridgesListAreAdded)
{
    TempDir folder;
    writeFile(folder.path / "usbbridge-ids.txt", "04b4:8613\n1234:ABCD  # our own board\n");
    const auto ids = ruleIds(folder.path);
    ASSERT_EQ(ids.size(), 3U);  // the listed factory id is not repeated
    EXPECT_EQ(ids[2], (corax::usb::UsbId{0x1234, 0xABCD}));
    EXPECT_NE(ruleText(ids, Access::Uaccess).find("\"1234\", ATTR{idProduct}==\"abcd\""), std::string::npos);
}

TEST(RuleText, OnlyOurOwnTextParses)
{
    const std::string good = kUaccessRule;
    const auto parsed = parseRuleText(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->access, Access::Uaccess);
    EXPECT_EQ(parsed->ids.size(), 2U);
    EXPECT_TRUE(parseRuleText(ruleText({{1, 2}}, Access::Plugdev)));

    const std::string line = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04b4\", "
                             "ATTR{idProduct}==\"8613\", ";
    const std::string header = good.substr(0, good.find("SUBSYSTEM"));
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"header only", header},
        {"a command run as root", good + line + "RUN+=\"/bin/sh -c id\"\n"},
        {"wider mode", header + line + "GROUP=\"plugdev\", MODE=\"0666\"\n"},
        {"extra key after the tag", header + line + "TAG+=\"uaccess\", OWNER=\"1000\"\n"},
        {"mixed access", good + line + "GROUP=\"plugdev\", MODE=\"0660\"\n"},
        {"upper-case hex", header + "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04B4\", "
                                    "ATTR{idProduct}==\"8613\", TAG+=\"uaccess\"\n"},
        {"no final line break", good.substr(0, good.size() - 1)},
        {"extra comment", good + "# more\n"},
        {"a NUL inside", header + std::string(line).insert(5, 1, '\0') + "TAG+=\"uaccess\"\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseRuleText(c.text));
    }
}

struct RecordingRunner {
    std::vector<std::vector<std::string>> calls;
    int status = 0;
    CommandRunner runner()
    {
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return status;
        };
    }
};

TEST(RuleInstall, WritesTheRuleAndAppliesIt)
{
    TempDir root;
    RecordingRunner udevadm;
    const auto rulesFile = root.path / "etc/udev/rules.d/70-corax-logger.rules";
    writeFile(rulesFile, "# an older rule\n");  // an existing rule is replaced

    const auto result = installRule(root.path, kRulesPath, kUaccessRule, udevadm.runner());
    ASSERT_EQ(result.status, InstallStatus::Installed) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(readFile(rulesFile), kUaccessRule);
    struct stat info {};
    ASSERT_EQ(::stat(rulesFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644U);
    EXPECT_EQ(std::distance(fs::directory_iterator(rulesFile.parent_path()), fs::directory_iterator()), 1);

    ASSERT_EQ(udevadm.calls.size(), 2U);
    EXPECT_EQ(udevadm.calls[0][1], "control");
    EXPECT_EQ(udevadm.calls[0][2], "--reload-rules");
    EXPECT_EQ(udevadm.calls[1][1], "trigger");
    EXPECT_TRUE(fs::path(udevadm.calls[0][0]).is_absolute());
}

TEST(RuleInstall, UdevThatDoesNotReloadIsAWarning)
{
    TempDir root;
    RecordingRunner udevadm;
    udevadm.status = 1;
    const auto result = installRule(root.path, kRulesPath, kUaccessRule, udevadm.runner());
    EXPECT_EQ(result.status, InstallStatus::Installed);
    EXPECT_NE(result.message.find("plug it in again"), std::string::npos);
}

TEST(RuleInstall, RefusesOtherPathsAndOtherTexts)
{
    TempDir root;
    RecordingRunner udevadm;
    for (const std::string target :
         {"/etc/udev/rules.d/99-other.rules", "/etc/passwd", "etc/udev/rules.d/70-corax-logger.rules",
          "/etc/udev/rules.d/../rules.d/70-corax-logger.rules", "/etc/udev/rules.d/./70-corax-logger.rules",
          "/etc/udev/rules.d/70-corax-logger.rules/", ""}) {
        SCOPED_TRACE(target);
        const auto result = installRule(root.path, target, kUaccessRule, udevadm.runner());
        EXPECT_EQ(result.status, InstallStatus::Refused);
    }
    const auto result =
        installRule(root.path, kRulesPath, std::string(kUaccessRule) + "RUN+=\"x\"\n", udevadm.runner());
    EXPECT_EQ(result.status, InstallStatus::Refused);
    EXPECT_TRUE(fs::is_empty(root.path));
    EXPECT_TRUE(udevadm.calls.empty());
}

TEST(RuleInstall, AFolderThatCannotBeWrittenFailsAndKeepsNothing)
{
    TempDir root;
    RecordingRunner udevadm;
    writeFile(root.path / "etc/udev/rules.d", "not a folder");  // fails for root too
    const auto result = installRule(root.path, kRulesPath, kUaccessRule, udevadm.runner());
    EXPECT_EQ(result.status, InstallStatus::Failed);
    EXPECT_NE(result.message.find("rules.d"), std::string::npos);
    EXPECT_TRUE(udevadm.calls.empty());
}

// The helper program itself: what pkexec runs as root. Only refusals are
// run here (the success path would write the real rules file).
int runHelper(const std::string& target, const std::string& input, std::string& errors)
{
    TempDir dir;
    const auto in = dir.path / "in";
    const auto err = dir.path / "err";
    writeFile(in, input);
    const std::string command = std::string(CORAX_BINARY_DIR "/drvsetup/corax-rules-helper '") + target + "' < " +
                                in.string() + " 2> " + err.string();
    const int status = std::system(command.c_str());
    errors = readFile(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RulesHelper, RefusesAnyPathButTheRulesFile)
{
    std::string errors;
    EXPECT_EQ(runHelper("/tmp/drvsetup-helper-must-not-exist", kUaccessRule, errors), 2);
    EXPECT_NE(errors.find("refused"), std::string::npos);
    EXPECT_FALSE(fs::exists("/tmp/drvsetup-helper-must-not-exist"));
    EXPECT_EQ(runHelper(kRulesPath, "RUN+=\"/bin/true\"\n", errors), 2);
    EXPECT_EQ(runHelper(kRulesPath, std::string(70 * 1024, '#'), errors), 2);
}

}  // namespace
