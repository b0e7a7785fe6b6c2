// coraxctl as a user runs it: its own copy in a temporary folder (devhub
// reads mastp.ini beside the executable), a relay and a simulated logger
// serving a sample card, exit codes and parsed JSON output; mcopy is the
// oracle for downloaded bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    int code = -1;
    std::string out;
};

Result shell(const std::string& command)
{
    Result r;
    FILE* pipe = ::popen((command + " </dev/null 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return r;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::uint8_t> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fileText(const fs::path& path)
{
    const auto bytes = fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A program started in the background, its stdout in a file; stopped at the end.
class Background {
public:
    Background(const std::vector<std::string>& argv, const fs::path& out)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Background()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

std::string waitForLine(const fs::path& file, const std::string& prefix)
{
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0)
                return line;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

const fs::path kBin = CORAX_BINARY_DIR;
const fs::path kSource = CORAX_SOURCE_DIR;
constexpr const char* kRecording = "LOGS/2026-03-14 Trip to the coast.ovd";

class Coraxctl : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline fs::path image;
    static inline fs::path ctl;
    static inline std::unique_ptr<Background> relay;
    static inline std::unique_ptr<Background> sim;
    static inline std::string port;

    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "coraxctl-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        image = dir / "card.img";
        ASSERT_EQ(shell(quote((kSource / "scripts/make-sample-card").string()) + " " + quote(image.string()) +
                        " --recording-size 600000")
                      .code,
                  0);
        ctl = dir / "coraxctl";
        fs::copy_file(kBin / "coraxctl/coraxctl", ctl);
        relay = std::make_unique<Background>(std::vector<std::string>{(kBin / "sim/relay/livespool-relay").string(),
                                                                      "--bind", "127.0.0.1", "--port", "0"},
                                             dir / "relay.out");
        const auto line = waitForLine(dir / "relay.out", "livespool-relay listening on ");
        ASSERT_FALSE(line.empty());
        port = line.substr(line.rfind(':') + 1);
        sim = std::make_unique<Background>(std::vector<std::string>{(kBin / "sim/logger/corax-sim").string(), "--relay",
                                                                    "127.0.0.1:" + port, "--name", "CORAX-CTL",
                                                                    "--card", image.string()},
                                           dir / "sim.out");
        ASSERT_FALSE(waitForLine(dir / "sim.out", "corax-sim CORAX-CTL registered").empty());
        ASSERT_EQ(run("interface livespool --relay 127.0.0.1:" + port + " --logger CORAX-CTL").code, 0);
    }

    static void TearDownTestSuite()
    {
        sim.reset();
        relay.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    static Result run(const std::string& args)
    {
        return shell("cd " + quote(dir.string()) + " && " + quote(ctl.string()) + " " + args);
    }
    static nlohmann::json json(const std::string& args, int expectedCode = 0)
    {
        const auto r = run("--json " + args);
        EXPECT_EQ(r.code, expectedCode) << args << "\n" << r.out;
        return nlohmann::json::parse(r.out, nullptr, false);
    }
    // A second simulated logger at the suite's relay serving a copy of the
    // suite's card (patched by `patch`), chosen as the interface while it
    // lives; then the suite's logger again.
    class OtherLogger {
    public:
        template <typename Patch>
        OtherLogger(const std::string& name, std::vector<std::string> options, Patch patch)
        {
            const auto copy = dir / (name + ".img");
            fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
            patch(copy);
            std::vector<std::string> argv{(kBin / "sim/logger/corax-sim").string(),
                                          "--relay",
                                          "127.0.0.1:" + port,
                                          "--name",
                                          name,
                                          "--card",
                                          copy.string()};
            argv.insert(argv.end(), options.begin(), options.end());
            sim_ = std::make_unique<Background>(argv, dir / (name + ".out"));
            ready_ = !waitForLine(dir / (name + ".out"), "corax-sim " + name + " registered").empty() &&
                     run("interface livespool --logger " + name).code == 0;
        }
        ~OtherLogger() { EXPECT_EQ(run("interface livespool --logger CORAX-CTL").code, 0); }
        OtherLogger(const OtherLogger&) = delete;
        OtherLogger& operator=(const OtherLogger&) = delete;
        bool ready() const { return ready_; }

    private:
        std::unique_ptr<Background> sim_;
        bool ready_ = false;
    };

    static std::vector<std::uint8_t> oracle(const std::string& path)
    {
        const auto local = dir / "oracle.bin";
        fs::remove(local);
        shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + quote(image.string()) + " " + quote("::" + path) + " " +
              quote(local.string()));
        return fileBytes(local);
    }
};

TEST_F(Coraxctl, StatusAndSettingsBesideTheProgram)
{
    const auto status = json("status");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["communication"], "LiveSpool");
    EXPECT_EQ(status["logger"], "CORAX-CTL");
    EXPECT_EQ(status["firmware"], "CORAX-SIM_L1200");
    EXPECT_EQ(fs::path(status["settingsFile"].get<std::string>()), dir / "mastp.ini");
    const auto info = json("info");
    EXPECT_EQ(info["firmware"], "CORAX-SIM_L1200");
    EXPECT_TRUE(info["hardwareType"].is_null());  // USB only
    const auto clock = json("time set --at '2026-05-04 03:02:01'");
    EXPECT_EQ(clock["time"].get<std::string>().substr(0, 16), "2026-05-04 03:02");
}

TEST_F(Coraxctl, ListingWithLongNames)
{
    const auto root = json("sd ls");
    EXPECT_EQ(root["label"], "CORAX SD");
    std::vector<std::string> names;
    for (const auto& e : root["entries"])
        names.push_back(e["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"LOGS", "CONFIG", "Vehicle structures", "README"}));
    const auto logs = json("sd ls logs");
    ASSERT_EQ(logs["entries"].size(), 2u);
    EXPECT_EQ(logs["entries"][1]["name"], "2026-03-14 Trip to the coast.ovd");
    EXPECT_EQ(logs["entries"][1]["size"], 600000);
    EXPECT_EQ(logs["entries"][1]["date"], "14.03.2026 18:05");
}

TEST_F(Coraxctl, DownloadEqualsTheFileOnTheCardAndResumes)
{
    const auto expected = oracle(kRecording);
    ASSERT_EQ(expected.size(), 600000u);
    const auto got = json(std::string("sd get '") + kRecording + "' whole.ovd");
    EXPECT_EQ(got["bytes"], 600000);
    EXPECT_EQ(fileBytes(dir / "whole.ovd"), expected);

    // Again without --force: the local file is kept (local I/O).
    EXPECT_EQ(run(std::string("sd get '") + kRecording + "' whole.ovd").code, 4);

    // A partial file continues from its size.
    fs::resize_file(dir / "whole.ovd", 250001);
    const auto resumed = json(std::string("sd get --resume '") + kRecording + "' whole.ovd");
    EXPECT_EQ(resumed["resumedFrom"], 250001);
    EXPECT_EQ(resumed["bytes"], 600000 - 250001);
    EXPECT_EQ(fileBytes(dir / "whole.ovd"), expected);

    // Default local name: the card's name.
    EXPECT_EQ(run("sd get README").code, 0);
    EXPECT_EQ(fileBytes(dir / "README"), oracle("README"));
}

TEST_F(Coraxctl, ExitCodes)
{
    EXPECT_EQ(run("--help").code, 0);
    EXPECT_EQ(run("sd get --help").code, 0);
    EXPECT_EQ(run("no-such-command").code, 1);
    EXPECT_EQ(run("sd").code, 1);
    EXPECT_EQ(json("sd ls LOGS/NOPE", 5)["exitCode"], 5);
    EXPECT_EQ(run("sd rm LOGS").code, 1);  // a folder
    // Format asks first; without a terminal and without --yes it does nothing.
    EXPECT_EQ(run("format").code, 6);
    // A dash configuration that cannot be read whole is a local I/O error.
    EXPECT_EQ(run("dash upload " + quote(dir.string())).code, 4);
    EXPECT_EQ(run("sd ls").code, 0);
}

TEST_F(Coraxctl, RemoveAFile)
{
    // CONFIG is touched by no other test of this suite.
    const auto before = json("sd ls CONFIG");
    ASSERT_EQ(before["entries"].size(), 2u);
    EXPECT_EQ(json("sd rm 'CONFIG/Logger configuration.cfg'")["deleted"], "/CONFIG/Logger configuration.cfg");
    const auto after = json("sd ls CONFIG");
    ASSERT_EQ(after["entries"].size(), 1u);
    EXPECT_EQ(after["entries"][0]["name"], "POINTER.TXT");
    EXPECT_EQ(shell("fsck.fat -n " + quote(image.string())).code, 0);
}

TEST_F(Coraxctl, DiscoverAndNoConnection)
{
    const auto found = json("discover");
    ASSERT_EQ(found["loggers"].size(), 1u);
    EXPECT_EQ(found["loggers"][0]["name"], "CORAX-CTL");

    // A logger the relay does not know: no connection (2); the settings are written anyway.
    EXPECT_EQ(run("interface livespool --logger NOBODY").code, 2);
    EXPECT_EQ(json("status", 2)["connected"], false);
    EXPECT_EQ(run("sd ls").code, 2);
    ASSERT_EQ(run("interface livespool --logger CORAX-CTL").code, 0);
    EXPECT_EQ(run("sd ls").code, 0);
}

// A logger whose download replies break off after the first two blocks
// (the rest of a block never comes: netbridge's read gives up after its gap):
// the download fails with 3 and the local file holds only the whole blocks;
// with --force the old file stays; --resume at the good logger completes it.
TEST_F(Coraxctl, ADownloadThatBreaksOffFailsAndKeepsOnlyWholeBlocks)
{
    const auto expected = oracle(kRecording);
    const OtherLogger cut("CORAX-CUT", {"--cut-download", "1000", "--cut-download-from", "8192"}, [](auto&) {});
    ASSERT_TRUE(cut.ready());

    EXPECT_EQ(json(std::string("sd get '") + kRecording + "' partial.ovd", 3)["exitCode"], 3);
    EXPECT_EQ(fileBytes(dir / "partial.ovd"), std::vector<std::uint8_t>(expected.begin(), expected.begin() + 8192));

    std::ofstream(dir / "old.ovd") << "the old file";
    EXPECT_EQ(run(std::string("sd get --force '") + kRecording + "' old.ovd").code, 3);
    EXPECT_EQ(fileText(dir / "old.ovd"), "the old file");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(".old.ovd.", 0), 0u) << "temporary file left: " << e.path();

    ASSERT_EQ(run("interface livespool --logger CORAX-CTL").code, 0);  // the whole blocks again
    const auto resumed = json(std::string("sd get --resume '") + kRecording + "' partial.ovd");
    EXPECT_EQ(resumed["resumedFrom"], 8192);
    EXPECT_EQ(fileBytes(dir / "partial.ovd"), expected);
}

// --force replaces the name given, never the file a symbolic link there
// leads to; without --force an existing name of any kind is refused.
TEST_F(Coraxctl, DownloadsNeverWriteThroughASymbolicLink)
{
    std::ofstream(dir / "victim") << "victim";
    fs::create_symlink(dir / "victim", dir / "link");
    fs::create_symlink(dir / "victim2", dir / "dangling");
    EXPECT_EQ(run("sd get README link").code, 4);
    EXPECT_EQ(run("sd get README dangling").code, 4);
    EXPECT_FALSE(fs::exists(dir / "victim2"));
    EXPECT_EQ(run("sd get --force README link").code, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(fileBytes(dir / "link"), oracle("README"));
    EXPECT_EQ(fileText(dir / "victim"), "victim");
    EXPECT_EQ(run("sd get --resume --force README link").code, 1);
}

// Live data that cannot be written is an error (4), and an existing file is
// replaced only with --force.
TEST_F(Coraxctl, LiveDataWriteFailuresAndExistingFiles)
{
    std::ofstream(dir / "live.txt") << "keep";
    EXPECT_EQ(run("live -o live.txt --seconds 1").code, 4);
    EXPECT_EQ(fileText(dir / "live.txt"), "keep");

    // Each run ends at its first failed write or once its answers came; the
    // seconds are only a safety net for a build where no data comes.
    EXPECT_EQ(run("live -o /dev/full --seconds 60").code, 4);
    EXPECT_EQ(run("live --seconds 60 >/dev/full").code, 4);
    EXPECT_EQ(run("--json status >/dev/full").code, 4);

    const auto written = json("live -o live.txt --force --count 2 --seconds 60");
    EXPECT_GT(written["bytes"].get<int>(), 0);
    EXPECT_EQ(written["answers"].get<int>(), 2);
    const std::string lines = fileText(dir / "live.txt");
    EXPECT_NE(lines.substr(0, 4), "keep");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << "one hex line per answer";

    // --force never empties a file through a symbolic link planted in its
    // place; a link to a device is written as the device.
    std::ofstream(dir / "live-victim") << "victim";
    fs::create_symlink(dir / "live-victim", dir / "live-link");
    const auto refused = json("live -o live-link --force --count 1 --seconds 60", 4);
    EXPECT_NE(refused.value("error", "").find("symbolic link"), std::string::npos) << refused.dump();
    EXPECT_EQ(fileText(dir / "live-victim"), "victim");
    fs::create_symlink("/dev/null", dir / "null-link");
    EXPECT_EQ(json("live -o null-link --count 1 --seconds 60")["answers"].get<int>(), 1);
}

// Settings values given on the command line stay on their line, and the
// file is replaced without a fixed temporary name that a link could take.
TEST_F(Coraxctl, SettingsValuesStayOnTheirLine)
{
    const auto before = fileText(dir / "mastp.ini");
    EXPECT_EQ(run("interface livespool --no-check --logger " + quote("X\nCommunication=USB")).code, 1);
    EXPECT_EQ(run("interface livespool --no-check --logger " + quote("X\rY")).code, 1);
    EXPECT_EQ(fileText(dir / "mastp.ini"), before);

    std::ofstream(dir / "victim.txt") << "victim";
    fs::create_symlink(dir / "victim.txt", dir / "mastp.ini.tmp");
    EXPECT_EQ(run("interface livespool --logger CORAX-CTL").code, 0);
    EXPECT_EQ(fileText(dir / "victim.txt"), "victim");
    EXPECT_FALSE(fs::is_symlink(dir / "mastp.ini"));
    fs::remove(dir / "mastp.ini.tmp");
    EXPECT_EQ(fileText(dir / "mastp.ini"), before);
}

// Names from the card reach the terminal with their control characters
// escaped; JSON keeps them exact (JSON-escaped).
TEST_F(Coraxctl, CardNamesCannotDriveTheTerminal)
{
    const OtherLogger evil("CORAX-EVIL", {}, [](const fs::path& card) {
        // The boot sector's volume label (offset 71, 11 bytes): ESC [ 2 J clears a terminal.
        std::fstream f(card, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(71);
        f.write("EVIL\x1b[2J\x07\n ", 11);
    });
    ASSERT_TRUE(evil.ready());

    const auto human = run("sd info");
    EXPECT_EQ(human.code, 0);
    EXPECT_NE(human.out.find("label              EVIL\\x1B[2J\\x07\\x0A\n"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(human.out.find('\x07'), std::string::npos);
    EXPECT_EQ(json("sd info")["label"], "EVIL\x1b[2J\x07\n");
}

}  // namespace

namespace corax_fw_test {

// A firmware file: stamp, flags 3, main and secondary images, the 70-byte
// trailer (version, date, developer) and a few bytes after it.
std::vector<std::uint8_t> firmwareFile(std::uint32_t stamp, std::size_t secondarySize, const std::string& version)
{
    std::vector<std::uint8_t> out;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto field = [&](const std::string& text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    };
    put32(stamp);
    out.push_back(3);
    put32(40);
    put32(static_cast<std::uint32_t>(secondarySize));
    for (std::size_t i = 0; i < 40 + secondarySize; ++i)
        out.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    field(version, 20);
    field("2026-12-13", 20);
    field("Lena", 30);
    out.insert(out.end(), {0xEE, 0xEF, 0xF0});
    return out;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace corax_fw_test

TEST_F(Coraxctl, FirmwareListAndFlashOverTheRelay)
{
    using namespace corax_fw_test;
    fs::create_directories(dir / "Firmware");
    const auto newest = firmwareFile(9, 500, "L1300 new");
    write(dir / "Firmware" / "KA3_L1300.frm", newest);
    write(dir / "Firmware" / "KA4_L1200.frm", firmwareFile(4, 100, "L1200 old"));
    write(dir / "Firmware" / "K2_L0900.frm", firmwareFile(20, 100, "L0900"));  // another model
    std::ofstream(dir / "Firmware" / "KA3_L1300.txt") << "Faster card access\nFixes";
    const auto image = dir / "fw-image.bin";
    // What network reprogramming sends: from the secondary image to the end.
    const std::vector<std::uint8_t> sent(newest.begin() + 13 + 40, newest.end());

    {
        OtherLogger logger("CORAX-FW", {"--fw-image", image.string()}, [](const fs::path&) {});
        ASSERT_TRUE(logger.ready());
        const auto listed = json("firmware list");
        EXPECT_EQ(listed["model"], "Corax ARM 3");
        EXPECT_EQ(listed["newest"], "KA3_L1300.frm");
        ASSERT_EQ(listed["files"].size(), 2U);
        EXPECT_EQ(listed["files"][0]["name"], "KA3_L1300.frm");
        EXPECT_EQ(listed["files"][0]["version"], "L1300 new");
        EXPECT_EQ(listed["files"][0]["releaseNotes"], "Faster card access\r\nFixes\r\n");
        EXPECT_EQ(listed["files"][1]["newest"], false);

        // Not confirmed (no terminal, no --yes): cancelled, nothing sent.
        EXPECT_EQ(run("firmware flash Firmware/KA3_L1300.frm").code, 6);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(fs::exists(image));

        const auto flashed = json("firmware flash --yes Firmware/KA3_L1300.frm");
        EXPECT_EQ(flashed["flashed"], true);
        EXPECT_EQ(flashed["bytes"], sent.size());
        bool arrived = false;
        for (int i = 0; i < 50 && !arrived; ++i) {
            arrived = fileBytes(image) == sent;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(arrived);

        // A damaged file is refused before anything is sent.
        auto cut = newest;
        cut.resize(300);
        write(dir / "Firmware" / "KA3_cut.frm", cut);
        EXPECT_EQ(run("firmware flash --yes Firmware/KA3_cut.frm").code, 4);
    }
    {
        // The logger does not acknowledge block 2: failure (3), never success.
        OtherLogger logger("CORAX-FW2", {"--fw-refuse-block", "2"}, [](const fs::path&) {});
        ASSERT_TRUE(logger.ready());
        const auto failed = json("firmware flash --yes Firmware/KA3_L1300.frm", 3);
        EXPECT_NE(failed["error"].get<std::string>().find("COMMUNICATION ERROR.Firmwrae is not updated."),
                  std::string::npos);
    }
    {
        // A wrong sum: failure, the finishing frame is not sent.
        OtherLogger logger("CORAX-FW3", {"--fw-wrong-sum"}, [](const fs::path&) {});
        ASSERT_TRUE(logger.ready());
        const auto failed = json("firmware flash --yes Firmware/KA3_L1300.frm", 3);
        EXPECT_NE(failed["error"].get<std::string>().find("Check Sum error"), std::string::npos);
    }
}

// Over LiveSpool the model rules of the Reprogram button and the run hold:
// an ARM 2 logger, or a file of another model, is refused before anything
// is sent; --yes does not get past them, --ignore-model does and says so.
TEST_F(Coraxctl, FirmwareFlashOverTheRelayKeepsToTheModel)
{
    using namespace corax_fw_test;
    fs::create_directories(dir / "Firmware");
    write(dir / "Firmware" / "KA4_L1200.frm", firmwareFile(4, 100, "L1200 arm4"));
    write(dir / "Firmware" / "K2_L0900.frm", firmwareFile(20, 100, "L0900"));
    const auto image = dir / "fw-arm2.bin";
    {
        OtherLogger logger("CORAX-ARM2", {"--hardware-type", "128", "--fw-image", image.string()},
                           [](const fs::path&) {});
        ASSERT_TRUE(logger.ready());
        const auto refused = json("firmware flash --yes Firmware/KA4_L1200.frm", 3);
        const auto error = refused["error"].get<std::string>();
        EXPECT_NE(error.find("only Corax ARM 3 and ARM 4"), std::string::npos) << error;
        EXPECT_NE(error.find("Corax ARM 2"), std::string::npos) << error;
        EXPECT_NE(error.find("nothing was written"), std::string::npos) << error;
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(fs::exists(image));

        const auto forced = json("firmware flash --yes --ignore-model Firmware/KA4_L1200.frm");
        EXPECT_EQ(forced["flashed"], true);
        EXPECT_NE(forced["texts"].dump().find("--ignore-model: going ahead"), std::string::npos) << forced.dump();
    }
    {
        // An ARM 3 logger and a Corax 2 file: the model codes differ.
        OtherLogger logger("CORAX-ARM3", {"--hardware-type", "130"}, [](const fs::path&) {});
        ASSERT_TRUE(logger.ready());
        const auto refused = json("firmware flash --yes Firmware/K2_L0900.frm", 3);
        EXPECT_NE(refused["error"].get<std::string>().find("does not match the connected logger (Corax ARM 3)"),
                  std::string::npos)
            << refused.dump();
    }
}
