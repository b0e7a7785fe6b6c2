// The modem side of the GPRS transport against the simulated AT modem on a
// pseudo-terminal, through the real termios code: modem search, dial-up with
// its status reports, break and the answer wait.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>

#include "gprs_fixture.hpp"
#include "gprs_link.hpp"
#include "logger_core.hpp"
#include "modem_simulator.hpp"

using namespace gprs_test;
using corax::sim::ModemSimulator;

namespace {

// The port number the tests map to the simulated modem's device; kPort + 1 serves as a port the
// map does not name.
constexpr std::uint8_t kPort = 7;

// Builds default simulator options and lets a lambda change a few fields, so a test can set them
// inline, as options([](auto& o) { o.silent = true; }).
ModemSimulator::Options options(const std::function<void(ModemSimulator::Options&)>& change)
{
    ModemSimulator::Options o;
    change(o);
    return o;
}

// How the modem delivers its answers: at once, or byte by byte with gaps as
// a slow line does (a CR and its LF then arrive in separate reads), or with a
// final line left over from an earlier answer ahead of each call status.
struct Delivery {
    const char* name;
    std::chrono::milliseconds byteGap;
    bool staleLineBeforeStatus = false;
};

class GprsModem : public GprsFixture, public testing::WithParamInterface<Delivery> {
protected:
    // Whatever options a test passes, byteGap and staleLineBeforeStatus come from the parameter,
    // so each test runs once per delivery. Each call destroys the previous simulator and remaps
    // kPort to the new device, so a reference from an earlier call must no longer be used.
    ModemSimulator& modem(ModemSimulator::Options options = {})
    {
        options.byteGap = GetParam().byteGap;
        options.staleLineBeforeStatus = GetParam().staleLineBeforeStatus;
        modem_ = std::make_unique<ModemSimulator>(std::move(options));
        mapPort(kPort, modem_->devicePath());
        return *modem_;
    }
    // The fixture's teardown runs first, while the simulated modem's device still exists; the
    // simulator goes after it.
    void TearDown() override
    {
        GprsFixture::TearDown();
        modem_.reset();
    }

    // Statuses as a compact text: "0" dialling, "1" waiting, "4", "5", "S" a socket.
    std::string sequence()
    {
        // Each status becomes one character: a dial that reports 0, 0, 1 and then a socket
        // numbered 12 reads "001S".
        std::string out;
        for (const auto status : log().statuses())
            out += status >= GPRS_FIRST_SOCKET ? 'S' : static_cast<char>('0' + status);
        return out;
    }
    // Lets several monitor periods pass, so that a report that should not
    // come would have come.
    static void quietPeriods() { std::this_thread::sleep_for(200ms); }

    // The current simulator, owned by the fixture; empty until modem() is called.
    std::unique_ptr<ModemSimulator> modem_;
};

// Three deliveries, so every test name gets a suffix such as /ByteByByte; StaleLineBeforeStatus
// keeps a zero gap and only adds the stale line.
INSTANTIATE_TEST_SUITE_P(Deliveries, GprsModem,
                         testing::Values(Delivery{"AtOnce", 0ms}, Delivery{"ByteByByte", 5ms},
                                         Delivery{"StaleLineBeforeStatus", 0ms, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(GprsModem, FindsAndIdentifiesTheModem)
{
    auto& sim = modem(options([](auto& o) { o.identification = "MODEL A"; }));
    std::array<char, 200> out{};
    // Zero-filled, so the copied identification always ends in a NUL. The expected text shows each
    // line end of the ATI4 answer turned into ", ".
    EXPECT_EQ(GPRSLookForInstalledModem(out.data(), kPort), 1);
    EXPECT_STREQ(out.data(), "MODEL A, , ");
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"AT", "ATE0", "ATI4"}));

    // The port was closed again: a second search opens it anew.
    EXPECT_EQ(GPRSLookForInstalledModem(out.data(), kPort), 1);
}

TEST_P(GprsModem, SearchFailsWithoutAUsableModem)
{
    // One failing search: the options that break the modem, the commands it must have seen, and a
    // change to the timings.
    struct Case {
        const char* what;
        ModemSimulator::Options options;
        std::vector<std::string> commands;
        // Only the read that nobody answers is short.
        std::function<void(corax::gprs::Timings&)> timings;
    };
    const std::vector<Case> cases{
        {"silent modem", options([](auto& o) { o.silent = true; }), {"AT"}, [](auto& t) { t.probeRead = 100ms; }},
        {"no answer to ATI4",
         options([](auto& o) { o.noIdentification = true; }),
         {"AT", "ATE0", "ATI4"},
         [](auto& t) { t.identifyRead = 100ms; }},
    };
    for (const auto& c : cases) {
        // The timings are reset before each case, so a read shortened by the previous case does
        // not carry over into the next.
        corax::gprs::Library::instance().setTimings(fastTimings());
        setTimings(c.timings);
        auto& sim = modem(c.options);
        // The buffer starts as "x", so the test can tell that a failed search wrote nothing into
        // it.
        std::array<char, 200> out{'x', '\0'};
        EXPECT_EQ(GPRSLookForInstalledModem(out.data(), kPort), 0) << c.what;
        EXPECT_STREQ(out.data(), "x") << c.what << ": out is left alone";
        EXPECT_EQ(sim.commands(), c.commands) << c.what;
    }
    std::array<char, 200> out{};
    // Each of these fails before any modem is asked: a port missing from the map, port 0, a null
    // output, and a mapped path that is not a terminal.
    EXPECT_EQ(GPRSLookForInstalledModem(out.data(), kPort + 1), 0) << "a port the map does not name";
    EXPECT_EQ(GPRSLookForInstalledModem(out.data(), 0), 0);
    EXPECT_EQ(GPRSLookForInstalledModem(nullptr, kPort), 0);
    mapPort(kPort, "/dev/null");
    EXPECT_EQ(GPRSLookForInstalledModem(out.data(), kPort), 0) << "not a terminal";
}

TEST_P(GprsModem, DialReportsDiallingThenWaitingThenTheLogger)
{
    const auto port = startServer();
    // With two active polls the call is seen twice and then ends, so the modem is polled three
    // times in all.
    auto& sim = modem(options([](auto& o) { o.activePolls = 2; }));
    corax::sim::LoggerCore core("DIALLED-LOGGER");

    EXPECT_EQ(GPRSDialUP("0123456", kPort), 0) << "the result is 0 also on success";
    ASSERT_TRUE(log().waitForStatus(GPRS_STATUS_CALL_ENDED));
    EXPECT_EQ(sim.dialledNumber(), "0123456");
    EXPECT_EQ(sim.endedCalls(), 1u);
    ASSERT_TRUE(sim.waitForCommand("at+chup", kPatience)) << "hung up once the call ended";

    // Now the logger calls in.
    corax::sim::GprsLink link(core, "127.0.0.1", port);
    const auto logger = log().waitForSocket();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->text, "DIALLED-LOGGER");
    quietPeriods();
    const std::string seen = sequence();
    // At least two dialling reports, then one or more waiting reports, then the socket, with
    // nothing after it during the quiet periods.
    EXPECT_TRUE(std::regex_match(seen, std::regex("00+1+S"))) << seen;

    const auto commands = sim.commands();
    // Three setup commands, three AT+CPAS polls and the hang-up give at least 7 commands.
    ASSERT_GE(commands.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
              (std::vector<std::string>{"AT", "ATE0", "ATD0123456;"}));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CPAS"), 3)
        << "two polls see the call, the third its end";
    EXPECT_EQ(commands.back(), "at+chup");
}

TEST_P(GprsModem, LoggerCallingInDuringTheCallHangsUp)
{
    const auto port = startServer();
    // The call never ends on the modem's side, so only the logger's arrival can bring the hang-up
    // and stop the reports.
    auto& sim = modem(options([](auto& o) { o.callNeverEnds = true; }));
    GPRSDialUP("555", kPort);
    ASSERT_TRUE(log().waitForStatus(GPRS_STATUS_DIALLING));
    RawPeer logger(port);
    logger.send(std::string("EARLY"));
    ASSERT_TRUE(log().waitForSocket());
    EXPECT_TRUE(sim.waitForCommand("at+chup", kPatience)) << "the modem port was still open";
    quietPeriods();
    const std::string seen = sequence();
    EXPECT_TRUE(std::regex_match(seen, std::regex("0+S"))) << "the monitor stopped: " << seen;
}

TEST_P(GprsModem, NoLoggerWithinTheAnswerWait)
{
    // With one active poll the call ends early, and the waiting reports then run until the 150 ms
    // answer wait is over.
    setTimings([](auto& t) { t.answerWait = 150ms; });
    modem(options([](auto& o) { o.activePolls = 1; }));
    GPRSDialUP("777", kPort);
    ASSERT_TRUE(log().waitForStatus(GPRS_STATUS_NO_ANSWER));
    quietPeriods();
    const std::string seen = sequence();
    // Dialling, then waiting, then a single no-answer report: the monitor must not repeat it.
    EXPECT_TRUE(std::regex_match(seen, std::regex("0+1+5"))) << "5 once, then nothing: " << seen;
}

TEST_P(GprsModem, BreakDialFromTheStatusCallback)
{
    auto& sim = modem(options([](auto& o) { o.callNeverEnds = true; }));
    // Breaking from inside the first report must stop the dial before any waiting report, leaving
    // exactly "04".
    log().onReport = [](std::int32_t status) {
        if (status == GPRS_STATUS_DIALLING)
            GPRSBreakDial();  // the host's "cancel" button while the first report is shown
    };
    GPRSDialUP("999", kPort);
    ASSERT_TRUE(log().waitForStatus(GPRS_STATUS_BROKEN_OFF));
    EXPECT_TRUE(sim.waitForCommand("at+chup", kPatience));
    quietPeriods();
    EXPECT_EQ(sequence(), "04");
}

TEST_P(GprsModem, BreakDialFromTheHost)
{
    auto& sim = modem(options([](auto& o) { o.callNeverEnds = true; }));
    GPRSDialUP("999", kPort);
    ASSERT_TRUE(log().waitForStatus(GPRS_STATUS_DIALLING));
    GPRSBreakDial();
    EXPECT_TRUE(sim.waitForCommand("at+chup", kPatience));
    // The count is taken once the hang-up is seen; a tick already under way may still add one
    // report.
    const auto reports = log().statuses().size();
    quietPeriods();
    EXPECT_LE(log().statuses().size(), reports + 1) << "at most a tick under way reports";
    for (const auto status : log().statuses())
        EXPECT_TRUE(status == GPRS_STATUS_DIALLING || status == GPRS_STATUS_BROKEN_OFF) << status;

    // The port is free again.
    std::array<char, 200> out{};
    // A successful search shows that the break released the port.
    EXPECT_EQ(GPRSLookForInstalledModem(out.data(), kPort), 1);
    GPRSBreakDial();  // nothing open: harmless
}

TEST_P(GprsModem, DialWithPortZeroOrWithoutAModemDoesNothing)
{
    // Shortens the probe so the silent modem below fails quickly.
    setTimings([](auto& t) { t.probeRead = 100ms; });
    auto& sim = modem();
    EXPECT_EQ(GPRSDialUP("123", 0), 0);
    EXPECT_EQ(GPRSDialUP(nullptr, kPort), 0);
    // A number that carries a CR could smuggle another command, so it is refused before the port
    // is opened.
    EXPECT_EQ(GPRSDialUP("123\rATH", kPort), 0);
    EXPECT_EQ(GPRSDialUP("123", kPort + 1), 0);
    quietPeriods();
    // None of the four calls sent a single command to the modem.
    EXPECT_TRUE(sim.commands().empty());

    auto& silent = modem(options([](auto& o) { o.silent = true; }));
    EXPECT_EQ(GPRSDialUP("123", kPort), 0);
    quietPeriods();
    // A silent modem gets only the probe, and the dial reports no status at all.
    EXPECT_EQ(silent.commands(), std::vector<std::string>{"AT"});
    EXPECT_TRUE(log().statuses().empty());
}

TEST_P(GprsModem, ModemSimulatorProgramMakesTheLoggerCallIn)
{
    const auto port = startServer();
    // The process id in the name keeps concurrent test processes from sharing one map file.
    const auto map = std::filesystem::temp_directory_path() / ("gprs-program-" + std::to_string(::getpid()) + ".ini");
    corax::gprs::setPortMapFileForTesting(map);
    int pipeFds[2];
    // The child's standard output goes into this pipe, so the test can read the program's ready
    // line.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string portText = std::to_string(port);
    const std::string server = "127.0.0.1:" + portText;
    const std::string mapText = map.string();
    const std::string byteGap = std::to_string(GetParam().byteGap.count());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execl(MODEM_SIM_PROGRAM, MODEM_SIM_PROGRAM, "--port-map", mapText.c_str(), "--port", "3", "--name",
                "PROGRAM-LOGGER", "--call-in-delay", "300", "--gprs", server.c_str(), "--byte-gap", byteGap.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Wrapped in a stream so fgets can read one whole line.
    FILE* program = ::fdopen(pipeFds[0], "r");
    ASSERT_NE(program, nullptr);
    std::array<char, 256> line{};
    // Reading the ready line blocks until the program has started; only then is port 3 dialled,
    // which this test does not map itself.
    ASSERT_NE(std::fgets(line.data(), line.size(), program), nullptr);
    EXPECT_TRUE(std::string(line.data()).starts_with("corax-modem-sim ready on /dev/")) << line.data();

    GPRSDialUP("0800", 3);
    const auto logger = log().waitForSocket();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->text, "PROGRAM-LOGGER");
    EXPECT_TRUE(std::regex_search(sequence(), std::regex("^0+1+S"))) << sequence();

    std::array<std::uint8_t, 512> out{};
    // The 3-byte ping goes out as a 7-byte frame (three header bytes, the message, one checksum
    // byte), and the logger's answer is 4 bytes.
    const Bytes ping{0x03, 0x40, 0x40};
    ASSERT_EQ(GPRSWrite(logger->status, 0, 0, ping.data(), 0), 7);
    // GPRSRead takes its wait as int32 milliseconds.
    const auto patience = static_cast<std::int32_t>(std::chrono::milliseconds(kPatience).count());
    EXPECT_EQ(GPRSRead(logger->status, 0, patience, 0, out.data(), 0), 4);

    ::kill(child, SIGTERM);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ends cleanly on SIGTERM";
    std::fclose(program);
    std::filesystem::remove(map);
}
