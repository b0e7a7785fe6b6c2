#include "reprogramming/usb_loader.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "usbbridge.h"

namespace corax::devhub::reprogramming {

namespace {

// The procedures usbbridge calls carry no context: one process-wide slot,
// as usbbridge runs one job at a time. The job's reports go to the
// callbacks that were registered when it started (a later run never hears
// an earlier job), and unregistering waits for a call in progress (the
// progress callback may wait 1000 ms on the job's thread).
struct Slot {
    std::mutex mutex;
    std::condition_variable idle;
    UsbLoader::StatusFn status;  // for the next job
    UsbLoader::ProgressFn progress;
    UsbLoader::StatusFn jobStatus;  // of the job that runs
    UsbLoader::ProgressFn jobProgress;
    bool jobActive = false;
    int calls = 0;            // progress calls in progress (made outside the lock)
    std::thread::id loading;  // the thread inside LoadEEPROM
    QuestionHandler question;
    std::function<void(std::string)> notice;
};

Slot& slot()
{
    static Slot instance;
    return instance;
}

void onStatus(std::int32_t code)
{
    std::lock_guard lock(slot().mutex);
    // A refused LoadEEPROM reports on the caller's thread before it
    // returns: that call's own answer, not the running job's end.
    if (slot().loading == std::this_thread::get_id()) {
        return;
    }
    const auto status = std::move(slot().jobStatus);
    slot().jobStatus = nullptr;
    slot().jobProgress = nullptr;
    slot().jobActive = false;
    if (status) {
        status(code);
    }
    slot().idle.notify_all();
}

void onProgress(std::int32_t count, std::int32_t kind)
{
    UsbLoader::ProgressFn progress;
    {
        std::lock_guard lock(slot().mutex);
        progress = slot().jobProgress;
        if (!progress) {
            return;
        }
        ++slot().calls;
    }
    progress(static_cast<std::uint32_t>(count), kind);
    std::lock_guard lock(slot().mutex);
    --slot().calls;
    slot().idle.notify_all();
}

std::uint8_t onQuestion(const char* text, const char* caption)
{
    return answerQuestion(text == nullptr ? "" : text, caption == nullptr ? "" : caption) ? 1 : 0;
}

// Detaches the running job's callbacks and waits until none runs.
void detachJob(std::unique_lock<std::mutex>& lock)
{
    slot().jobStatus = nullptr;
    slot().jobProgress = nullptr;
    slot().idle.wait(lock, [] { return slot().calls == 0; });
}

}  // namespace

void setQuestionHandler(QuestionHandler handler)
{
    std::lock_guard lock(slot().mutex);
    slot().question = std::move(handler);
}

bool answerQuestion(std::string_view text, std::string_view caption)
{
    QuestionHandler handler;
    std::function<void(std::string)> notice;
    {
        std::lock_guard lock(slot().mutex);
        handler = slot().question;
        notice = slot().notice;
    }
    // The handler may take long (a person answers): no lock held meanwhile.
    if (handler) {
        return handler(text, caption);
    }
    if (notice) {
        notice(std::string(text));
    }
    return false;
}

BridgeUsbLoader::BridgeUsbLoader(std::function<void(std::string)> notice)
{
    std::lock_guard lock(slot().mutex);
    slot().notice = std::move(notice);
}

BridgeUsbLoader::~BridgeUsbLoader()
{
    std::unique_lock lock(slot().mutex);
    detachJob(lock);
    slot().status = nullptr;
    slot().progress = nullptr;
    slot().notice = nullptr;
    // A job that has not ended keeps the procedures: its end still clears
    // the slot's mark, so that a later run may start.
    if (!slot().jobActive) {
        lock.unlock();
        SendEEPROMStatusCallBack(nullptr);
        SendReprogrammingProgress(nullptr);
    }
}

void BridgeUsbLoader::registerCallbacks(StatusFn status, ProgressFn progress)
{
    {
        std::unique_lock lock(slot().mutex);
        if (!status && !progress) {
            detachJob(lock);
        }
        slot().status = std::move(status);
        slot().progress = std::move(progress);
    }
    SendEEPROMStatusCallBack(&onStatus);
    SendReprogrammingProgress(&onProgress);
    SendReprogrammingQuestion(&onQuestion);
}

bool BridgeUsbLoader::load(const std::filesystem::path& firmware, const std::filesystem::path& log,
                           std::uint8_t sectionFlags, std::uint8_t modelCode)
{
    {
        std::lock_guard lock(slot().mutex);
        if (slot().jobActive) {
            return false;
        }
        slot().jobActive = true;
        slot().jobStatus = slot().status;
        slot().jobProgress = slot().progress;
        slot().loading = std::this_thread::get_id();
    }
    const bool started = LoadEEPROM(firmware.c_str(), log.c_str(), sectionFlags, modelCode) == 1;
    std::lock_guard lock(slot().mutex);
    slot().loading = {};
    if (!started) {
        slot().jobActive = false;
        slot().jobStatus = nullptr;
        slot().jobProgress = nullptr;
    }
    return started;
}

void BridgeUsbLoader::stop() { StopReprogramming(); }

bool BridgeUsbLoader::busy() const
{
    std::lock_guard lock(slot().mutex);
    return slot().jobActive;
}

}  // namespace corax::devhub::reprogramming
