// The reprogramming job on the library's device: starting and stopping its
// thread, and the link between the job's steps and the device.
#include <cstdio>
#include <exception>

#include "bridge.hpp"

namespace corax::usb {

// Adapts the reprogramming job's JobLink calls to this Bridge. Device calls are forwarded, and the
// 1-means-success results of write and loadUnlockProgram become bools. Stop, abort and the user
// procedures are read from the bridge's shared fields.
class Bridge::JobLinkImpl final : public reprogram::JobLink {
public:
    explicit JobLinkImpl(Bridge& bridge) : bridge_(bridge) {}

    bool write(std::span<const std::uint8_t> message) override
    {
        return bridge_.write(static_cast<int32_t>(message.size()), message.data()) == 1;
    }
    std::size_t read(std::span<std::uint8_t> out, reprogram::milliseconds wait) override
    {
        // The bridge reads at most a uint16_t count, so a larger span is clamped: 70000 bytes of
        // room become a request for 65535.
        const auto length = static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF));
        const int32_t got = bridge_.read(static_cast<int32_t>(wait.count()), length, out.data());
        // A zero or negative result, from a timeout or an error, is reported as 0 bytes read.
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    bool loadUnlockProgram(std::uint8_t modelCode) override { return bridge_.loadUnlockProgram(modelCode) == 1; }
    std::int32_t pipes() override { return bridge_.getPipes(); }
    std::int32_t hardwareType() override { return bridge_.hardwareType(); }
    std::uint8_t secondaryKind() override { return bridge_.secondaryKind(); }
    std::uint8_t settingsState() override { return bridge_.settingsState(); }
    std::uint8_t expectedHardwareType() override { return bridge_.expectedHardwareType(); }
    void switchToBootLoader() override { bridge_.switchToBootLoader(); }
    void loadCommunicationFirmware() override { bridge_.loadCommunicationFirmware(); }
    bool aborted() override { return bridge_.abort_; }
    void clearAbort() override { bridge_.abort_ = false; }
    bool stopRequested() override
    {
        std::lock_guard lock(bridge_.stopMutex_);
        return bridge_.stopRequested_;
    }
    bool pause(reprogram::milliseconds time) override
    {
        std::unique_lock lock(bridge_.stopMutex_);
        // Returns true when the whole time passed with no stop request. Returns false as soon as
        // stopReprogramming sets the flag and notifies, so a job step can wait and still stop
        // early.
        return !bridge_.stopChanged_.wait_for(lock, time, [this] { return bridge_.stopRequested_; });
    }
    void progress(std::int32_t count, std::int32_t kind) override
    {
        // The procedure is loaded once into a local, so a concurrent setProgressProc cannot swap
        // it between the test and the call.
        if (const auto proc = bridge_.progressProc_.load())
            proc(count, kind);
    }
    bool askOk(const char* text, const char* caption) override
    {
        const auto proc = bridge_.questionProc_.load();
        // With no question procedure set, the answer counts as no.
        return proc != nullptr && proc(text, caption) != 0;
    }

private:
    Bridge& bridge_;
};

void Bridge::reportStatus(int32_t status)
{
    if (const auto proc = statusProc_.load())
        proc(status);
}

int32_t Bridge::loadEeprom(const char* firmwareFile, const char* logFile, uint8_t modelCode)
{
    {
        std::lock_guard lock(jobMutex_);
        // Starting a job and marking it running both happen under jobMutex_, so two concurrent
        // calls cannot both start one.
        if (!jobRunning_) {
            // A job that has ended may still be returning from its status
            // call: the new thread waits for it before it starts.
            std::thread previous = std::move(jobThread_);
            {
                std::lock_guard stop(stopMutex_);
                // Cleared before the thread starts, so a stop left over from an earlier job does
                // not end this one at once.
                stopRequested_ = false;
            }
            // The paths are copied into strings owned by the thread, and a null path becomes empty
            // text.
            jobThread_ = std::thread(&Bridge::runJobThread, this, std::move(previous),
                                     std::string(firmwareFile ? firmwareFile : ""), std::string(logFile ? logFile : ""),
                                     modelCode);
            jobRunning_ = true;
            return 1;
        }
    }
    // One job at a time: a second one would share the device and the
    // logger's sector state with the first, which goes on undisturbed.
    reportStatus(reprogram::kFileProblem);
    // Reached only when a job is already running; the kFileProblem status above was sent after
    // jobMutex_ had been released.
    return 0;
}

void Bridge::runJobThread(std::thread previous, std::string firmwareFile, std::string logFile, uint8_t modelCode)
{
    // This is the thread of the job before, handed over by loadEeprom; joining it first means its
    // status call has returned before this job touches the device.
    if (previous.joinable())
        previous.join();
    reprogram::JobTimings timings;
    {
        std::lock_guard lock(jobMutex_);
        // Timings are copied once under jobMutex_, so a setJobTimings call during a run only
        // affects the next job.
        timings = jobTimings_;
    }
    // kStopped stands as the result when runJob throws.
    int32_t status = reprogram::kStopped;
    // Exceptions are caught here because one escaping a std::thread function would end the whole
    // process.
    try {
        JobLinkImpl link(*this);
        status = reprogram::runJob(link, timings, firmwareFile, logFile, modelCode);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "usbbridge: reprogramming ended by an error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "usbbridge: reprogramming ended by an unknown error\n");
    }
    // Whatever stopped the job, the device is usable for the next exchange.
    abort_ = false;
    {
        std::lock_guard lock(jobMutex_);
        // jobRunning_ is cleared before the status call, so the status procedure can start the
        // next job with loadEeprom; that new thread joins this one before it runs.
        jobRunning_ = false;
    }
    reportStatus(status);
}

void Bridge::stopReprogramming()
{
    abort_ = true;
    const bool running = jobRunning();  // before stopMutex_: loadEeprom takes jobMutex_ first
    {
        std::lock_guard lock(stopMutex_);
        // stopRequested_ is set only while a job runs, whereas abort_ above is set in every case.
        if (running)
            stopRequested_ = true;
    }
    // Wakes a job step that is waiting in JobLinkImpl::pause.
    stopChanged_.notify_all();
}

ReprogrammingStatusProc Bridge::setStatusProc(ReprogrammingStatusProc proc)
{
    statusProc_ = proc;
    // Returns the procedure just stored, not the one it replaced; the two setters below do the
    // same.
    return proc;
}

ReprogrammingProgressProc Bridge::setProgressProc(ReprogrammingProgressProc proc)
{
    progressProc_ = proc;
    return proc;
}

ReprogrammingQuestionProc Bridge::setQuestionProc(ReprogrammingQuestionProc proc)
{
    questionProc_ = proc;
    return proc;
}

void Bridge::setJobTimings(const reprogram::JobTimings& timings)
{
    std::lock_guard lock(jobMutex_);
    jobTimings_ = timings;
}

void Bridge::joinJob()
{
    std::thread job;
    {
        std::lock_guard lock(jobMutex_);
        // The handle is taken out under the lock and joined outside it, because the job thread
        // takes jobMutex_ itself before it ends and would otherwise wait forever.
        job = std::move(jobThread_);
    }
    // A std::thread cannot join itself, hence the identity check.
    if (job.joinable() && job.get_id() != std::this_thread::get_id())
        job.join();
    else if (job.joinable())
        job.detach();  // called from the job's own status procedure: it ends right after
}

bool Bridge::jobRunning() const
{
    std::lock_guard lock(jobMutex_);
    return jobRunning_;
}

}  // namespace corax::usb
