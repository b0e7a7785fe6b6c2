// Settings the simulated logger keeps with its records: the state file's
// "setting.NAME" lines, and the card options and GPRS settings that the
// service handlers store there and find again after a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "logger_core.hpp"
#include "logger_state.hpp"
#include "service_handlers.hpp"

namespace corax::sim {
namespace {

// Frames a body as the logger core expects it: a length byte equal to body size + 2, then the
// body, then the low byte of the body's sum. For example, {0xB0, 0x80} becomes {0x04, 0xB0, 0x80,
// 0x30}, since 0xB0 + 0x80 = 0x130.
Bytes request(Bytes body)
{
    const auto sum = std::accumulate(body.begin(), body.end(), 0u);
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size() + 2));
    body.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return body;
}

Bytes answer(LoggerCore& core, const Bytes& body)
{
    const auto blocks = core.handle(request(body)).blocks;
    // Only the first reply block matters to these tests; no reply at all gives an empty answer.
    return blocks.empty() ? Bytes{} : blocks.front();
}

// Settings, including an empty one, survive a round trip through the state text. A one-digit
// value, non-hex digits, an empty name and a name with a space are each refused.
TEST(KeptSettingsText, RoundTripAndRefusals)
{
    LoggerState state;
    state.settings["card_options"] = {1, 230, 100, 1};
    state.settings["empty"] = {};
    const auto parsed = parseLoggerState(formatLoggerState(state), LoggerState{});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->settings, state.settings);

    std::string error;
    for (const char* bad : {"setting.x=0", "setting.x=zz", "setting.=00", "setting.a b=00"}) {
        EXPECT_FALSE(parseLoggerState(std::string(bad) + "\n", LoggerState{}, &error)) << bad;
    }
    LoggerCore core;
    EXPECT_THROW(core.setSetting("a=b", Bytes{1}), std::invalid_argument) << "would plant a key of its own";
}

class KeptSettings : public ::testing::Test {
protected:
    // The directory name includes the process id, and each test gets a fresh state file in it that
    // TearDown removes.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corax-kept-" + std::to_string(::getpid()));
    LoggerOptions options;
    void SetUp() override
    {
        std::filesystem::create_directories(dir);
        options.stateFile = dir / "logger.state";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(KeptSettings, CardOptionsAndGprsSettingsSurviveARestart)
{
    Bytes gprs(120, 0);
    gprs[7] = '"';
    {
        LoggerCore core("CX", options);
        ServiceState services;
        registerServiceHandlers(core, services);
        answer(core, {0xB0, 0x87, 1, 1, 230, 100, 1});
        answer(core, {0xB0, 0x86, 4, 4});
        Bytes settings{0xB0, 0x96};
        settings.insert(settings.end(), gprs.begin(), gprs.end());
        // Byte 2 of the answer, after the length and command bytes, is 1 when the record is
        // accepted.
        EXPECT_EQ(answer(core, settings)[2], 1);
        // A refused record is not kept.
        services.with([](ServiceData& d) { d.refuseGprsSettings = true; });
        // Changes the refused record, so the check after the restart shows the earlier accepted
        // gprs was kept, not this one.
        settings[10] = 'x';
        EXPECT_EQ(answer(core, settings)[2], 0);
    }
    LoggerCore core("CX", options);
    ServiceState services;
    registerServiceHandlers(core, services);
    // The answer carries the stored options back. Its length is 5 + 2 = 7, and its sum byte is
    // 0xB0 + 1 + 230 + 100 + 1 = 0x1FC, so 0xFC.
    EXPECT_EQ(answer(core, {0xB0, 0x87, 0, 0, 0, 0, 0}), (Bytes{0x07, 0xB0, 1, 230, 100, 1, 0xFC}));
    const auto data = services.snapshot();
    EXPECT_EQ(data.gprsLocation, 4);
    EXPECT_EQ(data.gprsSettings, gprs);

    // Clearing the configuration forgets the GPRS settings, also after a restart.
    answer(core, {0xB0, 0x80});
    LoggerCore again("CX", options);
    ServiceState fresh;
    registerServiceHandlers(again, fresh);
    EXPECT_TRUE(fresh.snapshot().gprsSettings.empty());
}

}  // namespace
}  // namespace corax::sim
