// coraxctl doctor as a user runs it, against EZ-USB devices emulated at the
// usbdevfs interface: coraxctl is started under the same umockdev testbed
// (it inherits the preload and the testbed's folder).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/shell_run.hpp"
#include "usbfs_logger.hpp"

namespace {

using Run = corax::testing::ShellRun;

// stderr is merged into stdout, so run.out holds the JSON together with any error text.
Run doctor()
{
    const std::string command = CORAX_BINARY_DIR "/coraxctl/coraxctl --json doctor 2>&1";
    return corax::testing::runShell(command);
}

// All devices a test plugs share one LoggerCore named "USBFS", and bus_ keeps them plugged for the
// test's lifetime.
class Doctor : public ::testing::Test {
protected:
    std::shared_ptr<usbfs::EmulatedDevice> plug(usbfs::DeviceLayout layout)
    {
        auto device = std::make_shared<usbfs::EmulatedDevice>(std::move(layout), core_);
        bus_.plug(device);
        return device;
    }

    std::shared_ptr<corax::sim::LoggerCore> core_ = std::make_shared<corax::sim::LoggerCore>("USBFS");
    usbfs::Bus bus_;
};

TEST_F(Doctor, NoDevice)
{
    // The only device is not a logger layout, so doctor finds no logger: problem no-device, exit
    // code 2.
    plug(usbfs::otherLayout({0x0781, 0x5567}, 0x08, {0x81, 0x02}, 480));  // a memory stick is no logger
    const auto run = doctor();
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("\"problem\": \"no-device\""), std::string::npos) << run.out;
}

TEST_F(Doctor, LoggerOpens)
{
    auto logger = plug(usbfs::loggerLayout());
    const auto run = doctor();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\"problem\": \"none\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("logger: opens"), std::string::npos) << run.out;
    // Doctor claims the logger's interface exactly once while probing it.
    EXPECT_EQ(logger->claims(), 1);
}

TEST_F(Doctor, BareControllerOpens)
{
    plug(usbfs::bareControllerLayout());
    const auto run = doctor();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("04b4:8613  controller without firmware: opens"), std::string::npos) << run.out;
}

TEST_F(Doctor, ClaimedByAnotherProgram)
{
    auto logger = plug(usbfs::loggerLayout());
    // The emulated claim fails with EBUSY, which coraxctl reports as LIBUSB_ERROR_BUSY and the
    // busy problem, with exit code 2 as for no-device.
    logger->refuseClaims(EBUSY);
    const auto run = doctor();
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("\"problem\": \"busy\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("LIBUSB_ERROR_BUSY"), std::string::npos) << run.out;
}

}  // namespace
