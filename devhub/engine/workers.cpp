/*
 * Runs each exchange step on one long-lived thread: start() waits for this worker's previous run,
 * resets its flags and counters and posts it, and the parked loop calls execute(), which is run()
 * and then finish(). The engine can wait on done_ with waitFinished(), or end that wait early with
 * markFinished(). join() waits on returned_, which only finish() sets once run() has returned.
 * TCommsThread writes `transmit` and reads one reply. TPingThread writes the ping frame and reads
 * its answer. Both store their results under the shared exchange lock.
 */
#include "engine/workers.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/transport.hpp"
#include "protocol/envelope.hpp"
#include "protocol/exchange_port.hpp"

namespace corax::devhub {

namespace {
// The step's transport waits are short (the network drain polls for 100 us):
// the default timer slack of 50 us would add half of that again.
constexpr unsigned long kWorkerTimerSlackNs = 1000;
}  // namespace

WorkerThread::~WorkerThread()
{
    {
        // stopping_ is set under the mutex so the loop's predicate cannot miss it. A job already
        // posted still runs, because the loop returns only once job_ is null.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WorkerThread::post(ExchangeWorker& job)
{
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        if (!thread_.joinable()) {
            // The thread starts on the first post only. Creating it under the mutex means two
            // posts cannot both start one.
            thread_ = std::thread([this] { loop(); });
        }
    }
    wake_.notify_one();
}

void WorkerThread::loop()
{
    ::prctl(PR_SET_TIMERSLACK, kWorkerTimerSlackNs, 0, 0, 0);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate covers spurious wake-ups and a notify sent before this wait began, since
        // post() stores job_ under the same mutex.
        wake_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
        if (job_ == nullptr) {
            return;
        }
        // Clearing job_ keeps the same step from running twice. Unlocking lets post() and the
        // destructor proceed while the step runs.
        ExchangeWorker* job = std::exchange(job_, nullptr);
        lock.unlock();
        job->execute();
        lock.lock();
    }
}

ExchangeWorker::~ExchangeWorker() { join(); }

void ExchangeWorker::start(WorkerThread& thread)
{
    // Joining first means the previous run of this worker has returned before its fields are
    // reset. returned_ starts true, so the first start does not block.
    join();
    {
        std::lock_guard lock(doneMutex_);
        // Both flags are cleared before posting, so neither wait sees the previous step's result.
        done_ = false;
        returned_ = false;
    }
    receiveCount = 0;
    blockCount = 0;
    thread.post(*this);
}

void ExchangeWorker::execute()
{
    run();
    finish();
}

bool ExchangeWorker::waitFinished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(doneMutex_);
    // The predicate is checked before sleeping, so a worker that already finished returns true
    // with no wait.
    return doneCondition_.wait_for(lock, limit, [this] { return done_; });
}

bool ExchangeWorker::finished() const
{
    std::lock_guard lock(doneMutex_);
    return done_;
}

void ExchangeWorker::markFinished()
{
    std::lock_guard lock(doneMutex_);
    // Only done_ is set: returned_ stays false, so join() still waits for the read.
    done_ = true;
}

void ExchangeWorker::join()
{
    std::unique_lock lock(doneMutex_);
    doneCondition_.wait(lock, [this] { return returned_; });
}

void ExchangeWorker::finish()
{
    // The exchange lock stays held across the flag change and the notify.
    std::lock_guard exchange(context_.flags.exchangeLock);
    {
        // Both at once: the engine that wakes up joins next and need not
        // sleep again for the second.
        std::lock_guard lock(doneMutex_);
        done_ = true;
        returned_ = true;
    }
    // Outside the lock, so the woken engine does not find it still held. The
    // engine frees its workers only after their thread has ended, so the
    // worker outlives this call even once the engine has seen returned_.
    doneCondition_.notify_all();
}

bool ExchangeWorker::writeMessage(std::span<const std::uint8_t> message)
{
    switch (interfaceCode) {
    // writeFailed treats -1, or 0xFF in the low byte, as not sent.
    case kInterfaceUsb: return !writeFailed(context_.transports.usbWrite(message));
    case kInterfaceLiveSpool: return !writeFailed(context_.transports.tcpWrite(message));
    case kInterfaceGprs: return !writeFailed(context_.transports.gprsWrite(gprsSocket, message));
    default: return true;
    }
}

std::int32_t ExchangeWorker::keepBlock(std::int32_t count)
{
    // The count is clamped to the receive buffer size, so later copies into `receive` stay in
    // bounds. For example, -1 gives 0 and 30000 gives 20052.
    blockCount = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(kReceiveBufferSize));
    return blockCount;
}

std::int32_t ExchangeWorker::readBlock(const ReadLimits& limits)
{
    std::int32_t count = 0;
    switch (interfaceCode) {
    case kInterfaceUsb: count = context_.transports.usbRead(limits.usbWaitMs, limits.usbLength, block); break;
    // GPRS reads take no length and never read in bulk.
    case kInterfaceGprs: count = context_.transports.gprsRead(gprsSocket, false, limits.gprsWaitMs, block); break;
    case kInterfaceLiveSpool:
        count = context_.transports.tcpRead(limits.tcpBulk, limits.tcpWaitMs, limits.tcpLength, block);
        break;
    default: break;
    }
    return keepBlock(count);
}

void TCommsThread::run()
{
    const std::uint16_t readLength = largeReads ? 4096 : 512;
    const bool bulk = raw;
    // If the write fails, status and receiveCount stay 0 and noConnection is raised.
    status = 0;
    if (!writeMessage({transmit.data(), static_cast<std::size_t>(transmitLength)})) {
        std::lock_guard lock(context_.flags.exchangeLock);
        context_.flags.noConnection = true;
        return;
    }
    std::int32_t count = 0;
    if (interfaceCode == kInterfaceUsb) {
        count = context_.transports.usbRead(readTimeout, readLength, block);
        // A status reply in front of the answer: the answer follows at once.
        if (count == 4 && block[1] == protocol::kStatusEcho) {
            count = context_.transports.usbRead(500, readLength, block);
        }
        count = keepBlock(count);
    } else {
        count = readBlock({readTimeout, readLength, bulk, readTimeout, readLength, readTimeout});
    }

    std::lock_guard lock(context_.flags.exchangeLock);
    if (context_.linkCheckMode && count == 4) {
        // During a link check any 4-byte answer shows the logger is there.
        context_.linkCheckAnswered = true;
        status = 1;
        receiveCount = 4;
        std::copy_n(block.begin(), 4, receive.begin());
        return;
    }
    // Anything shorter, or a lone 4-byte status echo, leaves status 0 and nothing copied. A normal
    // reply drops its length byte, so for count 10, 9 bytes land in `receive` and receiveCount
    // stays 10.
    if (count > 4 || (count == 4 && block[1] != protocol::kStatusEcho)) {
        receiveCount = count;
        context_.linkCheckAnswered = true;
        status = 1;
        if (raw) {
            std::copy_n(block.begin(), count, receive.begin());
        } else {
            std::copy_n(block.begin() + 1, count - 1, receive.begin());
        }
    }
}

void TPingThread::run()
{
    status = kBeforeWrite;
    context_.flags.noConnection = false;
    receiveCount = 0;
    if (!writeMessage(protocol::kPingFrame)) {
        std::lock_guard lock(context_.flags.exchangeLock);
        status = kWriteFailed;
        context_.flags.noConnection = true;
        return;
    }
    // USB waits 2000 ms for up to 64 bytes, LiveSpool 5 ms for up to 512 bytes (bulk when raw),
    // and GPRS 5000 ms.
    const std::int32_t count = readBlock({2000, 64, raw, 5, 512, 5000});

    std::lock_guard lock(context_.flags.exchangeLock);
    if (count > 0) {
        std::copy_n(block.begin(), count, receive.begin());
        receiveCount = count;
    }
    // Byte 3 is kept as the last ack and byte 2 becomes the status. An answer of 1 to 3 bytes is
    // copied but leaves status at kBeforeWrite.
    if (count == 4) {
        context_.flags.lastAck = block[3];
        if (block[3] == protocol::ack::kNoConnection) {
            context_.flags.noConnection = true;
            receiveCount = 0;
        }
        status = block[2];
    } else if (count > 4) {
        status = kDataReply;
    }
}

}  // namespace corax::devhub
