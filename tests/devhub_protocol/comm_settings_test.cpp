/*
 * Exercises the settings file code. loadCommSettings reads an INI-style file into a CommSettings,
 * saveCommSettings writes its fields back, and saveChangedCommSettings writes only the fields that
 * differ between two CommSettings. Each test works in a temporary folder of its own made by
 * SettingsFile. It writes raw text with a chosen mode, then inspects the file's text, mode and
 * inode and the folder's entries to see how a save treated it. The checks cover round trips and
 * keeping keys and comments the saves do not own. They also cover parsing of Use Proxy and Proxy
 * port, refusing files that cannot be read or replaced, and replacing the file whole at mode 0600.
 * Finally they cover following a symlink and keeping line breaks and control characters out of the
 * file.
 */
#include "engine/comm_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/comm_settings_detail.hpp"
#include "unprivileged.hpp"

using namespace corax::devhub;
namespace fs = std::filesystem;

namespace {

class SettingsFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in the buffer in place, so the folder's path is taken from
        // pattern afterwards; every test gets a fresh folder.
        std::string pattern = (fs::temp_directory_path() / "corax-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        file = dir / "mastp.ini";
    }
    void TearDown() override
    {
        // Errors are collected instead of thrown, so cleanup still runs when a test left the path
        // as a folder or removed it.
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }

    void write(const std::string& text, mode_t mode = 0644) const
    {
        // The temporary stream is flushed and closed at the end of this statement, before chmod.
        // chmod sets the mode exactly, whatever the umask.
        std::ofstream(file, std::ios::binary) << text;
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }
    std::string read() const
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    mode_t mode() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        return st.st_mode & 07777;
    }
    std::vector<std::string> entries() const
    {
        // Lets a test prove that a save left no temporary or backup file beside the settings file.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    static bool hasLine(const std::string& text, const std::string& line)
    {
        // Whole-line comparison: a line must match exactly, with no trailing spaces or carriage
        // return.
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            if (l == line)
                return true;
        return false;
    }

    template <typename Body>
    void asUnprivilegedUser(Body body)
    {
        corax::testing::asUnprivilegedUser(dir, body);
    }

    fs::path dir;
    fs::path file;
};

CommSettings sample()
{
    // The values carry spaces, '=', ';' and '#', which must come back exactly as written.
    CommSettings s;
    s.communication = "LiveSpool";
    s.serialNumber = "CORAX-00042";
    s.bluetoothAddr = "123456789";
    s.gprsUser = "fleet user";
    s.gprsPass = "p=ss; #word";
    s.serverIp = "198.51.100.7";
    s.serverPort = "2001";
    s.proxyIp = "192.0.2.1";
    s.proxyPort = "3128";
    s.useProxy = true;
    s.gsmNumber = "+447700900123";
    return s;
}

TEST_F(SettingsFile, SavedSettingsReadBackAndTheFileIsOwnerOnly)
{
    const CommSettings s = sample();
    ASSERT_TRUE(saveCommSettings(file, s));

    const std::string text = read();
    for (const char* line :
         {"[Settings]", "Communication=LiveSpool", "Serial Number=CORAX-00042", "Bluetooth Addr=123456789", "[GPRS]",
          "Default User=fleet user", "Default Pass=p=ss; #word", "TCP/IP server=198.51.100.7", "Proxy server=192.0.2.1",
          "Proxy port=3128", "Use Proxy=Yes"})
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    // Port and GSM number are read only: devhub never writes them.
    EXPECT_EQ(text.find("TCP/IP port"), std::string::npos);
    EXPECT_EQ(text.find("GSM"), std::string::npos);
    // The file the save creates is owner-only at 0600.
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{"mastp.ini"});

    const CommSettings back = loadCommSettings(file);
    EXPECT_EQ(back.communication, s.communication);
    EXPECT_EQ(back.serialNumber, s.serialNumber);
    EXPECT_EQ(back.bluetoothAddr, s.bluetoothAddr);
    EXPECT_EQ(back.gprsUser, s.gprsUser);
    EXPECT_EQ(back.gprsPass, s.gprsPass);
    EXPECT_EQ(back.serverIp, s.serverIp);
    EXPECT_EQ(back.proxyIp, s.proxyIp);
    EXPECT_EQ(back.proxyPort, s.proxyPort);
    EXPECT_TRUE(back.useProxy);
    // Both were set in sample but come back empty, because the saved file holds no keys for them.
    EXPECT_EQ(back.serverPort, "");
    EXPECT_EQ(back.gsmNumber, "");

    CommSettings cleared;
    // A default CommSettings clears the fields: Use Proxy is written as No and Proxy port with an
    // empty value.
    ASSERT_TRUE(saveCommSettings(file, cleared));
    const CommSettings empty = loadCommSettings(file);
    EXPECT_EQ(empty.communication, "");
    EXPECT_EQ(empty.gprsPass, "");
    EXPECT_FALSE(empty.useProxy);
    EXPECT_TRUE(hasLine(read(), "Use Proxy=No"));
    EXPECT_TRUE(hasLine(read(), "Proxy port="));
}

TEST_F(SettingsFile, EverythingDevhubDoesNotWriteSurvivesASave)
{
    write("; written by the installer\n"
          "[Settings]\n"
          "Communication=USB\n"
          "Theme=dark\n"
          "\n"
          "; relay of the fleet\n"
          "[GPRS]\n"
          "TCP/IP server=203.0.113.9\n"
          "TCP/IP port=2001\n"
          "Corax GSM number=+3530000000\n"
          "Dial Retries=3\n"
          "\n"
          "[Vantor]\n"
          "Window Left=10\n",
          0600);
    // Both fields the save never writes are still read from the existing file.
    const CommSettings before = loadCommSettings(file);
    EXPECT_EQ(before.serverPort, "2001");
    EXPECT_EQ(before.gsmNumber, "+3530000000");

    CommSettings s = before;
    s.communication = "LiveSpool";
    s.serverPort = "9999";  // not written: the file keeps its own
    ASSERT_TRUE(saveCommSettings(file, s));

    const std::string text = read();
    for (const char* line : {"; written by the installer", "Theme=dark", "; relay of the fleet", "TCP/IP port=2001",
                             "Corax GSM number=+3530000000", "Dial Retries=3", "[Vantor]", "Window Left=10",
                             "Communication=LiveSpool", "TCP/IP server=203.0.113.9"})
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(loadCommSettings(file).serverPort, "2001");

    // Saving the same settings again gives the same file: nothing piles up.
    ASSERT_TRUE(saveCommSettings(file, s));
    // Compared byte for byte, comments and blank lines included.
    EXPECT_EQ(read(), text);
}

TEST_F(SettingsFile, OnlyYesTicksUseProxy)
{
    struct Case {
        const char* value;
        bool ticked;
    };
    // Only the exact, case-sensitive value Yes sets the flag; yes, YES, 1 and Yes please all read
    // as false.
    for (const Case c : {Case{"Yes", true}, Case{"yes", false}, Case{"YES", false}, Case{"No", false}, Case{"", false},
                         Case{"1", false}, Case{"Yes please", false}}) {
        write(std::string("[GPRS]\nUse Proxy=") + c.value + "\n");
        EXPECT_EQ(loadCommSettings(file).useProxy, c.ticked) << '"' << c.value << '"';
    }
}

TEST_F(SettingsFile, ProxyPortIsWrittenAsTheIntegerReadOrEmpty)
{
    struct Case {
        const char* field;
        const char* written;
    };
    // Proxy port is saved as the integer it parses to. Leading zeros and surrounding spaces drop,
    // so 007 gives 7 and ' 42 ' gives 42. One sign is accepted: +7 gives 7 and -5 stays -5.
    // Trailing letters, a doubled sign, a space after the sign or a value too large all save an
    // empty port.
    for (const Case c : {Case{"007", "7"}, Case{"8080", "8080"}, Case{"", ""}, Case{" 42 ", "42"}, Case{"+7", "7"},
                         Case{"-5", "-5"}, Case{"0", "0"}, Case{"abc", ""}, Case{"12ab", ""}, Case{"99999999999", ""},
                         Case{"++7", ""}, Case{"- 5", ""}}) {
        CommSettings s;
        s.proxyPort = c.field;
        ASSERT_TRUE(saveCommSettings(file, s));
        EXPECT_TRUE(hasLine(read(), std::string("Proxy port=") + c.written)) << '"' << c.field << '"' << "\n" << read();
    }
}

TEST_F(SettingsFile, UnreadableFilesGiveEmptyFieldsAndAreNotReplaced)
{
    // Missing.
    EXPECT_EQ(loadCommSettings(file).communication, "");

    // A folder where the file should be.
    fs::create_directory(file);
    // A folder at the file's path reads as empty fields, and the save fails without removing the
    // folder.
    EXPECT_EQ(loadCommSettings(file).serverIp, "");
    EXPECT_FALSE(saveCommSettings(file, sample()));
    EXPECT_TRUE(fs::is_directory(file));
    fs::remove(file);

    // A folder that does not exist: nothing is created.
    EXPECT_FALSE(saveCommSettings(dir / "missing" / "mastp.ini", sample()));
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Permissions bind only a user without privileges: as root the checks run
    // in a child that has become "nobody".
    asUnprivilegedUser([&] {
        ASSERT_NE(::geteuid(), 0u);
        const std::string original = "[Settings]\nCommunication=LiveSpool\n[Other]\nkey=value\n";
        // At mode 0000 the file can be neither loaded nor saved. The chmod back to 0600 only lets
        // the test confirm the content is untouched.
        write(original, 0000);
        EXPECT_EQ(loadCommSettings(file).communication, "");
        EXPECT_FALSE(saveCommSettings(file, sample()));
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        EXPECT_EQ(read(), original);

        // A file its owner made read-only is left as it is.
        write(original, 0400);
        EXPECT_EQ(loadCommSettings(file).communication, "LiveSpool");
        EXPECT_FALSE(saveCommSettings(file, sample()));
        EXPECT_EQ(read(), original);
        // The mode stays 0400 and no other entry appears, so the failed save leaves no trace in
        // the folder.
        EXPECT_EQ(mode(), 0400u);
        EXPECT_EQ(entries(), std::vector<std::string>{"mastp.ini"});
    });
}

TEST_F(SettingsFile, SaveReplacesTheFileWholeAndNeverLoosensItsMode)
{
    write("[Settings]\nCommunication=USB\n", 0644);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    ASSERT_TRUE(saveCommSettings(file, sample()));

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A different inode shows the save wrote a new file in place of the old one instead of
    // rewriting it.
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place instead of replaced";
    // The 0644 file comes back as 0600, and the second half shows a 0600 file staying 0600.
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{"mastp.ini"});

    write("[Settings]\nCommunication=USB\n", 0600);
    ASSERT_TRUE(saveCommSettings(file, sample()));
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(SettingsFile, ALinkedSettingsFileKeepsItsLink)
{
    const fs::path real = dir / "shared.ini";
    std::ofstream(real) << "[Settings]\nCommunication=USB\nKeep=1\n";
    fs::create_symlink(real, file);

    ASSERT_TRUE(saveCommSettings(file, sample()));

    // The link survives and its target receives the new values while keeping its own Keep=1;
    // read() follows the link.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(loadCommSettings(real).communication, "LiveSpool");
    EXPECT_TRUE(hasLine(read(), "Keep=1"));
}

TEST_F(SettingsFile, ALineBreakInAFieldCannotPlantKeys)
{
    CommSettings s;
    // CR and LF are dropped from the value, so the header and key inside it stay in Serial Number
    // and Communication keeps USB.
    s.serialNumber = "CORAX\r\n[Settings]\nCommunication=GPRS";
    s.communication = "USB";
    ASSERT_TRUE(saveCommSettings(file, s));
    const CommSettings back = loadCommSettings(file);
    EXPECT_EQ(back.communication, "USB");
    EXPECT_EQ(back.serialNumber, "CORAX[Settings]Communication=GPRS");
}

TEST_F(SettingsFile, OnlyTheKeysDevhubChangedAreWrittenBack)
{
    write("[Settings]\nCommunication=USB\nSerial Number=CORAX-1\n[GPRS]\nTCP/IP server=203.0.113.9\nProxy port=007\n",
          0600);
    const CommSettings asRead = loadCommSettings(file);

    // Nothing changed: the file is not touched (not even rewritten).
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // Identical settings cause no write at all. The inode stays the same and Proxy port keeps 007,
    // which a full save would turn into 7.
    EXPECT_EQ(saveChangedCommSettings(file, asRead, asRead), SaveResult::Unchanged);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(hasLine(read(), "Proxy port=007"));

    // Another program changes the server and adds a key; devhub changes the logger.
    write("[Settings]\nCommunication=USB\nSerial Number=CORAX-1\n[GPRS]\nTCP/IP server=198.51.100.1\n"
          "Proxy port=007\nAdded=1\n",
          0600);
    CommSettings now = asRead;
    now.serialNumber = "CORAX-2";
    // Only Serial Number is written. The server, the added key and Proxy port 007 stay as the file
    // now has them. Use Proxy is unchanged and absent from the file, so it is not added.
    EXPECT_EQ(saveChangedCommSettings(file, asRead, now), SaveResult::Saved);
    const std::string text = read();
    for (const char* line :
         {"Serial Number=CORAX-2", "TCP/IP server=198.51.100.1", "Added=1", "Proxy port=007", "Communication=USB"})
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("Use Proxy"), std::string::npos) << text;

    // A file that cannot be replaced: Failed, left as it is.
    fs::remove(file);
    fs::create_directory(file);
    // A folder in place of the file makes the replace fail; the result is Failed and the folder
    // stays.
    EXPECT_EQ(saveChangedCommSettings(file, asRead, now), SaveResult::Failed);
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFile, ControlCharactersNeverReachTheFile)
{
    CommSettings s;
    s.serialNumber = "CORAX\t\x1b[31m\x7f\x01-9";
    // The length is given because the literal holds a NUL; it counts 8 + 1 + 1 + 13 = 23 bytes.
    s.serverIp = std::string("10.0.0.1\0\nTCP/IP port=1", 23);
    ASSERT_TRUE(saveCommSettings(file, s));
    const CommSettings back = loadCommSettings(file);
    // Tab, ESC, DEL and 0x01 are removed, while the printable [31m stays.
    EXPECT_EQ(back.serialNumber, "CORAX[31m-9");
    // NUL and newline are removed, so TCP/IP port=1 remains part of the server value and never
    // becomes a key of its own.
    EXPECT_EQ(back.serverIp, "10.0.0.1TCP/IP port=1");
    EXPECT_EQ(back.serverPort, "");
}

TEST(SettingsPath, IsBesideTheRunningProgram)
{
    // On Linux /proc/self/exe links to the running executable; the default settings path sits in
    // its folder.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(defaultSettingsPath(), exe.parent_path() / "mastp.ini");
}

}  // namespace
