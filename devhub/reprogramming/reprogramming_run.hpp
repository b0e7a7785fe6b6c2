// The reprogramming run after "Reprogram" is pressed: confirmation, checks,
// the USB run through usbbridge's loader or the network transfer in blocks,
// progress, result texts, the end step and stopping.
//
// Threads: every method runs on the owner's thread (the window's, or the
// command line's) except postStatus() and postProgress(), which usbbridge's
// job thread calls; they only queue, and drain() applies the queued reports
// and the due timers on the owner's thread. The owner calls drain()
// regularly while running() (a window from a timer, a command-line loop
// between its own waits). All waits and timers go through the link's clock.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "reprogramming/firmware_link.hpp"
#include "ui/message_box.hpp"

namespace corax::devhub::reprogramming {

// The toolkit-free message box (not devhub's settings window namespace).
namespace ui = corax::ui;

// Network requests of a run.
inline constexpr std::size_t kMaxBlockData = 120;
inline constexpr std::uint8_t kBlockAcknowledged = 0x28;
inline constexpr std::uint8_t kSumReplyEcho = 0xC0;

// Texts and captions the run shows.
namespace text {
inline constexpr std::string_view kCommandInProgress = "Command in progress";
inline constexpr std::string_view kNotSelected = "New Firmware not selected !";
inline constexpr std::string_view kInvalidFile = "Invalid firmware file !";
inline constexpr std::string_view kUpdateCaption = "Corax firmware update";
inline constexpr std::string_view kErrorCaption = "Corax Reprogramming error";
inline constexpr std::string_view kMismatch = "Selected firmware does fully not match to connected logger: ";
inline constexpr std::string_view kUsbOnly = "Reprogramming is possible only over USB.";
inline constexpr std::string_view kNotUpdated = "COMMUNICATION ERROR.Firmwrae is not updated.";
inline constexpr std::string_view kDropped = "Connection is dropped.Please, restart reprogframing procedure.";
inline constexpr std::string_view kSumError = "Check Sum error.Please restart reprogframing procedure.";
inline constexpr std::string_view kFinished = "Reprogramming finished successfully. ";
inline constexpr std::string_view kFinishedWith = "Reprogramming finished successfully ";
inline constexpr std::string_view kDownloading = "Downloading firmware . . .";
inline constexpr std::string_view kUnlocking = "Unlocking the Corax. Please Wait . . .";
inline constexpr std::string_view kMainProcessor = "Downloading data to Main processor";
inline constexpr std::string_view kSecondaryProcessor = "Downloading data to Secondary processor";
inline constexpr std::string_view kCypressInit = "Please Wait Corax Initialization . . .";
inline constexpr std::string_view kStopQuestion =
    "Reprogramming does not finish.\n\rAre you sure you want to stop reprogramming ?";
inline constexpr std::string_view kStopped = "FIRMWARE UPDATE IS STOPPED.";
inline constexpr std::string_view kRestart = "Please, restart reprogramming procedure.";
// Texts of this system's own (not the original's): a run refused while an
// earlier job is still ending, and a job that ended before writing anything.
inline constexpr std::string_view kPreviousJob =
    "The previous reprogramming is still ending. Wait a moment, then press Reprogram again.";
inline constexpr std::string_view kNothingWritten = "Nothing was written to the logger.";
inline constexpr std::string_view kPowerCycle =
    "Ostrel technology recommend that\n\r-\tThe data logger is power cycled after reprogramming.\n\r-\tYou should "
    "reconfigure the data logger after it has been reflashed with the new firmware.";
}  // namespace text

// The failure message of a USB status code (2, 3, 4, 5, 7, 10, 11, 12), or nullopt.
std::optional<ui::Message> statusCodeMessage(std::int32_t code);
// Codes after which the logger restarts (1, 6, 8, 9, above 12); 0 and the failures are not.
bool restartingCode(std::int32_t code);
// Failure codes that always come before the job wrote anything (4, 7, 12).
bool nothingWrittenCode(std::int32_t code);

// usbbridge's loader as the run uses it.
class UsbLoader {
public:
    using StatusFn = std::function<void(std::int32_t code)>;
    using ProgressFn = std::function<void(std::uint32_t count, std::int32_t kind)>;
    virtual ~UsbLoader() = default;
    // Registers the two callbacks (called on the loader's thread) for the
    // next job. Empty callbacks also detach the running job: once this
    // returns, no call to the old ones runs or follows.
    virtual void registerCallbacks(StatusFn status, ProgressFn progress) = 0;
    // Starts the job and returns at once; false when it was not started
    // (another job has not ended yet). A job's reports go only to the
    // callbacks registered when it was started.
    virtual bool load(const std::filesystem::path& firmware, const std::filesystem::path& log,
                      std::uint8_t sectionFlags, std::uint8_t modelCode) = 0;
    virtual void stop() = 0;
    // A job started earlier (by any run) has not reported its end yet.
    virtual bool busy() const = 0;
};

// What is to be reprogrammed (the page's selection).
struct Selection {
    std::filesystem::path file;  // the firmware file; its file name is the name the rules look at
    std::uint8_t sectionFlags = 0;
    std::uint8_t modelCode = 0;
};

enum class RunResult { None, Running, Succeeded, Failed, Stopped, Refused };

// The progress view and the controls a run changes, as the window draws them.
struct RunView {
    bool inProgress = false;
    bool selectionView = true;  // Panel3
    bool progressView = false;  // Panel2
    std::string processor{text::kUnlocking};
    bool processorShown = true;
    std::string percent;
    bool percentShown = true;
    int mainProgress = 0;       // ProgressBar, 0..100
    int secondaryProgress = 0;  // Secondary
    bool mainBarShown = true;
    bool secondaryBarShown = true;
    bool cypressInitShown = false;   // LabelCypressInit
    bool cypressInitYellow = false;  // its colour while blinking: yellow, else 0xFF7F55
    bool blinking = false;           // Timer1
    bool infoShown = true;           // the version fields, their labels and the log path
    bool pageControlEnabled = true;
    bool okEnabled = true;
    bool cancelEnabled = true;
    bool cancelDefault = false;
    bool busyCursor = false;
    bool eventsLogChecked = false;  // cbLog
    bool formCloseRequested = false;
    RunResult result = RunResult::None;
    std::optional<std::int32_t> statusCode;  // the USB loader's, once it came
    bool nothingWritten = false;             // the run ended before anything reached the logger
    std::uint8_t modelCode = 0;              // the code the run used
    // Network run: bytes sent in blocks, their 32-bit sum, blocks sent.
    std::uint64_t bytesSent = 0;
    std::uint32_t byteSum = 0;
    std::uint32_t blocksSent = 0;
};

class ReprogrammingRun {
public:
    // `usb` may be null where there is no USB loader (the run then refuses a USB link).
    ReprogrammingRun(FirmwareLink& link, ui::MessageBox& messages, UsbLoader* usb, std::filesystem::path logFile);
    // Takes the run's callbacks back from the loader: a job that outlives
    // its run (the window closed during it) reports to nobody.
    ~ReprogrammingRun();
    ReprogrammingRun(const ReprogrammingRun&) = delete;
    ReprogrammingRun& operator=(const ReprogrammingRun&) = delete;

    const RunView& view() const { return view_; }
    bool running() const { return view_.inProgress; }
    // Nothing is left to apply: not running, no USB job that has not
    // reported its end, no timer due. The owner drains until then.
    bool settled() const { return !view_.inProgress && !jobPending_ && !endStepAt_ && !fillBarAt_; }
    void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }
    // Called with the run's model code when it changes the page's.
    void setOnModelCode(std::function<void(std::uint8_t)> onModelCode) { onModelCode_ = std::move(onModelCode); }

    // ---- Commands (owner thread) ----
    // The Reprogram button. A network run completes inside this call; a USB
    // run continues through drain().
    void reprogram(const Selection& selection);
    // The engine form is asked to close: false keeps it open.
    bool closeQuery();
    // Escape released.
    void escape();
    // Applies queued loader reports and due timers.
    void drain();

    // ---- From usbbridge's job thread ----
    void postStatus(std::int32_t code);
    // After kind 6 the calling (job) thread waits 1000 ms on the link's
    // clock before the job goes on.
    void postProgress(std::uint32_t count, std::int32_t kind);
    // A text for the host's message path (the loader's question nobody answered).
    void postNotice(std::string text);

private:
    struct Report {
        enum class Kind { Status, Progress, Notice } kind;
        std::int32_t code;
        std::uint32_t count;
        std::string text;
    };
    bool confirm(const Selection& selection);
    void startView();
    void restorePage();
    void runNetwork(const Selection& selection);
    bool sendFile(const std::filesystem::path& file);
    bool sendBlock(std::span<const std::uint8_t> data);
    void checkSum();
    void applyStatus(std::int32_t code);
    void applyProgress(std::uint32_t count, std::int32_t kind);
    void endStep();
    void stopTimers();
    void show(std::string_view caption, std::string_view message, ui::MessageIcon icon);
    void refuseUsbRun();
    void changed();

    FirmwareLink& link_;
    ui::MessageBox& messages_;
    UsbLoader* usb_;
    std::filesystem::path logFile_;
    RunView view_;
    std::function<void()> onChanged_;
    std::function<void(std::uint8_t)> onModelCode_;
    bool usbRun_ = false;
    bool jobPending_ = false;  // the USB job was started and its status not yet applied
    bool linkFlag_ = false;    // what the link was last told (setReprogramming)

    // Network transfer state.
    std::uint32_t stepSize_ = 0;
    std::uint32_t sinceStep_ = 0;
    std::uint32_t percentStep_ = 0;

    // Timers, as due times on the link's clock.
    std::optional<Clock::Ms> fillBarAt_;
    std::optional<Clock::Ms> endStepAt_;
    Clock::Ms nextBlinkAt_{0};

    std::mutex queueMutex_;
    std::deque<Report> queue_;
};

}  // namespace corax::devhub::reprogramming
