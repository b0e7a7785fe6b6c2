// The network reprogramming run through devhub's engine, netbridge and the
// LiveSpool relay against the simulated logger: what reaches the logger,
// block by block, and what the run shows for each ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "devhub_peer.hpp"
#include "firmware_builder.hpp"
#include "firmware_receiver.hpp"
#include "reprogramming/engine_link.hpp"
#include "reprogramming/firmware_file.hpp"
#include "reprogramming/models.hpp"
#include "reprogramming/reprogramming_run.hpp"
#include "service_handlers.hpp"
#include "wire.hpp"

namespace corax::devhub::testing {
namespace {

using namespace reprogramming;
using ui::MessageButton;

class NetworkRun : public PeerFixture {
protected:
    std::unique_ptr<sim::ServiceState> services;
    std::unique_ptr<sim::FirmwareReceiver> receiver;
    TempFolder folder{"net"};
    ui::ScriptedMessageBox box;

    void addHandlers() override
    {
        services = std::make_unique<sim::ServiceState>(sim::ServiceState::Options{sim::LinkKind::Network, nullptr});
        sim::registerServiceHandlers(*logger, *services);
        receiver = std::make_unique<sim::FirmwareReceiver>(*logger);
    }

    // A firmware file whose bytes from H + A to its end number `toSend`
    // (secondary image, trailer and extra bytes).
    Selection file(const std::string& name, std::size_t toSend, std::uint8_t flags = 3)
    {
        FirmwareSpec spec;
        spec.flags = flags;
        spec.main = pattern(33, 0x10);
        spec.secondary = pattern(toSend >= kTrailerLength ? toSend - kTrailerLength : 0, 0x80);
        const auto bytes = buildFirmware(spec);
        writeFile(folder.path / name, bytes);
        return {folder.path / name, flags, pageModelCode(name).value_or(0)};
    }

    static Bytes sentPart(const Selection& selection)
    {
        const auto bytes = readBytes(selection.file);
        const auto start = *networkSendOffset(parseHeader(bytes));
        return {bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()};
    }

    RunView reprogram(const Selection& selection)
    {
        EngineFirmwareLink link(engine());
        ReprogrammingRun run(link, box, nullptr, dir / "reprogramming.log");
        run.reprogram(selection);
        return run.view();
    }

    // Joins the logger again once it is back at the relay (a run closes the
    // connection; the logger registers anew when the PC leaves).
    bool reconnect()
    {
        using namespace std::chrono_literals;
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (link->waitRegistered(5s) && ChangeInterface()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::vector<sim::Bytes> blockFrames() const
    {
        auto all = requests();
        std::erase_if(all, [](const sim::Bytes& m) { return m.size() < 2 || m[1] != 0x78; });
        return all;
    }
    bool asked(std::uint8_t command) const
    {
        const auto all = requests();
        return std::any_of(all.begin(), all.end(),
                           [&](const sim::Bytes& m) { return m.size() > 1 && m[1] == command; });
    }
};

template <typename Set>
sim::FirmwareScript script(Set set)
{
    sim::FirmwareScript result;
    set(result);
    return result;
}

INSTANTIATE_TEST_SUITE_P(Peers, NetworkRun, ::testing::Values(Peer::LiveSpool), peerName);

TEST_P(NetworkRun, WholeFileArrivesInBlocksAndIsConfirmed)
{
    struct Row {
        std::size_t toSend;
        std::size_t blocks;
    };
    // 120 x k bytes make k blocks; a short last block goes as it is; a file
    // under 100 bytes has step size 0.
    const Row rows[] = {{240, 2}, {250, 3}, {70, 1}, {1000, 9}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.toSend);
        ASSERT_TRUE(reconnect());
        logger->clearReceived();
        HostCapture::reset();
        const Selection selection = file("KA3_net.frm", row.toSend);
        const RunView view = reprogram(selection);

        EXPECT_EQ(view.result, RunResult::Succeeded);
        EXPECT_EQ(view.modelCode, 131);
        EXPECT_EQ(receiver->image(), sentPart(selection));
        EXPECT_EQ(view.blocksSent, row.blocks);
        EXPECT_EQ(view.percent, "100%");
        EXPECT_TRUE(receiver->finished());
        EXPECT_FALSE(view.inProgress);
        EXPECT_TRUE(view.formCloseRequested);
        EXPECT_TRUE(view.eventsLogChecked);
        EXPECT_TRUE(contains(HostCapture::shownTexts(), "Reprogramming finished successfully. "));
        // Closed and marked lost: the logger restarts.
        EXPECT_FALSE(engine().liveSpoolConnected());

        // On the wire: 84 00, blocks without a sum byte, 88 00, 03 62 62.
        const auto all = requests();
        const auto data = sentPart(selection);
        ASSERT_GE(all.size(), 3 + row.blocks);
        const std::size_t first = all.size() - row.blocks - 3;
        EXPECT_EQ(all[first], wire(true, {0x84, 0x00}));
        for (std::size_t k = 0; k < row.blocks; ++k) {
            const std::size_t n = std::min<std::size_t>(120, data.size() - k * 120);
            sim::Bytes frame{static_cast<std::uint8_t>(n + 5), 0x78, 0x00, 0x00, static_cast<std::uint8_t>(n)};
            frame.insert(frame.end(), data.begin() + static_cast<std::ptrdiff_t>(k * 120),
                         data.begin() + static_cast<std::ptrdiff_t>(k * 120 + n));
            EXPECT_EQ(all[first + 1 + k], frame) << "block " << k;
        }
        EXPECT_EQ(all[first + 1 + row.blocks], wire(true, {0x88, 0x00}));
        EXPECT_EQ(all.back(), (sim::Bytes{0x03, 0x62, 0x62}));
    }
}

TEST_P(NetworkRun, PreparationConfirmationAndMismatch)
{
    // The logging-control request goes first, then the question; No sends nothing more.
    box.answer(MessageButton::No);
    const Selection selection = file("KA4_x.frm", 150);
    const RunView declined = reprogram(selection);
    EXPECT_EQ(declined.result, RunResult::None);
    EXPECT_FALSE(declined.progressView);
    ASSERT_EQ(box.shown().size(), 1U);
    EXPECT_EQ(box.shown()[0].text, "KA4_x.frm\"");
    EXPECT_EQ(requests(), (std::vector<sim::Bytes>{wire(false, {0xAC, 0x00, 0x04})}));

    // A model code that is not the logger's hardware type (0x82) and not 130:
    // the mismatch box, then the run goes on.
    box.clear();
    logger->clearReceived();
    Selection other = selection;
    other.modelCode = 131;
    EXPECT_EQ(reprogram(other).result, RunResult::Succeeded);
    ASSERT_GE(box.shown().size(), 2U);
    EXPECT_EQ(box.shown()[1].text, "Selected firmware does fully not match to connected logger: Corax ARM 3");
    EXPECT_EQ(box.shown()[1].caption, "Corax firmware update");
    EXPECT_EQ(box.shown()[1].icon, ui::MessageIcon::Question);
}

TEST_P(NetworkRun, RefusalsAndChecks)
{
    // KA20: model code 128 is USB only; nothing is sent to the logger.
    const RunView refused = reprogram(file("KA20_x.frm", 150));
    EXPECT_EQ(refused.result, RunResult::Refused);
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "Reprogramming is possible only over USB."));
    EXPECT_FALSE(asked(0x84));
    EXPECT_TRUE(refused.selectionView);
    EXPECT_FALSE(refused.inProgress);

    // Checks after the question: no name, invalid flags.
    box.clear();
    EXPECT_EQ(reprogram({folder.path / "", 3, 131}).result, RunResult::None);
    EXPECT_EQ(box.shown().back().text, "New Firmware not selected !");
    for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{8}, std::uint8_t{200}}) {
        EXPECT_EQ(reprogram({folder.path / "KA3_bad.frm", flags, 130}).result, RunResult::None);
        EXPECT_EQ(box.shown().back().text, "Invalid firmware file !");
    }
    EXPECT_FALSE(asked(0x84));

    // Nothing to send (main length beyond the file): no block, no sum, the form closes.
    FirmwareSpec spec;
    auto bytes = buildFirmware(spec);
    bytes[5] = 0xFF;
    bytes[6] = 0xFF;
    writeFile(folder.path / "KA3_empty.frm", bytes);
    logger->clearReceived();
    const RunView empty = reprogram({folder.path / "KA3_empty.frm", 3, 130});
    EXPECT_EQ(empty.result, RunResult::Failed);
    EXPECT_TRUE(empty.formCloseRequested);
    EXPECT_TRUE(asked(0x84));
    EXPECT_FALSE(asked(0x78));
    EXPECT_FALSE(asked(0x88));
}

TEST_P(NetworkRun, FailuresEndWithTheirTextsAndNoSuccess)
{
    const Selection selection = file("KA3_f.frm", 600);
    const std::string notUpdated = "COMMUNICATION ERROR.Firmwrae is not updated.";

    // Block 2 without the acknowledgement: at once, both texts, no sum request.
    receiver->setScript(script([](auto& s) { s.refuseBlock = 2; }));
    RunView view = reprogram(selection);
    EXPECT_EQ(view.result, RunResult::Failed);
    EXPECT_EQ(blockFrames().size(), 2U);
    EXPECT_FALSE(asked(0x88));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), notUpdated));
    ASSERT_FALSE(box.shown().empty());
    EXPECT_EQ(box.shown().back().text, "Connection is dropped.Please, restart reprogframing procedure.");
    EXPECT_EQ(box.shown().back().caption, "Corax Reprogramming error");
    EXPECT_FALSE(contains(HostCapture::shownTexts(), "Reprogramming finished successfully. "));

    // The logger falls silent at block 3; the next exchange works again.
    HostCapture::reset();
    logger->clearReceived();
    receiver->setScript(script([](auto& s) { s.silentFromBlock = 3; }));
    view = reprogram(selection);
    EXPECT_EQ(view.result, RunResult::Failed);
    EXPECT_FALSE(asked(0x88));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), notUpdated));
    receiver->setScript({});
    logger->setBehaviour({});
    ASSERT_TRUE(reconnect());
    std::array<std::uint8_t, 30> text{};
    EXPECT_TRUE(GetReadFirmwareVersion(text.data(), 30));

    // A wrong sum: reported, no finishing frame, the connection closed.
    HostCapture::reset();
    logger->clearReceived();
    receiver->setScript(script([](auto& s) { s.wrongSum = true; }));
    view = reprogram(selection);
    EXPECT_EQ(view.result, RunResult::Failed);
    EXPECT_FALSE(receiver->finished());
    EXPECT_FALSE(asked(0x62));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), notUpdated));
    EXPECT_EQ(box.shown().back().text, "Check Sum error.Please restart reprogframing procedure.");
    EXPECT_FALSE(engine().liveSpoolConnected());

    // No answer to the sum request: silently over, no success.
    ASSERT_TRUE(reconnect());
    HostCapture::reset();
    const auto boxes = box.shown().size();
    receiver->setScript(script([](auto& s) { s.silentSum = true; }));
    view = reprogram(selection);
    EXPECT_EQ(view.result, RunResult::Failed);
    EXPECT_FALSE(receiver->finished());
    EXPECT_EQ(box.shown().size(), boxes + 1);  // only the confirmation
    EXPECT_FALSE(contains(HostCapture::shownTexts(), "Reprogramming finished successfully. "));
    logger->setBehaviour({});
}

// A sum reply too short to hold the sum is no sum: the bytes after it are
// left over from an earlier reply and must not be compared.
TEST_P(NetworkRun, ShortSumReplyIsNoSum)
{
    const Selection selection = file("KA3_short.frm", 300);
    std::uint32_t sum = 0;
    for (const auto byte : sentPart(selection)) {
        sum += byte;
    }
    const auto b = [sum](int shift) { return static_cast<std::uint8_t>(sum >> shift); };
    // Every block is acknowledged with the sum's low bytes at R[4], R[5];
    // the sum reply is C0 with R[2], R[3] right and nothing after them.
    logger->registerHandler(
        0x78, [&](std::span<const std::uint8_t>) { return sim::Bytes{0x07, 0x28, 0x00, 0x00, b(8), b(0), 0x00}; });
    logger->registerHandler(0x88, [&](std::span<const std::uint8_t>) { return sim::Bytes{0x04, 0xC0, b(24), b(16)}; });
    const RunView view = reprogram(selection);
    EXPECT_NE(view.result, RunResult::Succeeded);
    EXPECT_FALSE(asked(0x62));
    EXPECT_FALSE(contains(HostCapture::shownTexts(), "Reprogramming finished successfully. "));
}

TEST_P(NetworkRun, EscapeStopsAtTheNextBlockAndBusyRefuses)
{
    const Selection selection = file("KA3_esc.frm", 900);
    EngineFirmwareLink link(engine());
    ReprogrammingRun run(link, box, nullptr, dir / "reprogramming.log");
    int blocks = 0;
    engine().setPumpHook([&] {
        if (run.running() && !engine().ExchangeBusy() && ++blocks == 3) {
            box.answer(MessageButton::Yes);
            run.escape();
        }
    });
    run.reprogram(selection);
    engine().setPumpHook(nullptr);
    EXPECT_EQ(run.view().result, RunResult::Stopped);
    EXPECT_EQ(blockFrames().size(), 2U);
    EXPECT_FALSE(asked(0x88));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "FIRMWARE UPDATE IS STOPPED."));
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "Please, restart reprogramming procedure."));
    EXPECT_EQ(box.shown().back().text,
              "Reprogramming does not finish.\n\rAre you sure you want to stop reprogramming ?");

    // Reprogram pressed while an exchange waits for its answer: the exchange
    // is asked to give up, "Command in progress", nothing starts.
    ASSERT_TRUE(reconnect());
    logger->clearReceived();
    HostCapture::reset();
    sim::Behaviour slow;
    slow.pingsBeforeAnswer = 3;
    slow.replyDelay = std::chrono::milliseconds(150);
    logger->setBehaviour(slow);
    bool pressed = false;
    engine().setPumpHook([&] {
        if (!pressed) {
            pressed = true;
            run.reprogram(selection);
        }
    });
    std::array<std::uint8_t, 30> text{};
    EXPECT_FALSE(GetReadFirmwareVersion(text.data(), 30));
    engine().setPumpHook(nullptr);
    logger->setBehaviour({});
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(contains(HostCapture::shownTexts(), "Command in progress"));
    EXPECT_FALSE(asked(0x84));
    EXPECT_FALSE(asked(0xAC));
}

}  // namespace
}  // namespace corax::devhub::testing
