// The USB reprogramming job: the steps from the unlock program to the
// restored controller, written against a small link interface so that the
// same code runs on the library's device, in tests and under the fuzzer.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>

namespace corax::usb::reprogram {

using std::chrono::milliseconds;

// Status codes handed to the host at the end of a job.
enum Status : std::int32_t {
    kFinished = 1,
    kFileProblem = 2,
    kUnlockFailed = 4,  // the unlock program cannot be used (its file is missing or invalid)
    kNotReady = 5,
    kNotSupported = 7,
    kStopped = 10,
    kSumMismatch = 11,
    kSettingsNotClear = 12,
};

// Progress kinds.
enum ProgressKind : std::int32_t { kStarted = 0, kMain = 1, kSecondary = 2, kSectionDone = 6 };

inline constexpr int kAckAttempts = 10;
inline constexpr int kAckReads = 10;
inline constexpr int kSelectAttempts = 20;
inline constexpr int kSelectReads = 200;
// A logger that asks for the same sector again and again is given up on.
inline constexpr int kMaxSectorResends = 10;

// The job's waits. The defaults are the ones the logger is known to need;
// tests shorten them.
struct JobTimings {
    milliseconds unlockWait{3000};       // after the unlock program went in
    milliseconds unlockRetryWait{5000};  // after it went in a second time
    milliseconds unlockExtraWait{2000};  // one more chance for the pipes
    milliseconds ackReadWait{10000};     // each read of an acknowledged exchange
    milliseconds ackReadGap{1};
    milliseconds selectGap{50};  // between sector-select attempts
    milliseconds selectReadWait{50000};
    milliseconds selectReadGap{50};
    milliseconds sumPause{1000};  // before reading a checksum
    milliseconds sumReadWait{50000};
    milliseconds manufacturingReadWait{1000};
    milliseconds cancelPause{100};
    milliseconds bootLoaderWait{3000};  // after the secondary section
    milliseconds restoreBootLoaderWait{5000};
    milliseconds restoreCommunicationWait{1000};
    // Long reads are made of reads of at most this long, so a stop request
    // is seen between them.
    milliseconds readSlice{500};
};

// What the job needs from the device and the host.
class JobLink {
public:
    virtual ~JobLink() = default;
    virtual bool write(std::span<const std::uint8_t> message) = 0;  // false: the write failed
    // One answer of up to out.size() bytes; 0 when none came within `wait`.
    virtual std::size_t read(std::span<std::uint8_t> out, milliseconds wait) = 0;
    virtual bool loadUnlockProgram(std::uint8_t modelCode) = 0;  // false: the file cannot be used
    virtual std::int32_t pipes() = 0;                            // as GetPipes
    virtual std::int32_t hardwareType() = 0;                     // as GetCoraxHW, low byte
    virtual std::uint8_t secondaryKind() = 0;                    // of the last hardware-type answer
    virtual std::uint8_t settingsState() = 0;
    virtual std::uint8_t expectedHardwareType() = 0;  // set by the unlock program load
    virtual void switchToBootLoader() = 0;
    virtual void loadCommunicationFirmware() = 0;
    // The device's abort flag, set by a stop request or a device that is gone.
    virtual bool aborted() = 0;
    virtual void clearAbort() = 0;
    // True once the host asked the job to stop (also after the abort flag
    // was cleared).
    virtual bool stopRequested() = 0;
    // Waits `time`, less when a stop is requested; false then.
    virtual bool pause(milliseconds time) = 0;
    virtual void progress(std::int32_t count, std::int32_t kind) = 0;
    virtual bool askOk(const char* text, const char* caption) = 0;  // the OK/Cancel question
};

// Runs one job and returns its status. The files are opened here: the
// firmware file for reading, the log for appending.
std::int32_t runJob(JobLink& link, const JobTimings& timings, const std::string& firmwareFile,
                    const std::string& logFile, std::uint8_t modelCode);
// The same with the files already open.
std::int32_t runJob(JobLink& link, const JobTimings& timings, std::istream& firmware, std::ostream& log,
                    std::uint8_t modelCode);

inline constexpr char kQuestionText[] =
    "Selected firmware file is NOT compatible with the connected device.\r\nReprogramming could DAMAGE your module!";
inline constexpr char kQuestionCaption[] = "Hardware control";

}  // namespace corax::usb::reprogram
