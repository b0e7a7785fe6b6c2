/*
 * Runs one firmware reprogramming and keeps the view state the window draws. reprogram() checks
 * and confirms, then takes one of two paths. On USB with a loader, the UsbLoader's job reports
 * from its own thread through postStatus and postProgress into a mutex-guarded queue, which the
 * owner thread empties with drain(). On other links, with an ARM 3/4 model code, runNetwork sends
 * the file itself in blocks and compares byte sums. drain also fires the timed steps: filling the
 * bar, blinking and the end step. changed() keeps the link's reprogramming flag set while
 * inProgress or jobPending_ holds.
 */
#include "reprogramming/reprogramming_run.hpp"

#include <array>
#include <fstream>

#include "reprogramming/firmware_file.hpp"
#include "reprogramming/models.hpp"

namespace corax::devhub::reprogramming {

namespace {

using std::chrono::milliseconds;
using ui::MessageButton;
using ui::MessageIcon;

// Timeout for the start request, each block and the sum request.
constexpr std::uint16_t kRequestTimeoutMs = 4000;
constexpr std::uint16_t kFinishTimeoutMs = 1000;
// Start, sum and finishing requests are sent with appendSum true; block bodies start with
// kFirmwareBlock and go without a sum byte.
constexpr std::array<std::uint8_t, 2> kFirmwareStart{0x84, 0x00};
constexpr std::array<std::uint8_t, 2> kFirmwareSum{0x88, 0x00};
constexpr std::array<std::uint8_t, 1> kFinishing{0x62};
constexpr std::uint8_t kFirmwareBlock = 0x78;
// Pauses around the sum result on the owner thread; the run blocks for both.
constexpr milliseconds kSumPause{3000};
constexpr milliseconds kAfterSumPause{2000};
constexpr milliseconds kFillBarDelay{100};
constexpr milliseconds kEndStepDelay{5000};
// While blinking, drain toggles the yellow state once this period has passed.
constexpr milliseconds kBlinkPeriod{400};
// The wait postProgress makes on the job's thread after a kind-6 report.
constexpr milliseconds kDoneWait{1000};
constexpr int kFullBar = 100;

std::string percentText(std::uint32_t value) { return std::to_string(value) + "%"; }

}  // namespace

// Codes with a message end a USB run as failed; 0 and every code without a message (1, or e.g. 6)
// are handled by applyStatus as the job's ending.
std::optional<ui::Message> statusCodeMessage(std::int32_t code)
{
    const auto message = [](std::string_view text, MessageIcon icon) {
        return ui::Message{std::string(text::kErrorCaption), std::string(text), icon,
                           static_cast<std::uint32_t>(MessageButton::Ok), MessageButton::Ok};
    };
    switch (code) {
    case 2: return message("The requested file does not exist or is locked .", MessageIcon::Question);
    case 3: return message("Requested reprogramming file is not correct firmware file .", MessageIcon::Question);
    case 4:
        return message("Unlocking procedure failed !Please unplug USB cable, Reset the Corax for about 5 seconds and "
                       "try again !",
                       MessageIcon::Question);
    case 7:
        return message("Selected firmware and connected module are not compatible.Please power cycle the module and "
                       "change firmware version !",
                       MessageIcon::Question);
    case 5:
        return message("Reporgramming procedure is not finished successfully.\n\rPlease, unplug USB cable and power "
                       "cycle the device for about 5 seconds !",
                       MessageIcon::Warning);
    case 10:
        return message("Reporgramming procedure is not finished successfully.\n\rPlease, unplug USB cable and power "
                       "cycle the device for about 5 seconds ",
                       MessageIcon::Warning);
    case 11:
        return message("Reporgramming procedure is not finished successfully, because of wrong CRC.\n\rPlease, "
                       "unplug USB cable and power cycle the device for about 5 seconds ",
                       MessageIcon::Warning);
    case 12:
        return message("Reporgramming procedure cannot continue.\n\rHardware Settings are corrupted or missing!",
                       MessageIcon::Warning);
    default: return std::nullopt;
    }
}

// Traced: 1 and 6 count as restarting; 0 and 2 do not.
bool restartingCode(std::int32_t code) { return code != 0 && !statusCodeMessage(code); }

// A subset of the message codes after which the host is told nothing was written.
bool nothingWrittenCode(std::int32_t code) { return code == 4 || code == 7 || code == 12; }

// usb may be null; every run then takes the non-USB path.
ReprogrammingRun::ReprogrammingRun(FirmwareLink& link, ui::MessageBox& messages, UsbLoader* usb,
                                   std::filesystem::path logFile)
    : link_(link), messages_(messages), usb_(usb), logFile_(std::move(logFile))
{
}

ReprogrammingRun::~ReprogrammingRun()
{
    // Empty callbacks are registered so the loader's job no longer calls into this object once it
    // is gone.
    if (usbRun_ && usb_ != nullptr) {
        usb_->registerCallbacks({}, {});
    }
    // Clears the link's flag if the run is dropped while it is still set, so the link check works
    // again.
    if (linkFlag_) {
        link_.setReprogramming(false);
    }
}

void ReprogrammingRun::changed()
{
    // The link check keeps its hands off the link from the run's start until
    // its job has ended.
    const bool active = view_.inProgress || jobPending_;
    // setReprogramming is called only when the value changes, not on every notification.
    if (active != linkFlag_) {
        linkFlag_ = active;
        link_.setReprogramming(active);
    }
    if (onChanged_) {
        onChanged_();
    }
}

void ReprogrammingRun::refuseUsbRun() { show(text::kUpdateCaption, text::kPreviousJob, MessageIcon::Warning); }

void ReprogrammingRun::show(std::string_view caption, std::string_view message, MessageIcon icon)
{
    messages_.show({std::string(caption), std::string(message), icon, static_cast<std::uint32_t>(MessageButton::Ok),
                    MessageButton::Ok});
}

bool ReprogrammingRun::confirm(const Selection& selection)
{
    const ui::Message question{std::string(text::kUpdateCaption), confirmationText(selection.file.filename().string()),
                               MessageIcon::Question, MessageButton::Yes | MessageButton::No, MessageButton::Yes};
    return messages_.show(question) == MessageButton::Yes;
}

void ReprogrammingRun::startView()
{
    view_.percentShown = true;
    view_.processorShown = true;
    view_.selectionView = false;
    view_.progressView = true;
    view_.inProgress = true;
    view_.okEnabled = false;
    view_.busyCursor = true;
    view_.result = RunResult::Running;
    view_.statusCode.reset();
    view_.formCloseRequested = false;
}

void ReprogrammingRun::restorePage()
{
    view_.selectionView = true;
    view_.progressView = false;
    view_.busyCursor = false;
    view_.pageControlEnabled = true;
    view_.okEnabled = true;
    view_.cancelEnabled = true;
    view_.cancelDefault = false;
    view_.inProgress = false;
}

void ReprogrammingRun::stopTimers()
{
    view_.blinking = false;
    fillBarAt_.reset();
    endStepAt_.reset();
}

void ReprogrammingRun::reprogram(const Selection& selection)
{
    // Both busy checks come before anything is touched, so a refused press changes no state.
    if (view_.inProgress || jobPending_) {
        return;  // one run at a time; the button is not offered during a run
    }
    // A running exchange means this press re-entered during its wait; that exchange is asked to
    // give up and this press only reports.
    if (link_.exchangeBusy()) {
        link_.abandonExchange();
        link_.reportToHost(text::kCommandInProgress);
        return;
    }
    // A job stopped a moment ago (here or in a window that is gone) may
    // still be ending: its status belongs to its own run, not to a new one.
    if (link_.kind() == LinkKind::Usb && usb_ != nullptr && usb_->busy()) {
        refuseUsbRun();
        return;
    }
    const std::string name = selection.file.filename().string();
    // The logger is prepared and the counters reset before the question, so this also happens when
    // the person answers No.
    link_.prepareLogger();
    view_.mainProgress = 0;
    view_.secondaryProgress = 0;
    view_.percent.clear();
    view_.bytesSent = 0;
    view_.byteSum = 0;
    view_.blocksSent = 0;
    // On No only the progress view is hidden; nothing else is started.
    if (!confirm(selection)) {
        view_.progressView = false;
        changed();
        return;
    }
    if (name.empty()) {
        show(text::kUpdateCaption, text::kNotSelected, MessageIcon::Warning);
        return;
    }
    // Flags 0 or 8 and above are refused before any link work; the page offers only files whose
    // flags it accepted.
    if (selection.sectionFlags == 0 || selection.sectionFlags >= 8) {
        show(text::kUpdateCaption, text::kInvalidFile, MessageIcon::Warning);
        return;
    }

    const LinkKind kind = link_.kind();
    if (kind == LinkKind::LiveSpool) {
        const std::uint8_t type = link_.requestHardwareType();
        // Hardware type bytes 0x80 to 0x83 equal model codes 128 to 131, so they compare directly;
        // e.g. an ARM 4 logger (0x83) with code 129 gets the text. Code 130 is never questioned,
        // and the text only informs: the run goes on.
        if (type != selection.modelCode && selection.modelCode != model::kArm34Page) {
            show(text::kUpdateCaption, std::string(text::kMismatch) + std::string(modelNameOfHardware(type)),
                 MessageIcon::Question);
        }
    }
    view_.nothingWritten = false;
    startView();
    // usbRun_ chooses the path and decides whether the destructor and the stop commands talk to
    // the loader.
    usbRun_ = kind == LinkKind::Usb && usb_ != nullptr;
    if (usbRun_) {
        usb_->registerCallbacks([this](std::int32_t code) { postStatus(code); },
                                [this](std::uint32_t count, std::int32_t k) { postProgress(count, k); });
    }
    // The code comes from the file name, else from the selection; e.g. a KA3 file chosen under
    // code 130 runs with 131, and the page is told.
    view_.modelCode = runModelCode(name).value_or(selection.modelCode);
    if (view_.modelCode != selection.modelCode && onModelCode_) {
        onModelCode_(view_.modelCode);
    }
    changed();

    if (usbRun_) {
        view_.pageControlEnabled = false;
        // jobPending_ is set before load so the link flag stays on for the whole job; a refused
        // load clears it and puts the page back.
        jobPending_ = true;
        if (!usb_->load(selection.file, logFile_, selection.sectionFlags, view_.modelCode)) {
            jobPending_ = false;
            restorePage();
            view_.result = RunResult::Refused;
            view_.nothingWritten = true;
            changed();
            refuseUsbRun();
            return;
        }
        changed();
        return;
    }
    // Without a USB loader only ARM 3/4 codes can be sent over the link; any other code is refused
    // and the window asked to close.
    if (view_.modelCode != model::kArm34Page && view_.modelCode != model::kArm34Run) {
        restorePage();
        view_.result = RunResult::Refused;
        view_.formCloseRequested = true;
        link_.reportToHost(text::kUsbOnly);
        changed();
        return;
    }
    runNetwork(selection);
}

void ReprogrammingRun::runNetwork(const Selection& selection)
{
    // The start request's answer is not checked; sendFile then fails on the first block that gets
    // no acknowledgement.
    view_.cancelDefault = true;
    view_.pageControlEnabled = false;
    view_.okEnabled = true;
    view_.cancelEnabled = true;
    changed();
    link_.exchange(kFirmwareStart, true, kRequestTimeoutMs, true);
    const bool complete = sendFile(selection.file);
    view_.eventsLogChecked = true;
    if (complete) {
        checkSum();
    }
    // If checkSum set no result, a run still in progress failed, while one whose inProgress was
    // cleared by escape counts as stopped.
    if (view_.result == RunResult::Running) {
        view_.result = view_.inProgress ? RunResult::Failed : RunResult::Stopped;
    }
    restorePage();
    view_.formCloseRequested = true;
    changed();
}

bool ReprogrammingRun::sendBlock(std::span<const std::uint8_t> data)
{
    // Body layout: block byte, two zero bytes, data length, then the data; e.g. 37 data bytes give
    // a 41-byte body.
    std::array<std::uint8_t, 4 + kMaxBlockData> body{kFirmwareBlock, 0x00, 0x00,
                                                     static_cast<std::uint8_t>(data.size())};
    std::copy(data.begin(), data.end(), body.begin() + 4);
    const bool answered = link_.exchange(std::span(body).first(4 + data.size()), false, kRequestTimeoutMs, true);
    // A block counts only when a data reply came and its R[1] is the acknowledgement byte.
    return answered && link_.reply().size() > 1 && link_.reply()[1] == kBlockAcknowledged;
}

bool ReprogrammingRun::sendFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!in || error) {
        return false;
    }
    std::array<std::uint8_t, kHeaderReadLength> head{};
    // The header is parsed from as many bytes as the file has, up to kHeaderReadLength;
    // networkSendOffset decides where sending starts, and nullopt ends the send.
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto start = networkSendOffset(parseHeader(std::span(head).first(static_cast<std::size_t>(in.gcount()))));
    // A file shorter than the header read leaves the stream failed, and seekg would then fail;
    // clearing first lets the seek run.
    in.clear();
    if (!start || !in.seekg(static_cast<std::streamoff>(*start))) {
        return false;
    }
    // One percent of the whole file size, header included: 250000 bytes give steps of 2500. A file
    // under 100 bytes gives 0, so each block then counts as a step.
    stepSize_ = static_cast<std::uint32_t>(size / 100);
    sinceStep_ = 0;
    percentStep_ = 0;
    std::array<std::uint8_t, kMaxBlockData> block{};
    bool sentAny = false;
    for (;;) {
        in.read(reinterpret_cast<char*>(block.data()), block.size());
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) {
            break;
        }
        const auto data = std::span(block).first(n);
        // The sum is taken before the block is sent; checkSum compares it with the logger's own
        // sum.
        for (const std::uint8_t byte : data) {
            view_.byteSum += byte;
        }
        // Pending messages may run escape, which clears inProgress; that stops the loop before the
        // next block goes out.
        link_.processMessages();
        if (!view_.inProgress) {
            return false;
        }
        if (!sendBlock(data)) {
            link_.reportToHost(text::kNotUpdated);
            show(text::kErrorCaption, text::kDropped, MessageIcon::Question);
            return false;
        }
        sentAny = true;
        view_.bytesSent += n;
        view_.blocksSent += 1;
        sinceStep_ += static_cast<std::uint32_t>(n);
        if (sinceStep_ >= stepSize_) {
            percentStep_ += 1;
            view_.processor = text::kDownloading;
            // More steps than 100 can occur when data is sent in blocks; the text stops at 100%.
            if (percentStep_ <= 100) {
                view_.percent = percentText(percentStep_);
            }
            sinceStep_ = 0;
        }
        changed();
    }
    // An empty part after the send offset counts as a failed send, so no sum check follows.
    if (!sentAny) {
        return false;
    }
    view_.percent = "100%";
    return true;
}

void ReprogrammingRun::checkSum()
{
    if (!link_.exchange(kFirmwareSum, true, kRequestTimeoutMs, true)) {
        return;
    }
    const auto reply = link_.reply();
    // A missing, short or wrong reply leaves the result unset, and runNetwork then counts the run
    // as failed.
    if (reply.size() < 6 || reply[1] != kSumReplyEcho) {
        return;
    }
    // The logger's sum is R[2] to R[5], most significant first: 00 01 86 A0 gives 100000.
    const std::uint32_t loggerSum = (static_cast<std::uint32_t>(reply[2]) << 24) |
                                    (static_cast<std::uint32_t>(reply[3]) << 16) |
                                    (static_cast<std::uint32_t>(reply[4]) << 8) | reply[5];
    view_.cypressInitShown = true;
    view_.cypressInitYellow = true;
    view_.blinking = true;
    changed();
    link_.clock().sleep(kSumPause);
    if (loggerSum == view_.byteSum) {
        link_.exchange(kFinishing, true, kFinishTimeoutMs, true);
        link_.reportToHost(text::kFinished);
        view_.result = RunResult::Succeeded;
    } else {
        link_.reportToHost(text::kNotUpdated);
        show(text::kErrorCaption, text::kSumError, MessageIcon::Question);
        view_.result = RunResult::Failed;
    }
    link_.clock().sleep(kAfterSumPause);
    view_.blinking = false;
    // A LiveSpool connection is dropped after either outcome.
    if (link_.kind() == LinkKind::LiveSpool) {
        link_.dropLiveSpool();
    }
}

void ReprogrammingRun::postStatus(std::int32_t code)
{
    // Called on the job's thread; it only queues, and drain applies the code on the owner thread.
    std::lock_guard lock(queueMutex_);
    queue_.push_back({Report::Kind::Status, code, 0, {}});
}

void ReprogrammingRun::postProgress(std::uint32_t count, std::int32_t kind)
{
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({Report::Kind::Progress, kind, count, {}});
    }
    // A section is done: the job waits here, on its own thread, before it
    // restores the controller; the owner's thread stays free.
    if (kind == 6) {
        link_.clock().sleep(kDoneWait);
    }
}

void ReprogrammingRun::postNotice(std::string text)
{
    std::lock_guard lock(queueMutex_);
    queue_.push_back({Report::Kind::Notice, 0, 0, std::move(text)});
}

void ReprogrammingRun::drain()
{
    for (;;) {
        // Each report is copied out under the lock and applied after it is released, so handlers
        // that show message boxes never hold the mutex while the job posts.
        Report report{};
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty()) {
                break;
            }
            report = queue_.front();
            queue_.pop_front();
        }
        switch (report.kind) {
        case Report::Kind::Status: applyStatus(report.code); break;
        case Report::Kind::Progress: applyProgress(report.count, report.code); break;
        case Report::Kind::Notice: link_.reportToHost(report.text); break;
        }
    }
    // The timed steps are checked only when drain runs, so each fires at the first drain at or
    // after its time.
    const auto now = link_.clock().now();
    if (fillBarAt_ && now >= *fillBarAt_) {
        fillBarAt_.reset();
        view_.mainProgress = kFullBar;
        changed();
    }
    if (view_.blinking && now >= nextBlinkAt_) {
        view_.cypressInitYellow = !view_.cypressInitYellow;
        nextBlinkAt_ = now + kBlinkPeriod;
        changed();
    }
    if (endStepAt_ && now >= *endStepAt_) {
        endStepAt_.reset();
        endStep();
    }
}

void ReprogrammingRun::applyStatus(std::int32_t code)
{
    // jobPending_ is cleared first so this handler's changed() can drop the link flag.
    jobPending_ = false;
    view_.statusCode = code;
    // Code 0 restores the page and leaves the result as it is.
    if (code == 0) {
        restorePage();
        changed();
        return;
    }
    if (const auto message = statusCodeMessage(code)) {
        restorePage();
        stopTimers();
        view_.cypressInitShown = false;
        view_.mainBarShown = false;
        view_.secondaryBarShown = false;
        view_.infoShown = true;
        view_.result = RunResult::Failed;
        view_.nothingWritten = nothingWrittenCode(code);
        changed();
        messages_.show(*message);
        if (view_.nothingWritten) {
            link_.reportToHost(text::kNothingWritten);
        }
        return;
    }
    // For a restarting code the bar fills after 100 ms and the indicator blinks; only code 1
    // schedules the end step, 5 s later.
    const auto now = link_.clock().now();
    fillBarAt_ = now + kFillBarDelay;
    view_.secondaryBarShown = false;
    view_.processorShown = false;
    view_.percentShown = false;
    view_.cypressInitShown = true;
    view_.blinking = true;
    view_.cypressInitYellow = true;
    nextBlinkAt_ = now + kBlinkPeriod;
    if (code == 1) {
        endStepAt_ = now + kEndStepDelay;
    } else {
        // The job has ended without its success code: the logger restarts,
        // but nothing confirmed the new firmware.
        view_.result = RunResult::Failed;
    }
    changed();
}

void ReprogrammingRun::applyProgress(std::uint32_t count, std::int32_t kind)
{
    // Kind 0 resets the bars, kind 1 raises the main bar by one on every 20th count (counts 20,
    // 40, ...) up to 100, kind 2 raises the secondary bar on every report, and kind 6 shows 100%.
    // Any other kind changes nothing and sends no notification.
    switch (kind) {
    case 0:
        view_.processor = text::kUnlocking;
        view_.mainBarShown = false;
        view_.secondaryBarShown = false;
        view_.mainProgress = 0;
        view_.secondaryProgress = 0;
        view_.percent.clear();
        break;
    case 1:
        view_.secondaryBarShown = false;
        view_.mainBarShown = true;
        view_.processor = text::kMainProcessor;
        if (count % 20 == 0 && view_.mainProgress < 100) {
            view_.mainProgress += 1;
        }
        if (view_.mainProgress <= 100) {
            view_.percent = percentText(static_cast<std::uint32_t>(view_.mainProgress));
        }
        break;
    case 2:
        view_.mainBarShown = false;
        view_.secondaryBarShown = true;
        view_.processor = text::kSecondaryProcessor;
        view_.secondaryProgress += 1;
        if (view_.secondaryProgress <= 100) {
            view_.percent = percentText(static_cast<std::uint32_t>(view_.secondaryProgress));
        }
        break;
    case 6: view_.percent = "100%"; break;
    default: return;
    }
    changed();
}

// Ends a confirmed USB run: the page comes back, timers stop and the result becomes Succeeded
// whatever the version read gives.
void ReprogrammingRun::endStep()
{
    view_.inProgress = false;
    view_.progressView = false;
    view_.selectionView = true;
    view_.mainProgress = 0;
    view_.secondaryProgress = 0;
    view_.mainBarShown = false;
    view_.secondaryBarShown = false;
    view_.pageControlEnabled = true;
    view_.cypressInitShown = false;
    view_.infoShown = true;
    stopTimers();
    changed();
    // A failed read or a text starting with "U" gives the plain finished report and leaves the
    // logger's clock unset.
    const auto version = link_.readFirmwareVersion();
    // An empty text is a read that succeeded: it does not start with "U".
    if (version && (version->empty() || version->front() != 'U')) {
        link_.reportToHost(std::string(text::kFinishedWith) + *version);
        link_.setLoggerClock();
    } else {
        link_.reportToHost(text::kFinished);
    }
    view_.result = RunResult::Succeeded;
    messages_.show({std::string(text::kUpdateCaption), std::string(text::kPowerCycle), MessageIcon::Warning,
                    static_cast<std::uint32_t>(MessageButton::Ok), MessageButton::Ok});
    view_.okEnabled = true;
    view_.cancelEnabled = true;
    view_.busyCursor = false;
    view_.formCloseRequested = true;
    changed();
}

// Returns whether the window may close; a run stopped here restores the page at once.
bool ReprogrammingRun::closeQuery()
{
    if (!view_.inProgress) {
        return true;
    }
    // The job has confirmed its work; the logger restarts. Nothing is left
    // to stop: the end step runs now instead of after the restart.
    if (endStepAt_) {
        endStepAt_.reset();
        endStep();
        return true;
    }
    // No is the default button, so a stray Enter keeps the run going.
    const ui::Message question{std::string(text::kUpdateCaption), std::string(text::kStopQuestion), MessageIcon::Error,
                               MessageButton::Yes | MessageButton::No, MessageButton::No};
    if (messages_.show(question) == MessageButton::No) {
        return false;
    }
    // Only a job that has not ended is told (a stop without one would leave
    // usbbridge's abort flag set for the next exchange).
    if (usbRun_ && jobPending_ && usb_ != nullptr) {
        usb_->stop();
    }
    // The loader's status for a stopped job may still arrive and is applied by drain.
    restorePage();
    view_.mainBarShown = false;
    if (view_.result == RunResult::Running) {
        view_.result = RunResult::Stopped;
    }
    changed();
    return true;
}

// Unlike closeQuery only inProgress is cleared; the non-USB send loop sees it between blocks and
// runNetwork restores the page afterwards.
void ReprogrammingRun::escape()
{
    // After the job's success code nothing is left to stop.
    if (!view_.inProgress || endStepAt_) {
        return;
    }
    const ui::Message question{std::string(text::kUpdateCaption), std::string(text::kStopQuestion), MessageIcon::Error,
                               MessageButton::Yes | MessageButton::No, MessageButton::No};
    if (messages_.show(question) == MessageButton::No) {
        return;
    }
    view_.inProgress = false;
    // A USB job runs on in usbbridge unless it is told: stop it too, so
    // "stopped" is true on both links. Its status still comes and is
    // applied (the owner drains until settled()).
    if (usbRun_ && jobPending_ && usb_ != nullptr) {
        usb_->stop();
    }
    if (view_.result == RunResult::Running) {
        view_.result = RunResult::Stopped;
    }
    link_.reportToHost(text::kStopped);
    link_.reportToHost(text::kRestart);
    changed();
}

}  // namespace corax::devhub::reprogramming
