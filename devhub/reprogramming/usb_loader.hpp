// The USB run's loader: usbbridge's reprogramming job (LoadEEPROM,
// StopReprogramming) and its status, progress and question procedures.
// usbbridge calls them on its job thread; the status and progress reports go
// to the run's queue (ReprogrammingRun::postStatus / postProgress), which
// the run's owner drains on its own thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "reprogramming/reprogramming_run.hpp"

namespace corax::devhub::reprogramming {

// Answers usbbridge's compatibility question: true for OK. Called on the job
// thread, which waits for the answer: a window that sets it must ask on its
// own thread and hand the answer back.
using QuestionHandler = std::function<bool(std::string_view text, std::string_view caption)>;

// The window sets its handler while it is shown (empty: none). Without one
// the answer is Cancel, so nothing is written: a host's message procedure
// can show a text but cannot answer; the text goes to it as a notice through
// `notice` of the loader that registered (on the run owner's thread).
void setQuestionHandler(QuestionHandler handler);
// What the registered question procedure answers (the procedure itself).
bool answerQuestion(std::string_view text, std::string_view caption);

class BridgeUsbLoader final : public UsbLoader {
public:
    // `notice`: where a question nobody could answer is reported.
    explicit BridgeUsbLoader(std::function<void(std::string)> notice = {});
    // Unregisters the procedures: no report reaches a destroyed run.
    ~BridgeUsbLoader() override;
    BridgeUsbLoader(const BridgeUsbLoader&) = delete;
    BridgeUsbLoader& operator=(const BridgeUsbLoader&) = delete;

    void registerCallbacks(StatusFn status, ProgressFn progress) override;
    bool load(const std::filesystem::path& firmware, const std::filesystem::path& log, std::uint8_t sectionFlags,
              std::uint8_t modelCode) override;
    void stop() override;
    bool busy() const override;
};

}  // namespace corax::devhub::reprogramming
