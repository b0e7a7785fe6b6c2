// The library's exports over an in-process transport set, with the settings
// file in a temporary folder and time that skips pauses.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core_transports.hpp"
#include "devhub.h"
#include "engine/device.hpp"
#include "engine/host_procs.hpp"
#include "host_capture.hpp"
#include "common/test_folder.hpp"

namespace corax::devhub::testing {

// Each test gets a fresh core named "CORAX-T", transports that answer through it and a skipping
// clock, so no state carries over between tests.
class DeviceFixture : public ::testing::Test {
protected:
    sim::LoggerCore core{"CORAX-T"};
    std::shared_ptr<CoreTransports> transports = std::make_shared<CoreTransports>(core);
    std::shared_ptr<SkippingClock> clock = std::make_shared<SkippingClock>();
    std::filesystem::path dir;

    // The clock goes to the transports before they are installed, so silent reads already pass
    // their wait on the clock; the settings path points into the per-test folder before any export
    // can read mastp.ini.
    void SetUp() override
    {
        transports->useClock(clock);
        HostCapture::reset();
        dir = corax::testing::testFolderPath("devhub-device");
        std::filesystem::create_directories(dir);
        setSettingsPathForTesting(dir / "mastp.ini");
        setClockForTesting(clock);
        useTransports(transports);
    }

    void TearDown() override
    {
        // The device is closed first, while transports and clock are still installed; then the
        // procedures and message box are cleared and the test hooks reset, so the next test starts
        // with nothing registered; errors removing the folder are ignored.
        HXUCloseDevice();
        SetVantorMessageBoxProcedure(nullptr);
        SetVantorEditMessageBoxProcedure(nullptr);
        hostProcs().setMessageBox(nullptr);
        setTransportsForTesting(nullptr);
        setClockForTesting(nullptr);
        setSettingsPathForTesting(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Virtual so a derived fixture can install other transports; by default it installs the ones
    // it is given.
    virtual void useTransports(std::shared_ptr<Transports> chosen) { setTransportsForTesting(std::move(chosen)); }

    void writeSettings(const std::string& text) const { std::ofstream(dir / "mastp.ini") << text; }
    std::string readSettings() const
    {
        std::ifstream in(dir / "mastp.ini");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Opens with the procedures registered, as a host does.
    bool open()
    {
        // OpenDevice's result is taken before the procedures are registered, as a host does, and
        // any nonzero result counts as opened.
        const bool opened = OpenDevice() != 0;
        SetVantorMessageBoxProcedure(&HostCapture::show);
        SetVantorEditMessageBoxProcedure(&HostCapture::update);
        SetVantorKeepAlive(&HostCapture::keepAlive);
        return opened;
    }

    static TFormSerialCommunication& engine() { return *currentEngine(); }

    // Stays 0 when SendCheckInterface writes nothing through the pointer.
    static std::uint8_t interfaceCode()
    {
        std::uint8_t code = 0;
        SendCheckInterface(&code);
        return code;
    }
};

}  // namespace corax::devhub::testing
