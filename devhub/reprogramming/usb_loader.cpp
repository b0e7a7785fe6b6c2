#include "reprogramming/usb_loader.hpp"

#include <mutex>

#include "usbbridge.h"

namespace corax::devhub::reprogramming {

namespace {

// The procedures usbbridge calls carry no context: one process-wide slot,
// as usbbridge runs one job at a time.
struct Slot {
    std::mutex mutex;
    UsbLoader::StatusFn status;
    UsbLoader::ProgressFn progress;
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
    if (slot().status) {
        slot().status(code);
    }
}

void onProgress(std::int32_t count, std::int32_t kind)
{
    std::lock_guard lock(slot().mutex);
    if (slot().progress) {
        slot().progress(static_cast<std::uint32_t>(count), kind);
    }
}

std::uint8_t onQuestion(const char* text, const char* caption)
{
    return answerQuestion(text == nullptr ? "" : text, caption == nullptr ? "" : caption) ? 1 : 0;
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
    SendEEPROMStatusCallBack(nullptr);
    SendReprogrammingProgress(nullptr);
    std::lock_guard lock(slot().mutex);
    slot().status = nullptr;
    slot().progress = nullptr;
    slot().notice = nullptr;
}

void BridgeUsbLoader::registerCallbacks(StatusFn status, ProgressFn progress)
{
    {
        std::lock_guard lock(slot().mutex);
        slot().status = std::move(status);
        slot().progress = std::move(progress);
    }
    SendEEPROMStatusCallBack(&onStatus);
    SendReprogrammingProgress(&onProgress);
    SendReprogrammingQuestion(&onQuestion);
}

void BridgeUsbLoader::load(const std::filesystem::path& firmware, const std::filesystem::path& log,
                           std::uint8_t sectionFlags, std::uint8_t modelCode)
{
    LoadEEPROM(firmware.c_str(), log.c_str(), sectionFlags, modelCode);
}

void BridgeUsbLoader::stop() { StopReprogramming(); }

}  // namespace corax::devhub::reprogramming
