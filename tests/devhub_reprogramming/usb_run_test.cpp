// The USB reprogramming run end to end: devhub's run and its loader over
// usbbridge's real job against the simulated FX2 controller running the
// unlock program. The job thread's reports reach the run only through its
// queue, which the test drains on its own thread as a window would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include "bridge.hpp"
#include "devhub_peer.hpp"
#include "firmware_builder.hpp"
#include "common/hex_text.hpp"
#include "reprogramming/engine_link.hpp"
#include "reprogramming/models.hpp"
#include "reprogramming/reprogramming_run.hpp"
#include "reprogramming/usb_loader.hpp"
#include "service_handlers.hpp"

namespace corax::devhub::testing {
namespace {

using namespace reprogramming;
using namespace std::chrono_literals;
using ui::MessageButton;

class UsbRun : public PeerFixture {
protected:
    std::unique_ptr<sim::ServiceState> services;
    TempFolder folder{"usbrun"};
    ui::ScriptedMessageBox box;
    sim::ReprogramScript script;
    bool realTime = false;
    usb::reprogram::JobTimings timings;

    sim::SimFx2::Options fx2Options() const override
    {
        sim::SimFx2::Options options;
        options.realTime = realTime;
        return options;
    }

    void addHandlers() override
    {
        services = std::make_unique<sim::ServiceState>(sim::ServiceState::Options{sim::LinkKind::Usb, nullptr});
        sim::registerServiceHandlers(*logger, *services);
    }

    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        writeText("HEX/unlock1.hex", corax::testing::hexProgram("CORAX-UNLOCK 1"));
        writeText("HEX/unlock2.hex", corax::testing::hexProgram("CORAX-UNLOCK"));
        writeText("HEX/bootloader.hex", corax::testing::hexProgram("CORAX-BOOTLOADER"));
        writeText("HEX/Communication.hex", corax::testing::hexProgram("communication"));
        usb::setProgramFolderForTesting(folder.path.string());
        for (auto* wait :
             {&timings.unlockWait, &timings.unlockRetryWait, &timings.unlockExtraWait, &timings.ackReadGap,
              &timings.selectGap, &timings.selectReadGap, &timings.sumPause, &timings.cancelPause,
              &timings.bootLoaderWait, &timings.restoreBootLoaderWait, &timings.restoreCommunicationWait}) {
            *wait = 0ms;
        }
        for (auto* wait :
             {&timings.ackReadWait, &timings.selectReadWait, &timings.sumReadWait, &timings.manufacturingReadWait}) {
            *wait = 10ms;
        }
        usb::Bridge::instance().setJobTimings(timings);
    }

    void TearDown() override
    {
        StopReprogramming();
        usb::Bridge::instance().joinJob();
        setQuestionHandler(nullptr);
        usb::Bridge::instance().setJobTimings({});
        usb::setProgramFolderForTesting("");
        PeerFixture::TearDown();
    }

    void writeText(const std::string& relative, const std::string& text) const
    {
        std::filesystem::create_directories((folder.path / relative).parent_path());
        writeFile(folder.path / relative, Bytes(text.begin(), text.end()));
    }

    // A KA3 file: run model code 131, both sections.
    Selection file(std::size_t mainSize, std::size_t secondarySize)
    {
        FirmwareSpec spec;
        spec.flags = 3;
        spec.main = pattern(mainSize, 0x21);
        spec.secondary = pattern(secondarySize, 0x42);
        main = spec.main;
        secondary = spec.secondary;
        fileBytes = buildFirmware(spec);
        writeFile(folder.path / "KA3_usb.frm", fileBytes);
        return {folder.path / "KA3_usb.frm", 3, pageModelCode("KA3_usb.frm").value_or(0)};
    }

    // Drains the run's queue on this thread until the job's status came (or
    // a bounded wait ran out).
    static void drainUntilStatus(ReprogrammingRun& run)
    {
        for (int i = 0; i < 6000 && !run.view().statusCode; ++i) {
            std::this_thread::sleep_for(5ms);
            run.drain();
        }
    }

    // Only sector 1 is sent (one BOOT sector of 32 blocks).
    void oneBootSector()
    {
        for (auto& sector : script.sectors) {
            sector.send = false;
        }
        script.sectors[1] = {0, true};
    }

    Bytes main;
    Bytes secondary;
    Bytes fileBytes;
};

INSTANTIATE_TEST_SUITE_P(Peers, UsbRun, ::testing::Values(Peer::Usb), peerName);

TEST_P(UsbRun, FileReachesTheLoggerAndTheEndStepFollowsSuccess)
{
    script.hardwareType = 0x83;
    oneBootSector();
    fx2->setReprogramScript(script);
    const Selection selection = file(5000, 150);
    box.answer(MessageButton::Yes);  // the confirmation

    EngineFirmwareLink link(engine());
    BridgeUsbLoader loader;
    ReprogrammingRun run(link, box, &loader, folder.path / "reprogramming.log");
    std::vector<RunView> views;
    run.setOnChanged([&] { views.push_back(run.view()); });
    run.reprogram(selection);
    ASSERT_TRUE(run.running());
    EXPECT_FALSE(run.view().pageControlEnabled);
    drainUntilStatus(run);

    ASSERT_EQ(run.view().statusCode, 1);
    EXPECT_EQ(run.view().modelCode, 131);
    EXPECT_TRUE(run.running());  // restarting until the end step
    EXPECT_TRUE(run.view().cypressInitShown);
    // Progress came through the queue: the unlock text, both sections.
    const auto shownProcessor = [&](std::string_view text) {
        return std::any_of(views.begin(), views.end(), [&](const RunView& v) { return v.processor == text; });
    };
    EXPECT_TRUE(shownProcessor(text::kUnlocking));
    EXPECT_TRUE(shownProcessor(text::kSecondaryProcessor));
    EXPECT_TRUE(shownProcessor(text::kMainProcessor));
    EXPECT_TRUE(std::any_of(views.begin(), views.end(), [](const RunView& v) { return v.mainProgress > 0; }));

    // The logger's memory holds the file's sections (the secondary one runs
    // on to the end of the file).
    const auto record = fx2->reprogramRecord();
    Bytes sentSecondary(fileBytes.begin() + static_cast<std::ptrdiff_t>(13 + main.size()), fileBytes.end());
    sentSecondary[0] = 0x33;
    sentSecondary[7] = 5;
    EXPECT_EQ(record.secondaryImage, sentSecondary);
    ASSERT_EQ(record.mainImage.size(), 32U * 256);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), record.mainImage.begin()));
    EXPECT_TRUE(record.mainFinished);

    // 5000 ms later on the engine's clock: the end step, once.
    clock->sleep(5000ms);
    run.drain();
    EXPECT_EQ(run.view().result, RunResult::Succeeded);
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(run.view().formCloseRequested);
    const auto texts = HostCapture::shownTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("Reprogramming finished successfully"); }));
    ASSERT_FALSE(box.shown().empty());
    EXPECT_EQ(box.shown().back().text, text::kPowerCycle);
}

TEST_P(UsbRun, CompatibilityQuestionGoesToTheHandler)
{
    struct Row {
        bool ok;
        std::int32_t status;
    };
    for (const Row row : {Row{false, 5}, Row{true, 1}}) {
        SCOPED_TRACE(row.ok);
        script.hardwareType = 0x81;  // a KA3 file is for 0x83
        oneBootSector();
        fx2->setReprogramScript(script);
        fx2->clearRecords();
        const Selection selection = file(300, 80);
        box.clear();
        box.answer(MessageButton::Yes);
        std::vector<std::string> asked;
        std::thread::id askedOn;
        setQuestionHandler([&](std::string_view text, std::string_view caption) {
            asked.push_back(std::string(caption) + "|" + std::string(text));
            askedOn = std::this_thread::get_id();
            return row.ok;
        });

        EngineFirmwareLink link(engine());
        BridgeUsbLoader loader;
        ReprogrammingRun run(link, box, &loader, folder.path / "reprogramming.log");
        run.reprogram(selection);
        drainUntilStatus(run);
        usb::Bridge::instance().joinJob();

        EXPECT_EQ(run.view().statusCode, row.status);
        ASSERT_EQ(asked.size(), 1U);
        EXPECT_EQ(asked[0], "Hardware control|Selected firmware file is NOT compatible with the connected device.\r\n"
                            "Reprogramming could DAMAGE your module!");
        EXPECT_NE(askedOn, std::this_thread::get_id());  // usbbridge's job thread asks
        const auto record = fx2->reprogramRecord();
        if (row.ok) {
            EXPECT_TRUE(record.mainFinished);
        } else {
            EXPECT_EQ(record.firmwareStarts, 0);  // nothing written
            EXPECT_TRUE(record.selects.empty());
            EXPECT_EQ(run.view().result, RunResult::Failed);
            ASSERT_EQ(box.shown().size(), 2U);
            EXPECT_EQ(box.shown()[1].text, statusCodeMessage(5)->text);
        }
        setQuestionHandler(nullptr);
    }
}

TEST_P(UsbRun, FailureCodesOfTheJobReachTheRunsTexts)
{
    struct Row {
        const char* what;
        void (*set)(sim::ReprogramScript&);
        std::int32_t status;
    };
    const Row rows[] = {
        {"main sum", [](sim::ReprogramScript& s) { s.wrongMainSum = true; }, 11},
        {"secondary kind", [](sim::ReprogramScript& s) { s.secondaryKind = 0xFF; }, 7},
        {"settings state", [](sim::ReprogramScript& s) { s.settingsState = 3; }, 12},
        {"failed block", [](sim::ReprogramScript& s) { s.failSector = 1; }, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        script = {};
        script.hardwareType = 0x83;
        oneBootSector();
        row.set(script);
        fx2->setReprogramScript(script);
        const Selection selection = file(1000, 80);
        box.clear();
        box.answer(MessageButton::Yes);

        EngineFirmwareLink link(engine());
        BridgeUsbLoader loader;
        ReprogrammingRun run(link, box, &loader, folder.path / "reprogramming.log");
        run.reprogram(selection);
        drainUntilStatus(run);
        usb::Bridge::instance().joinJob();

        EXPECT_EQ(run.view().statusCode, row.status);
        EXPECT_EQ(run.view().result, RunResult::Failed);
        EXPECT_FALSE(run.running());
        EXPECT_TRUE(run.view().pageControlEnabled);
        ASSERT_EQ(box.shown().size(), 2U);
        EXPECT_EQ(box.shown()[1].caption, text::kErrorCaption);
        EXPECT_EQ(box.shown()[1].text, statusCodeMessage(row.status)->text);
        // No success afterwards, whatever time passes.
        clock->sleep(10000ms);
        run.drain();
        EXPECT_EQ(run.view().result, RunResult::Failed);
        EXPECT_EQ(box.shown().size(), 2U);
    }
}

// A second run (a new window) while the first run's job has not ended: it
// is refused with its own text, loads nothing, and never hears the first
// job's status; once that job has ended it runs.
TEST_P(UsbRun, NewRunWhileAnEarlierJobEndsIsRefusedAndHearsNothingOfIt)
{
    script.hardwareType = 0x81;  // a KA3 file is for 0x83: the job asks and waits
    oneBootSector();
    fx2->setReprogramScript(script);
    const Selection selection = file(300, 80);
    std::mutex gate;
    std::unique_lock hold(gate);
    std::atomic<bool> asked = false;
    setQuestionHandler([&](std::string_view, std::string_view) {
        asked = true;
        std::lock_guard wait(gate);
        return false;  // nothing written
    });
    EngineFirmwareLink link(engine());
    auto firstLoader = std::make_unique<BridgeUsbLoader>();
    auto first = std::make_unique<ReprogrammingRun>(link, box, firstLoader.get(), folder.path / "reprogramming.log");
    box.answer(MessageButton::Yes);
    first->reprogram(selection);
    for (int i = 0; i < 2000 && !asked; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(asked);
    // The first window goes (its run stops the job); the job still waits.
    box.answer(MessageButton::Yes);
    EXPECT_TRUE(first->closeQuery());
    first.reset();
    firstLoader.reset();

    BridgeUsbLoader loader;
    ReprogrammingRun second(link, box, &loader, folder.path / "reprogramming.log");
    const auto boxes = box.shown().size();
    second.reprogram(selection);
    EXPECT_FALSE(second.running());
    ASSERT_EQ(box.shown().size(), boxes + 1);
    EXPECT_EQ(box.shown().back().text, text::kPreviousJob);

    hold.unlock();  // the job ends (status 5 for the first run, which is gone)
    for (int i = 0; i < 2000 && loader.busy(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(loader.busy());
    usb::Bridge::instance().joinJob();
    second.drain();
    EXPECT_FALSE(second.view().statusCode);
    EXPECT_EQ(fx2->reprogramRecord().firmwareStarts, 0);

    // Now it starts, and hears its own job only.
    setQuestionHandler([](std::string_view, std::string_view) { return true; });
    box.answer(MessageButton::Yes);
    second.reprogram(selection);
    ASSERT_TRUE(second.running());
    drainUntilStatus(second);
    EXPECT_EQ(second.view().statusCode, 1);
}

// A logger that stops answering in the main section: the job waits (10 s per
// read) until Escape, answered Yes, stops it through StopReprogramming.
class UsbRunRealTime : public UsbRun {
protected:
    void SetUp() override
    {
        realTime = true;
        UsbRun::SetUp();
        timings.ackReadWait = 10000ms;
        usb::Bridge::instance().setJobTimings(timings);
    }
};

INSTANTIATE_TEST_SUITE_P(Peers, UsbRunRealTime, ::testing::Values(Peer::Usb), peerName);

TEST_P(UsbRunRealTime, EscapeStopsTheJob)
{
    script.hardwareType = 0x83;
    script.silentAfterBlocks = 5;
    fx2->setReprogramScript(script);
    const Selection selection = file(40000, 80);
    box.answer(MessageButton::Yes);  // the confirmation

    EngineFirmwareLink link(engine());
    BridgeUsbLoader loader;
    ReprogrammingRun run(link, box, &loader, folder.path / "reprogramming.log");
    run.reprogram(selection);
    for (int i = 0; i < 2000 && fx2->reprogramRecord().mainBlockSizes.size() < 5; ++i) {
        std::this_thread::sleep_for(5ms);
        run.drain();
    }
    ASSERT_GE(fx2->reprogramRecord().mainBlockSizes.size(), 5U);
    run.drain();
    EXPECT_EQ(run.view().processor, text::kMainProcessor);
    EXPECT_FALSE(run.view().statusCode);  // the job waits for the silent logger

    // While the job runs, a link check leaves the device alone.
    EXPECT_TRUE(engine().ReprogrammingActive);
    std::uint8_t code = 0;
    EXPECT_TRUE(SendCheckInterface(&code));

    box.answer(MessageButton::Yes);  // the stop question
    run.escape();
    EXPECT_FALSE(run.running());
    EXPECT_EQ(run.view().result, RunResult::Stopped);
    EXPECT_TRUE(engine().ReprogrammingActive);  // until the job has ended
    EXPECT_FALSE(run.settled());
    drainUntilStatus(run);
    usb::Bridge::instance().joinJob();

    EXPECT_EQ(run.view().statusCode, 10);
    EXPECT_TRUE(run.settled());
    EXPECT_FALSE(engine().ReprogrammingActive);
    // The job's last status was applied: the page is back, the failure shown.
    EXPECT_TRUE(run.view().selectionView);
    EXPECT_TRUE(run.view().pageControlEnabled);
    EXPECT_FALSE(run.view().busyCursor);
    EXPECT_EQ(box.shown().back().text, statusCodeMessage(10)->text);
    // The cancel request went out (the silent logger does not answer it).
    const auto messages = fx2->reprogramRecord().messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), sim::Bytes{0x04, 0x8C, 0x00, 0x00}), 1);
    EXPECT_FALSE(fx2->reprogramRecord().mainFinished);
    EXPECT_TRUE(contains(HostCapture::shownTexts(), std::string(text::kStopped)));
}

}  // namespace
}  // namespace corax::devhub::testing
