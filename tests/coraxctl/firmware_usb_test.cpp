// coraxctl firmware flash over USB as a user runs it: coraxctl (copied into
// a program folder of its own, with the HEX programs and mastp.ini beside it)
// starts under the test's umockdev testbed and reaches an EZ-USB logger
// emulated at the usbdevfs interface, whose controller answers the
// reprogramming job like the unlock program and every other message like
// the logger.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "common/hex_text.hpp"
#include "common/shell_run.hpp"
#include "sim_reprogram.hpp"
#include "usbfs_logger.hpp"

namespace {

namespace fs = std::filesystem;
using corax::sim::Bytes;

using CtlRun = corax::testing::ShellRun;

Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

void putLittle32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class FirmwareFlashUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("coraxctl-usb-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "HEX");
        fs::create_directories(folder_ / "Firmware");
        // A portable program folder: settings, firmware and HEX beside the program.
        fs::copy_file(CORAX_BINARY_DIR "/coraxctl/coraxctl", folder_ / "coraxctl");
        write("mastp.ini", "[Settings]\nCommunication=USB\n");
        write("HEX/unlock1.hex", corax::testing::hexProgram("CORAX-UNLOCK 1"));
        write("HEX/unlock2.hex", corax::testing::hexProgram("CORAX-UNLOCK"));
        write("HEX/bootloader.hex", corax::testing::hexProgram("CORAX-BOOTLOADER"));
        write("HEX/Communication.hex", corax::testing::hexProgram("communication"));

        // A KA3 file (run model code 131) with both sections.
        main_ = pattern(3000, 0x11);
        secondary_ = pattern(120, 0x55);
        Bytes file;
        putLittle32(file, 7);
        file.push_back(3);
        putLittle32(file, static_cast<std::uint32_t>(main_.size()));
        putLittle32(file, static_cast<std::uint32_t>(secondary_.size()));
        file.insert(file.end(), main_.begin(), main_.end());
        file.insert(file.end(), secondary_.begin(), secondary_.end());
        Bytes trailer(70, 0);
        const std::string version = "L1400 usb";
        std::copy(version.begin(), version.end(), trailer.begin());
        file.insert(file.end(), trailer.begin(), trailer.end());
        write("Firmware/KA3_L1400.frm", std::string(file.begin(), file.end()));
        afterMain_.assign(file.begin() + static_cast<std::ptrdiff_t>(13 + main_.size()), file.end());
    }

    void TearDown() override
    {
        if (logger_)
            logger_->setResponder(nullptr);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void write(const std::string& relative, const std::string& text) const
    {
        std::ofstream(folder_ / relative, std::ios::binary) << text;
    }

    // The logger: the reprogramming job's messages go to `target`, whatever
    // it does not take to the logger's message layer.
    void plug(const corax::sim::ReprogramScript& script)
    {
        if (logger_) {
            logger_->pullOut();
            bus_.unplug(sysfsPath_);
        }
        target_ = std::make_shared<corax::sim::SimReprogramTarget>(script);
        logger_ = std::make_shared<usbfs::EmulatedDevice>(usbfs::loggerLayout(), core_);
        logger_->setResponder([target = target_, core = core_](std::span<const std::uint8_t> message) {
            auto blocks = target->handle(message);
            return blocks.empty() ? core->handle(message).blocks : blocks;
        });
        sysfsPath_ = bus_.plug(logger_);
    }

    // coraxctl in its folder; `input` (through a terminal when not empty)
    // answers its questions.
    CtlRun coraxctl(const std::string& arguments, const std::string& input = {}) const
    {
        std::string command = "cd '" + folder_.string() + "' && ";
        if (input.empty())
            command += "./coraxctl " + arguments + " </dev/null 2>&1";
        else
            command += "printf '" + input + "' | script -qec './coraxctl " + arguments + "' /dev/null 2>&1";
        return corax::testing::runShell(command);
    }

    corax::sim::ReprogramRecord record() const
    {
        logger_->setResponder(nullptr);  // no more messages reach the target
        return target_->record();
    }

    static corax::sim::ReprogramScript oneBootSector(std::uint8_t hardwareType)
    {
        corax::sim::ReprogramScript script;
        script.hardwareType = hardwareType;
        for (auto& sector : script.sectors)
            sector.send = false;
        script.sectors[1] = {0, true};
        return script;
    }

    fs::path folder_;
    Bytes main_;
    Bytes secondary_;
    Bytes afterMain_;  // the file from the secondary image to its end
    std::shared_ptr<corax::sim::LoggerCore> core_ = std::make_shared<corax::sim::LoggerCore>("USBFS");
    std::shared_ptr<corax::sim::SimReprogramTarget> target_;
    std::shared_ptr<usbfs::EmulatedDevice> logger_;
    std::string sysfsPath_;
    usbfs::Bus bus_;
};

TEST_F(FirmwareFlashUsb, WrittenAndConfirmed)
{
    plug(oneBootSector(0x83));
    const CtlRun run = coraxctl("--json firmware flash --yes Firmware/KA3_L1400.frm");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto json = nlohmann::json::parse(run.out.substr(run.out.rfind("\n{") + 1));
    EXPECT_TRUE(json["flashed"].get<bool>());
    const auto texts = json["texts"].dump();
    EXPECT_NE(texts.find("Reprogramming finished successfully"), std::string::npos) << texts;

    const auto r = record();
    // The secondary section runs on to the end of the file.
    Bytes sentSecondary = afterMain_;
    sentSecondary[0] = 0x33;
    sentSecondary[7] = 5;
    EXPECT_EQ(r.secondaryImage, sentSecondary);
    ASSERT_EQ(r.mainImage.size(), 32U * 256);
    EXPECT_TRUE(std::equal(main_.begin(), main_.end(), r.mainImage.begin()));
    EXPECT_TRUE(r.mainFinished);
    EXPECT_EQ(r.cancels, 0);
}

TEST_F(FirmwareFlashUsb, FailureAndRefusalExitCodes)
{
    // The job's failure (a wrong main sum) gives 3 with its text.
    auto script = oneBootSector(0x83);
    script.wrongMainSum = true;
    plug(script);
    const CtlRun failed = coraxctl("firmware flash --yes Firmware/KA3_L1400.frm");
    EXPECT_EQ(failed.exitCode, 3) << failed.out;
    EXPECT_NE(failed.out.find("because of wrong CRC"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("written and confirmed"), std::string::npos) << failed.out;

    // Not confirmed without a terminal and --yes: 6, no job.
    const auto before = record().firmwareStarts;
    plug(oneBootSector(0x83));
    const CtlRun unconfirmed = coraxctl("firmware flash Firmware/KA3_L1400.frm");
    EXPECT_EQ(unconfirmed.exitCode, 6) << unconfirmed.out;
    EXPECT_EQ(record().firmwareStarts, 0);
    EXPECT_EQ(before, 1);
}

TEST_F(FirmwareFlashUsb, CompatibilityQuestionOnTheTerminal)
{
    // A KA3 file on an ARM 2 logger: the job asks; "n" writes nothing.
    plug(oneBootSector(0x81));
    const CtlRun declined = coraxctl("firmware flash Firmware/KA3_L1400.frm", "y\\nn\\n");
    EXPECT_EQ(declined.exitCode, 6) << declined.out;
    EXPECT_NE(declined.out.find("NOT compatible"), std::string::npos) << declined.out;
    EXPECT_EQ(record().firmwareStarts, 0);

    // --yes confirms the ordinary question only: this one is answered
    // Cancel and nothing is written.
    plug(oneBootSector(0x81));
    const CtlRun unanswered = coraxctl("firmware flash --yes Firmware/KA3_L1400.frm");
    EXPECT_EQ(unanswered.exitCode, 6) << unanswered.out;
    EXPECT_NE(unanswered.out.find("nothing was written"), std::string::npos) << unanswered.out;
    EXPECT_NE(unanswered.out.find("--ignore-model"), std::string::npos) << unanswered.out;
    EXPECT_EQ(record().firmwareStarts, 0);

    // --ignore-model answers it OK, and says so.
    plug(oneBootSector(0x81));
    const CtlRun accepted = coraxctl("firmware flash --yes --ignore-model Firmware/KA3_L1400.frm");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
    EXPECT_NE(accepted.out.find("--ignore-model: going ahead"), std::string::npos) << accepted.out;
    EXPECT_TRUE(record().mainFinished);
}

// An ARM 4 logger whose main processor takes no firmware over USB and a file
// with a main section only: nothing is written, and coraxctl says so.
TEST_F(FirmwareFlashUsb, NothingWrittenIsNoSuccess)
{
    Bytes file;
    putLittle32(file, 8);
    file.push_back(1);
    putLittle32(file, static_cast<std::uint32_t>(main_.size()));
    file.insert(file.end(), main_.begin(), main_.end());
    Bytes trailer(70, 0);
    trailer[0] = 'L';
    file.insert(file.end(), trailer.begin(), trailer.end());
    write("Firmware/KA4_main.frm", std::string(file.begin(), file.end()));
    auto script = oneBootSector(0x83);
    script.manufacturingFlag = 0;
    plug(script);
    const CtlRun run = coraxctl("firmware flash --yes Firmware/KA4_main.frm");
    EXPECT_EQ(run.exitCode, 3) << run.out;
    EXPECT_NE(run.out.find("Nothing was written to the logger."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("written and confirmed"), std::string::npos) << run.out;
    const auto r = record();
    EXPECT_EQ(r.firmwareStarts, 0);
    EXPECT_TRUE(r.selects.empty());
}

}  // namespace
