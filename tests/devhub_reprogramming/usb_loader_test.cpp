// The USB run through usbbridge's real reprogramming exports: reports of the
// job thread reach the run only through its queue, and the compatibility
// question goes to the window's handler or, with none, is answered Cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_link.hpp"
#include "reprogramming/usb_loader.hpp"

namespace corax::devhub::testing {
namespace {

using namespace reprogramming;
using namespace std::chrono_literals;

TEST(BridgeUsbLoader, AFileThatCannotBeOpenedEndsWithCode2)
{
    FakeLink link;
    ui::ScriptedMessageBox box;
    BridgeUsbLoader loader;
    ReprogrammingRun run(link, box, &loader, "/nonexistent-dir/reprogramming.log");
    run.reprogram({"/nonexistent-dir/KA3_missing.frm", 3, 130});
    ASSERT_TRUE(run.running());
    for (int i = 0; i < 500 && !run.view().statusCode; ++i) {
        std::this_thread::sleep_for(10ms);
        run.drain();
    }
    EXPECT_EQ(run.view().statusCode, 2);
    EXPECT_EQ(run.view().result, RunResult::Failed);
    EXPECT_FALSE(run.running());
    ASSERT_EQ(box.shown().size(), 2U);
    EXPECT_EQ(box.shown()[1].text, "The requested file does not exist or is locked .");
    // Exactly one status: nothing more comes.
    std::this_thread::sleep_for(100ms);
    run.drain();
    EXPECT_EQ(box.shown().size(), 2U);
}

TEST(BridgeUsbLoader, QuestionGoesToTheWindowElseCancel)
{
    FakeLink link;
    ui::ScriptedMessageBox box;
    ReprogrammingRun run(link, box, nullptr, "");
    BridgeUsbLoader loader([&run](std::string text) { run.postNotice(std::move(text)); });
    const std::string text = "Selected firmware file is NOT compatible";
    // No window: Cancel, and the text reaches the host on the owner's thread.
    bool answer = true;
    std::thread job([&] { answer = answerQuestion(text, "Hardware control"); });
    job.join();
    EXPECT_FALSE(answer);
    EXPECT_TRUE(link.reports.empty());
    run.drain();
    EXPECT_EQ(link.reports, (std::vector<std::string>{text}));

    std::string asked;
    setQuestionHandler([&](std::string_view t, std::string_view caption) {
        asked = std::string(caption) + ": " + std::string(t);
        return true;
    });
    EXPECT_TRUE(answerQuestion(text, "Hardware control"));
    EXPECT_EQ(asked, "Hardware control: " + text);
    setQuestionHandler(nullptr);
    EXPECT_FALSE(answerQuestion(text, "Hardware control"));
}

}  // namespace
}  // namespace corax::devhub::testing
