// The run controller over a scripted link and USB loader: the loader's
// status codes and progress kinds as the page shows them, the end step on
// the clock, stopping, reports from another thread, and the network sum
// wrapping at 2^32.
#include <gtest/gtest.h>

#include <thread>

#include "fake_link.hpp"
#include "firmware_builder.hpp"
#include "reprogramming/firmware_file.hpp"
#include "reprogramming/reprogramming_run.hpp"

namespace corax::devhub::testing {
namespace {

using namespace reprogramming;
using namespace std::chrono_literals;
using ui::MessageButton;
using ui::MessageIcon;

class FakeLoader final : public UsbLoader {
public:
    // Status callback captured by registerCallbacks; tests call it directly, on their own thread
    // or on a spawned one, to play the loader's job reporting a status code.
    StatusFn status;
    // Progress callback captured by registerCallbacks; tests call it with a count and a kind, such
    // as kind 2 for the secondary section and kind 1 for the main one.
    ProgressFn progress;
    std::vector<std::string> calls;
    std::filesystem::path firmware;
    std::uint8_t flags = 0;
    std::uint8_t model = 0;

    void registerCallbacks(StatusFn s, ProgressFn p) override
    {
        status = std::move(s);
        progress = std::move(p);
        calls.push_back("register");
    }
    bool busyJob = false;  // a job of an earlier run has not ended
    // Records the file, flags and model code it was handed; the path of the second argument is
    // ignored. It returns false only while `busyJob` is set.
    bool load(const std::filesystem::path& f, const std::filesystem::path&, std::uint8_t fl, std::uint8_t m) override
    {
        firmware = f;
        flags = fl;
        model = m;
        calls.push_back("load");
        return !busyJob;
    }
    void stop() override { calls.push_back("stop"); }
    // With `busyJob` set, EarlierJobStillEndingRefusesANewRun expects neither "register" nor
    // "load" in `calls`, so the run must ask busy() before it touches the loader at all.
    bool busy() const override { return busyJob; }
};

class UsbRun : public ::testing::Test {
protected:
    FakeLink link;
    FakeLoader loader;
    ui::ScriptedMessageBox box;
    // Declared after link, loader and box, so those members are constructed before the run that
    // refers to them and destroyed after it.
    ReprogrammingRun run{link, box, &loader, "/tmp/reprogramming.log"};

    // Starts a run on the given file with flags 3 and page code 130, and checks that the loader
    // was registered, then loaded, and that the model code 131 was reported. ASSERT failures
    // return only from this helper, so callers keep going after one.
    void start(const std::string& name = "KA4_L1300.frm")
    {
        std::uint8_t reported = 0;
        run.setOnModelCode([&](std::uint8_t code) { reported = code; });
        run.reprogram({"Firmware/" + name, 3, 130});
        ASSERT_EQ(loader.calls, (std::vector<std::string>{"register", "load"}));
        ASSERT_TRUE(run.running());
        EXPECT_EQ(reported, 131);
    }
};

TEST_F(UsbRun, StartHandsTheJobToTheLoader)
{
    start();
    EXPECT_EQ(loader.firmware, "Firmware/KA4_L1300.frm");
    EXPECT_EQ(loader.flags, 3);
    EXPECT_EQ(loader.model, 131);
    // While the job runs, page control and OK are disabled and only the progress view is up.
    EXPECT_FALSE(run.view().pageControlEnabled);
    EXPECT_TRUE(run.view().progressView);
    EXPECT_FALSE(run.view().selectionView);
    EXPECT_FALSE(run.view().okEnabled);
    // USB: no hardware-type request, no network transfer.
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "94 00"), 0);
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "exchange"), 0);
}

TEST_F(UsbRun, FailureCodesRestoreThePageWithTheirMessage)
{
    struct Row {
        std::int32_t code;
        MessageIcon icon;
        std::string_view start;
    };
    const Row rows[] = {
        {2, MessageIcon::Question, "The requested file does not exist or is locked ."},
        {3, MessageIcon::Question, "Requested reprogramming file is not correct firmware file ."},
        {4, MessageIcon::Question, "Unlocking procedure failed !"},
        {7, MessageIcon::Question, "Selected firmware and connected module are not compatible."},
        {5, MessageIcon::Warning,
         "Reporgramming procedure is not finished successfully.\n\rPlease, unplug USB cable "
         "and power cycle the device for about 5 seconds !"},
        {10, MessageIcon::Warning,
         "Reporgramming procedure is not finished successfully.\n\rPlease, unplug USB cable "
         "and power cycle the device for about 5 seconds "},
        {11, MessageIcon::Warning, "Reporgramming procedure is not finished successfully, because of wrong CRC."},
        {12, MessageIcon::Warning, "Reporgramming procedure cannot continue.\n\rHardware Settings are corrupted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Cleared for each row so the exact call list checked in start() and the box count of two
        // hold per row.
        loader.calls.clear();
        box.clear();
        start();
        loader.status(row.code);
        // The status callback only queues the code; drain() is what applies it on the owner's
        // thread.
        EXPECT_TRUE(run.running());  // nothing changes before the owner drains
        run.drain();
        EXPECT_FALSE(run.running());
        EXPECT_EQ(run.view().result, RunResult::Failed);
        EXPECT_TRUE(run.view().selectionView);
        EXPECT_TRUE(run.view().pageControlEnabled);
        EXPECT_FALSE(run.view().mainBarShown);
        EXPECT_FALSE(run.view().cypressInitShown);
        ASSERT_EQ(box.shown().size(), 2U);  // the confirmation, the failure
        EXPECT_EQ(box.shown()[1].caption, "Corax Reprogramming error");
        EXPECT_EQ(box.shown()[1].icon, row.icon);
        // Only the first `row.start.size()` characters are compared, so a row gives just the
        // opening of the message.
        EXPECT_EQ(box.shown()[1].text.substr(0, row.start.size()), row.start);
        // No end step follows a failure, however long the page stays.
        link.time.advance(10s);
        run.drain();
        EXPECT_EQ(run.view().result, RunResult::Failed);
    }
}

TEST_F(UsbRun, SuccessRestartsThenEndStepAfterFiveSeconds)
{
    start();
    // The version the fake link will return; the end step puts it into the success report.
    link.version = "CORAX_L1300";
    // Status 1 is the success code: the run keeps running and shows the restart view instead of
    // ending.
    loader.status(1);
    run.drain();
    EXPECT_TRUE(run.running());
    EXPECT_TRUE(run.view().cypressInitShown);
    EXPECT_TRUE(run.view().blinking);
    EXPECT_FALSE(run.view().processorShown);
    EXPECT_FALSE(run.view().percentShown);
    EXPECT_EQ(run.view().mainProgress, 0);
    // 100 ms after the code the main bar is full.
    link.time.advance(100ms);
    run.drain();
    EXPECT_EQ(run.view().mainProgress, 100);
    // Colour is sampled here and compared after 400 ms more, 500 ms after the code, to see the
    // blink toggle.
    const bool colour = run.view().cypressInitYellow;
    link.time.advance(400ms);
    run.drain();
    EXPECT_NE(run.view().cypressInitYellow, colour);
    link.time.advance(4400ms);  // 4900 ms after the code
    run.drain();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.view().result, RunResult::Running);
    // This brings the total to 5000 ms after the code, the moment the end step runs: the result
    // turns Succeeded, the form asks to close, one "D8 02" goes over the link and the power-cycle
    // warning is shown.
    link.time.advance(100ms);
    run.drain();
    EXPECT_FALSE(run.running());
    EXPECT_EQ(run.view().result, RunResult::Succeeded);
    EXPECT_TRUE(run.view().formCloseRequested);
    EXPECT_FALSE(run.view().blinking);
    EXPECT_EQ(link.reports, (std::vector<std::string>{"Reprogramming finished successfully CORAX_L1300"}));
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "D8 02"), 1);
    ASSERT_EQ(box.shown().size(), 2U);
    EXPECT_EQ(box.shown()[1].text, text::kPowerCycle);
    EXPECT_EQ(box.shown()[1].icon, MessageIcon::Warning);
    // Once only.
    link.time.advance(10s);
    run.drain();
    EXPECT_EQ(box.shown().size(), 2U);
}

TEST_F(UsbRun, EndStepWithoutAUsableVersion)
{
    // Two cases with no usable version: "U-BOOT" as the read text, and a failed read (no value).
    // Both give the short success text ending in ". " and send no "D8 02".
    for (const std::optional<std::string>& version :
         {std::optional<std::string>("U-BOOT"), std::optional<std::string>()}) {
        loader.calls.clear();
        link.reports.clear();
        link.calls.clear();
        link.version = version;
        start();
        loader.status(1);
        run.drain();
        // A single 5 s step is enough to reach the end step.
        link.time.advance(5s);
        run.drain();
        EXPECT_EQ(run.view().result, RunResult::Succeeded);
        EXPECT_EQ(link.reports, (std::vector<std::string>{"Reprogramming finished successfully. "}));
        EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "D8 02"), 0);
    }
}

TEST_F(UsbRun, OtherRestartCodesNeverCountAsSuccess)
{
    // restartingCode is true for these codes and for 1, false for 0 and 5; only code 1 leads to
    // the end step.
    for (const std::int32_t code : {6, 8, 9, 13, 200}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(restartingCode(code));
    }
    EXPECT_FALSE(restartingCode(0));
    EXPECT_FALSE(restartingCode(5));
    start();
    // Code 6 shows the restart view, but even 20 s later there is no success, no report and no box
    // beyond the confirmation.
    loader.status(6);
    run.drain();
    EXPECT_TRUE(run.view().cypressInitShown);
    link.time.advance(20s);
    run.drain();
    EXPECT_NE(run.view().result, RunResult::Succeeded);
    EXPECT_EQ(box.shown().size(), 1U);
    EXPECT_TRUE(link.reports.empty());

    // Code 0 restores the page.
    run.postStatus(0);
    run.drain();
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(run.view().selectionView);
}

TEST_F(UsbRun, ProgressKinds)
{
    start();
    // Kind 0 shows the unlock text and hides both bars.
    loader.progress(0, 0);
    run.drain();
    EXPECT_EQ(run.view().processor, "Unlocking the Corax. Please Wait . . .");
    EXPECT_FALSE(run.view().mainBarShown);
    EXPECT_FALSE(run.view().secondaryBarShown);
    // Three secondary reports queued before one drain(); the view ends with the last one, count 3
    // shown as "3%".
    for (std::uint32_t count = 1; count <= 3; ++count) {
        loader.progress(count, 2);
    }
    run.drain();
    EXPECT_EQ(run.view().processor, "Downloading data to Secondary processor");
    EXPECT_EQ(run.view().secondaryProgress, 3);
    EXPECT_EQ(run.view().percent, "3%");
    EXPECT_TRUE(run.view().secondaryBarShown);
    EXPECT_FALSE(run.view().mainBarShown);

    // Kind 6 sets the percent to "100%", and the thread that reports sleeps 1000 ms on the link's
    // clock.
    loader.progress(0, 6);
    run.drain();
    EXPECT_EQ(run.view().percent, "100%");
    EXPECT_EQ(link.time.slept.back(), 1000ms);

    // Main: one step for every count that is a multiple of 20, at most 100.
    for (std::uint32_t count = 2; count <= 4400; count += 2) {
        loader.progress(count, 1);
    }
    run.drain();
    EXPECT_EQ(run.view().processor, "Downloading data to Main processor");
    EXPECT_EQ(run.view().mainProgress, 100);
    EXPECT_EQ(run.view().percent, "100%");
    EXPECT_FALSE(run.view().secondaryBarShown);

    const auto before = run.view().percent;
    // Kind 9 is none of the known kinds and leaves the view as it was.
    loader.progress(7, 9);  // other kinds: nothing
    run.drain();
    EXPECT_EQ(run.view().percent, before);
}

TEST_F(UsbRun, ReportsFromTheLoaderThreadWaitForTheOwner)
{
    start();
    // Every report made on this thread waits in the run's queue; after join() the view still shows
    // nothing until the owner's drain() applies all 51 progress reports and status 11 in order.
    std::thread job([this] {
        loader.progress(0, 0);
        for (std::uint32_t c = 1; c <= 50; ++c) {
            loader.progress(c, 2);
        }
        loader.status(11);
    });
    job.join();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.view().secondaryProgress, 0);
    run.drain();
    EXPECT_EQ(run.view().secondaryProgress, 50);
    EXPECT_EQ(run.view().statusCode, 11);
    EXPECT_EQ(run.view().result, RunResult::Failed);
}

TEST_F(UsbRun, StoppingByCloseAndEscape)
{
    start();
    // Answering No keeps the run going; the question uses the Error icon.
    box.answer(MessageButton::No);
    EXPECT_FALSE(run.closeQuery());
    EXPECT_TRUE(run.running());
    EXPECT_EQ(box.shown().back().icon, MessageIcon::Error);
    EXPECT_EQ(box.shown().back().text,
              "Reprogramming does not finish.\n\rAre you sure you want to stop reprogramming ?");
    // Yes stops the run: "stop" is sent to the loader and the result is Stopped.
    box.answer(MessageButton::Yes);
    EXPECT_TRUE(run.closeQuery());
    EXPECT_FALSE(run.running());
    EXPECT_EQ(loader.calls.back(), "stop");
    EXPECT_EQ(run.view().result, RunResult::Stopped);
    EXPECT_TRUE(run.closeQuery());  // idle: closes without asking
    // The loader still ends its job with status 10.
    loader.status(10);
    run.drain();
    EXPECT_EQ(run.view().result, RunResult::Failed);

    // Escape asks the same question as closing; after Yes the run sends "stop" and reports both
    // stop texts over the link.
    loader.calls.clear();
    start();
    box.answer(MessageButton::No);
    run.escape();
    EXPECT_TRUE(run.running());
    box.answer(MessageButton::Yes);
    run.escape();
    EXPECT_FALSE(run.running());
    EXPECT_EQ(loader.calls.back(), "stop");
    EXPECT_EQ(link.reports,
              (std::vector<std::string>{"FIRMWARE UPDATE IS STOPPED.", "Please, restart reprogramming procedure."}));
}

// The 1000 ms after "section done" is the job's: the thread that reports
// waits; the owner's drain never sleeps.
TEST_F(UsbRun, WaitAfterSectionDoneIsOnTheJobThread)
{
    start();
    // Kind 6 reported from a spawned thread, so the recorded sleep carries that thread's id.
    std::thread job([this] { loader.progress(0, 6); });
    const auto jobId = job.get_id();
    job.join();
    // The clock records each sleep and the id of the thread that slept, so the test can tell which
    // thread waited.
    ASSERT_EQ(link.time.slept, (std::vector<Clock::Ms>{1000ms}));
    EXPECT_EQ(link.time.sleptOn, std::vector<std::thread::id>{jobId});
    run.drain();
    EXPECT_EQ(run.view().percent, "100%");
    EXPECT_EQ(link.time.slept.size(), 1U);  // drain applied it without waiting
}

// The link check keeps off the link from the start of a run until its job
// has reported its end, also after a stop.
TEST_F(UsbRun, LinkCheckFlagCoversTheWholeJob)
{
    // The link flag is set at start and cleared only once the job's own status has been drained;
    // `reprogrammingChanges` records exactly one set and one clear.
    start();
    EXPECT_TRUE(link.reprogramming);
    box.answer(MessageButton::Yes);
    run.escape();
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(link.reprogramming);  // the job still runs in the loader
    // settled() stays false between the stop and the job's last status.
    EXPECT_FALSE(run.settled());
    loader.status(10);
    run.drain();
    EXPECT_TRUE(run.settled());
    EXPECT_FALSE(link.reprogramming);
    EXPECT_EQ(link.reprogrammingChanges, (std::vector<bool>{true, false}));
    // The stop's status was applied: page back, the failure shown.
    EXPECT_TRUE(run.view().selectionView);
    EXPECT_TRUE(run.view().pageControlEnabled);
    EXPECT_FALSE(run.view().busyCursor);
    EXPECT_EQ(box.shown().back().text, statusCodeMessage(10)->text);

    // Success: set until the end step.
    loader.calls.clear();
    start();
    // After the success code the flag stays set through the restart wait and is cleared by the end
    // step.
    loader.status(1);
    run.drain();
    EXPECT_TRUE(link.reprogramming);
    link.time.advance(5s);
    run.drain();
    EXPECT_FALSE(link.reprogramming);
}

// After the success code nothing is left to stop: Escape asks nothing and
// the end step still comes; closing runs the end step at once.
TEST_F(UsbRun, AfterSuccessEscapeAndCloseStopNothing)
{
    start();
    loader.status(1);
    run.drain();
    const auto boxes = box.shown().size();
    // After code 1, Escape shows no box and sends no stop, and the end step still comes on the
    // clock.
    run.escape();
    EXPECT_EQ(box.shown().size(), boxes);
    EXPECT_EQ(std::count(loader.calls.begin(), loader.calls.end(), "stop"), 0);
    link.time.advance(5s);
    run.drain();
    EXPECT_EQ(run.view().result, RunResult::Succeeded);
    // The fixture leaves the link's version at its default, which is the text in this report.
    EXPECT_EQ(link.reports, (std::vector<std::string>{"Reprogramming finished successfully CORAX_L1200"}));
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "D8 02"), 1);

    link.reports.clear();
    loader.calls.clear();
    start();
    loader.status(1);
    run.drain();
    // closeQuery returns true and runs the end step at once, without the clock reaching 5 s.
    EXPECT_TRUE(run.closeQuery());
    EXPECT_EQ(std::count(loader.calls.begin(), loader.calls.end(), "stop"), 0);
    EXPECT_EQ(run.view().result, RunResult::Succeeded);
    EXPECT_EQ(link.reports, (std::vector<std::string>{"Reprogramming finished successfully CORAX_L1200"}));
}

// An empty version text is a read that succeeded: the text and the clock.
TEST_F(UsbRun, EndStepWithAnEmptyVersionSetsTheClock)
{
    // An empty string, unlike no value, counts as a read that worked: the report ends in a space
    // and "D8 02" is still sent.
    link.version = std::string();
    start();
    loader.status(1);
    run.drain();
    link.time.advance(5s);
    run.drain();
    EXPECT_EQ(link.reports, (std::vector<std::string>{"Reprogramming finished successfully "}));
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "D8 02"), 1);
}

// A job that has not ended (an earlier run's) refuses a new run with its own
// text: nothing is loaded and no status of that job reaches the new run.
TEST_F(UsbRun, EarlierJobStillEndingRefusesANewRun)
{
    // With the loader busy, reprogram shows `text::kPreviousJob` alone and sends no "AC 00 04".
    loader.busyJob = true;
    run.reprogram({"Firmware/KA4_L1300.frm", 3, 130});
    EXPECT_TRUE(loader.calls.empty());
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(run.settled());
    ASSERT_EQ(box.shown().size(), 1U);
    EXPECT_EQ(box.shown()[0].text, text::kPreviousJob);
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "AC 00 04"), 0);
}

// Codes that come before anything was written say so.
TEST_F(UsbRun, NothingWrittenIsSaid)
{
    // For codes 4, 7 and 12 the view flags that nothing was written and the link gets that text
    // once; for 10 neither happens.
    for (const std::int32_t code : {4, 7, 12, 10}) {
        SCOPED_TRACE(code);
        loader.calls.clear();
        link.reports.clear();
        start();
        loader.status(code);
        run.drain();
        EXPECT_EQ(run.view().nothingWritten, code != 10);
        EXPECT_EQ(std::count(link.reports.begin(), link.reports.end(), std::string(text::kNothingWritten)),
                  code != 10 ? 1 : 0);
    }
}

// Closing during a network run stops the transfer without telling
// usbbridge (no job there: a stop would leave its abort flag set).
TEST(NetworkStop, CloseDuringANetworkRunLeavesUsbbridgeAlone)
{
    // A file with flags 2 and only a secondary image of 1000 bytes, sent over a LiveSpool link
    // without the USB loader.
    TempFolder folder("netstop");
    FirmwareSpec spec;
    spec.flags = 2;
    spec.secondary = pattern(1000, 3);
    writeFile(folder.path / "KA3_s.frm", buildFirmware(spec));
    FakeLink link;
    link.linkKind = LinkKind::LiveSpool;
    FakeLoader loader;
    ui::ScriptedMessageBox box;
    ReprogrammingRun run(link, box, &loader, "");
    int blocks = 0;
    // Every exchange clears the reply first so no byte of an earlier reply remains. On the second
    // 0x78 block the test closes the window from inside the transfer, answering the stop question
    // Yes.
    link.onExchange = [&](std::span<const std::uint8_t> body, bool) {
        link.replyBytes.fill(0);
        link.replyBytes[1] = body[0] == 0x78 ? 0x28 : 0x00;
        if (body[0] == 0x78 && ++blocks == 2) {
            EXPECT_TRUE(link.reprogramming);
            box.answer(MessageButton::Yes);
            EXPECT_TRUE(run.closeQuery());
        }
        return true;
    };
    // Answers the confirmation; the network transfer then runs inside reprogram() and returns only
    // once it has stopped.
    box.answer(MessageButton::Yes);
    run.reprogram({folder.path / "KA3_s.frm", 2, 130});
    // Exactly two blocks went out: the stop took effect right after the block during which
    // closeQuery ran.
    EXPECT_EQ(blocks, 2);
    // The loader got no call at all, not even "stop", and the flag is cleared once reprogram
    // returns.
    EXPECT_TRUE(loader.calls.empty());
    EXPECT_FALSE(link.reprogramming);
    EXPECT_EQ(run.view().result, RunResult::Stopped);
}

TEST(NetworkSum, ByteSumWrapsAt32Bits)
{
    // 16,843,010 bytes of 0xFF sum to 2^32 + 254.
    TempFolder folder("wrap");
    FirmwareSpec spec;
    spec.flags = 2;
    // Secondary image sized so that, with the trailer, its length matches the count in the comment
    // above; version, date and developer fields are 0xFF too, except the 'L' at the start of the
    // version.
    spec.secondary = Bytes(16843010 - kTrailerLength, 0xFF);
    spec.version = std::string(20, static_cast<char>(0xFF));
    spec.version[0] = 'L';
    spec.date = std::string(20, static_cast<char>(0xFF));
    spec.developer = std::string(30, static_cast<char>(0xFF));
    auto bytes = buildFirmware(spec);
    bytes[9] = 'L';  // the sent part starts at the secondary image: make it all 0xFF
    std::fill(bytes.begin() + 9, bytes.end(), 0xFF);
    writeFile(folder.path / "KA3_big.frm", bytes);

    FakeLink link;
    link.linkKind = LinkKind::Other;
    std::uint64_t loggerSum = 0;
    std::size_t blocks = 0;
    // Fake logger: it adds up the payload of each 0x78 block and, when asked with 0x88, answers
    // with the low 32 bits of that sum, high byte first, after 0x00 and 0xC0.
    link.onExchange = [&](std::span<const std::uint8_t> body, bool appendSum) {
        link.replyBytes.fill(0);
        if (body[0] == 0x78) {
            EXPECT_FALSE(appendSum);
            // A block is four head bytes followed by the payload, whose length is the fourth byte.
            EXPECT_EQ(body.size(), 4U + body[3]);
            for (const auto byte : body.subspan(4)) {
                loggerSum += byte;
            }
            ++blocks;
            link.replyBytes[1] = 0x28;
        } else if (body[0] == 0x88) {
            const auto sum = static_cast<std::uint32_t>(loggerSum);
            link.replyBytes = {0,
                               0xC0,
                               static_cast<std::uint8_t>(sum >> 24),
                               static_cast<std::uint8_t>(sum >> 16),
                               static_cast<std::uint8_t>(sum >> 8),
                               static_cast<std::uint8_t>(sum)};
        }
        return true;
    };
    ui::ScriptedMessageBox box;
    ReprogrammingRun run(link, box, nullptr, "");
    run.reprogram({folder.path / "KA3_big.frm", 2, 130});
    // 16,843,010 × 255 = 4,294,967,550 and 4,294,967,550 − 4,294,967,296 = 254: the run keeps its
    // sum in 32 bits and matches the logger's truncated reply.
    EXPECT_EQ(run.view().byteSum, 254U);
    EXPECT_EQ(run.view().result, RunResult::Succeeded);
    // Ceiling division: (16,843,010 − 9) / 120 rounded up gives 140,359 blocks, the last one
    // partly filled.
    EXPECT_EQ(blocks, (16843010U - 9U + 119U) / 120U);
    // A GPRS link is not closed after the run.
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "drop"), 0);
    // The run sleeps twice on the link's clock, first 3000 ms and then 2000 ms.
    EXPECT_EQ(link.time.slept, (std::vector<Clock::Ms>{3000ms, 2000ms}));
}

}  // namespace
}  // namespace corax::devhub::testing
