// A logger link played from fuzz input, for driving devhub's engine without
// I/O: every read takes the next step of the script, writes succeed unless
// the script says otherwise, and time is virtual (pauses cost nothing).
//
// Script steps (one control byte, then its operands):
//   0x00..0xEF  a block of that many bytes, taken from the script
//   0xF0        nothing arrives (the read times out)
//   0xF1        the next write fails
//   0xF2        the host asks to abort at its next keep-alive call
//   0xF3 hi lo  a block of (hi lo) bytes taken from the script (zeros past
//               its end), up to what the read may hold
//   0xF4 s a    a status reply 04 40 s a
//   0xF5 hi lo b  a block of (hi lo) bytes b, up to what the read may hold
//   other       a block of one byte (the control byte itself)
// Once the script is used up every read finds nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "devhub.h"
#include "engine/clock.hpp"
#include "engine/link_flags.hpp"
#include "engine/serial_communication.hpp"
#include "engine/transport.hpp"

namespace corax::devhub::fuzzing {

// A property of the run that must hold.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Milliseconds that pass only when the engine pauses.
class VirtualClock final : public Clock {
public:
    Ms now() const override { return Ms(now_.load()); }
    void sleep(Ms duration) override { now_ += duration.count(); }

private:
    std::atomic<long long> now_{0};
};

class ScriptedLink final : public Transports {
public:
    explicit ScriptedLink(std::span<const std::uint8_t> script) : script_(script) {}

    // Reads that found the script used up.
    int readsAfterEnd() const
    {
        std::lock_guard lock(mutex_);
        return readsAfterEnd_;
    }
    // Takes a pending abort request (set by step 0xF2).
    bool takeAbort()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(abort_, false);
    }
    std::int32_t pipes = 2;

    std::int32_t getPipes() override { return pipes; }
    std::int32_t setInterface() override { return 0; }
    std::int32_t usbWrite(std::span<const std::uint8_t>) override { return write() ? 1 : -1; }
    std::int32_t usbRead(std::int32_t, std::uint16_t, std::span<std::uint8_t> out) override
    {
        const auto n = read(out.first(std::min(out.size(), kUsbReadCapacity)));
        return n > 0 ? n : -1;
    }
    bool usbAbortPipe(std::uint8_t) override { return true; }
    std::uint8_t usbSpeed() override { return 2; }
    void usbStartLiveData(LiveDataFn) override {}
    void usbStopLiveData() override {}

    bool tcpConnect(const std::string&, std::int32_t, const std::string&, const std::string&, std::int32_t) override
    {
        return true;
    }
    void tcpDisconnect() override {}
    std::int32_t tcpWrite(std::span<const std::uint8_t> message) override
    {
        return write() ? static_cast<std::int32_t>(message.size()) + 4 : -1;
    }
    std::int32_t tcpRead(bool, std::int32_t, std::uint16_t, std::span<std::uint8_t> out) override
    {
        const auto n = read(out.first(std::min(out.size(), kNetReadCapacity)));
        return n > 0 ? n : -1;
    }
    void tcpStartLiveData(LiveDataFn) override {}
    void tcpStopLiveData() override {}

    void gprsShowConnected(GprsReportFn handler) override { gprsHandler = std::move(handler); }
    void gprsDisconnect(std::int32_t) override {}
    std::int32_t gprsWrite(std::int32_t, std::span<const std::uint8_t> message) override
    {
        return write() ? static_cast<std::int32_t>(message.size()) + 4 : -1;
    }
    std::int32_t gprsRead(std::int32_t, bool, std::int32_t, std::span<std::uint8_t> out) override
    {
        return read(out.first(std::min<std::size_t>(out.size(), 512)));
    }
    void gprsStartLiveData(LiveDataFn) override {}
    void gprsStopLiveData() override {}

    GprsReportFn gprsHandler;

private:
    bool write()
    {
        std::lock_guard lock(mutex_);
        return !std::exchange(failWrite_, false);
    }

    // The next block into `out`; 0 for nothing.
    std::int32_t read(std::span<std::uint8_t> out)
    {
        std::lock_guard lock(mutex_);
        while (at_ < script_.size()) {
            const std::uint8_t step = script_[at_++];
            switch (step) {
            case 0xF0: return 0;
            case 0xF1: failWrite_ = true; continue;
            case 0xF2: abort_ = true; continue;
            case 0xF3: {
                const std::size_t wanted = (std::size_t{operand()} << 8) | operand();
                return block(out, std::min(wanted, out.size()));
            }
            case 0xF4: {
                if (out.size() < 4)
                    return 0;
                out[0] = 0x04;
                out[1] = 0x40;
                out[2] = operand();
                out[3] = operand();
                return 4;
            }
            case 0xF5: {
                const std::size_t wanted = (std::size_t{operand()} << 8) | operand();
                const std::size_t n = std::min(wanted, out.size());
                std::fill_n(out.begin(), n, operand());
                return static_cast<std::int32_t>(n);
            }
            default:
                if (step > 0xF5) {
                    out[0] = step;
                    return 1;
                }
                return block(out, std::min<std::size_t>(step, out.size()));
            }
        }
        ++readsAfterEnd_;
        return 0;
    }
    std::uint8_t operand() { return at_ < script_.size() ? script_[at_++] : 0; }
    std::int32_t block(std::span<std::uint8_t> out, std::size_t n)
    {
        const std::size_t given = std::min(n, script_.size() - at_);
        std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(at_), given, out.begin());
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(given), n - given, 0);
        at_ += given;
        return static_cast<std::int32_t>(n);
    }

    mutable std::mutex mutex_;
    std::span<const std::uint8_t> script_;
    std::size_t at_ = 0;
    bool failWrite_ = false;
    bool abort_ = false;
    int readsAfterEnd_ = 0;
};

// The host's keep-alive procedure: passes the script's abort requests on,
// and once the script is used up gives each exchange a few reads to end by
// itself (a step of the exchange reads at most twice). An exchange still
// reading after that polls a logger that says nothing more, which is a fault
// on every link. Counting reads, not calls, keeps the bound free of timing.
class KeepAlive {
public:
    static constexpr int kReadsAfterScript = 12;

    static void install(ScriptedLink& link)
    {
        link_ = &link;
        readsBefore_ = 0;
    }
    static void call(std::uint8_t* abortRequest, std::int32_t)
    {
        if (link_ == nullptr)
            return;
        if (link_->takeAbort())
            *abortRequest = 1;
        if (link_->readsAfterEnd() - readsBefore_ > kReadsAfterScript)
            std::abort();  // the exchange keeps polling a silent logger
    }
    // Before each exchange.
    static void reset(LinkFlags& flags)
    {
        readsBefore_ = link_ != nullptr ? link_->readsAfterEnd() : 0;
        flags.abortRequest = 0;
    }

private:
    static inline ScriptedLink* link_ = nullptr;
    static inline int readsBefore_ = 0;
};

// devhub's engine over `link`: virtual time, the link's keep-alive procedure.
inline std::unique_ptr<TFormSerialCommunication> engineOver(const std::shared_ptr<ScriptedLink>& link)
{
    EngineOptions options;
    options.transports = link;
    options.clock = std::make_shared<VirtualClock>();
    auto engine = std::make_unique<TFormSerialCommunication>(std::move(options));
    KeepAlive::install(*link);
    engine->setKeepAlive(&KeepAlive::call);
    return engine;
}

}  // namespace corax::devhub::fuzzing
