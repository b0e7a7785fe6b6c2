// The workers of one exchange step: TCommsThread writes the request and
// reads one reply, TPingThread writes one ping and reads its answer. The
// engine starts one per step, waits for it and waits for its read to return
// before the step ends. The step runs on the engine's parked WorkerThread,
// woken per step: starting a thread per step cost more than the exchange
// itself, and no host can tell the difference.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/link_flags.hpp"
#include "engine/transport.hpp"

namespace corax::devhub {

inline constexpr std::size_t kTransmitBufferSize = 20047;
inline constexpr std::size_t kReceiveBufferSize = 20052;
inline constexpr std::size_t kWorkerReadBufferSize = 20239;

// What a worker needs from the engine besides its copied configuration.
struct WorkerContext {
    Transports& transports;
    LinkFlags& flags;
    const std::atomic<bool>& linkCheckMode;
    std::atomic<bool>& linkCheckAnswered;
};

class ExchangeWorker;

// One thread that sleeps until a step is handed to it, runs it and sleeps
// again; started on the first step, ended with the engine.
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `job` on the thread; the previous job has returned (the engine
    // joins each step before the next).
    void post(ExchangeWorker& job);

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    ExchangeWorker* job_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
};

class ExchangeWorker {
public:
    explicit ExchangeWorker(WorkerContext context) : context_(context) {}
    virtual ~ExchangeWorker();
    ExchangeWorker(const ExchangeWorker&) = delete;
    ExchangeWorker& operator=(const ExchangeWorker&) = delete;

    // Clears the previous step's results and runs this step on `thread`.
    void start(WorkerThread& thread);
    // Waits up to `limit` for the worker to finish; true when it has. A
    // finished worker is noticed at once.
    bool waitFinished(std::chrono::milliseconds limit);
    bool finished() const;
    // Stops the engine's wait without ending the thread (its read still
    // runs until the transport gives up).
    void markFinished();
    // Waits until the step's read has returned.
    void join();

    // Copied from the engine under ExchangeLock before start().
    std::int32_t readTimeout = 0;
    std::array<std::uint8_t, kTransmitBufferSize> transmit{};
    std::int32_t transmitLength = 0;
    bool raw = false;
    std::int32_t interfaceCode = 0;
    bool largeReads = false;
    std::int32_t gprsSocket = -1;

    // Results, read by the engine after the wait.
    std::array<std::uint8_t, kReceiveBufferSize> receive{};
    std::int32_t receiveCount = 0;
    std::uint8_t status = 0;
    // The block as it was read (length byte included), for the event list.
    std::array<std::uint8_t, kWorkerReadBufferSize> block{};
    std::int32_t blockCount = 0;

protected:
    virtual void run() = 0;
    // One read on the worker's transport with that transport's limits; the
    // block lands in `block`, its count (0 for nothing) in blockCount.
    struct ReadLimits {
        std::int32_t usbWaitMs;
        std::uint16_t usbLength;
        bool tcpBulk;
        std::int32_t tcpWaitMs;
        std::uint16_t tcpLength;
        std::int32_t gprsWaitMs;
    };
    std::int32_t readBlock(const ReadLimits& limits);
    std::int32_t keepBlock(std::int32_t count);
    // Writes one message through the worker's transport; true when sent.
    // Bluetooth carries nothing and counts as sent.
    bool writeMessage(std::span<const std::uint8_t> message);
    WorkerContext context_;

private:
    friend class WorkerThread;
    void execute();
    void finish();
    mutable std::mutex doneMutex_;
    std::condition_variable doneCondition_;
    bool done_ = false;     // the engine's wait may end
    bool returned_ = true;  // run() has returned
};

class TCommsThread final : public ExchangeWorker {
public:
    using ExchangeWorker::ExchangeWorker;

private:
    void run() override;
};

class TPingThread final : public ExchangeWorker {
public:
    using ExchangeWorker::ExchangeWorker;
    // Status byte values of a ping.
    static constexpr std::uint8_t kBeforeWrite = 0xFF;
    static constexpr std::uint8_t kWriteFailed = 0xF5;
    static constexpr std::uint8_t kDataReply = 0x50;

private:
    void run() override;
};

}  // namespace corax::devhub
