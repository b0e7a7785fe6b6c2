// A transport set whose far end is the simulated logger's core, in process:
// every message written goes to LoggerCore::handle() and its reply blocks
// wait to be read. It also records every call, so tests can see what the
// engine touched, and it can play a USB device with any pipe count, a link
// that refuses writes, or a logger that vanishes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/clock.hpp"
#include "engine/transport.hpp"
#include "logger_core.hpp"

namespace corax::devhub::testing {

class CoreTransports final : public Transports {
public:
    explicit CoreTransports(sim::LoggerCore& core) : core_(core) {}

    // Scripted device and link state.
    std::atomic<int> pipes{2};
    std::atomic<int> setInterfaceResult{0};
    std::atomic<bool> failWrites{false};
    std::atomic<bool> connectResult{true};
    std::atomic<std::uint8_t> speed{2};
    // LiveSpool writes fail unless the last TCPConnect joined (as netbridge's do).
    std::atomic<bool> requireTcpConnection{false};
    // Longest real wait of a read that finds nothing, whatever it asked for.
    std::chrono::milliseconds readWaitCap{300};
    // Reads ignore their own limit and wait readWaitCap (or an abort).
    std::atomic<bool> stuckReads{false};

    // Time-outs on the engine's clock: a read that finds nothing to come
    // (nothing queued, not even a delayed reply) ends at once and its whole
    // wait passes on `clock`, so silent loggers cost no real time. Without a
    // clock such reads wait in real time, up to readWaitCap.
    void useClock(std::shared_ptr<SkippingClock> clock)
    {
        std::lock_guard lock(mutex_);
        clock_ = std::move(clock);
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& name) const
    {
        const auto all = calls();
        return static_cast<int>(std::count(all.begin(), all.end(), name));
    }
    std::vector<sim::Bytes> written() const
    {
        std::lock_guard lock(mutex_);
        return written_;
    }
    // The wait every read asked for, in order.
    std::vector<std::int32_t> readWaits() const
    {
        std::lock_guard lock(mutex_);
        return readWaits_;
    }
    bool vanished() const
    {
        std::lock_guard lock(mutex_);
        return vanished_;
    }
    // The handler the engine registered for GPRS reports.
    GprsReportFn gprsHandler() const
    {
        std::lock_guard lock(mutex_);
        return gprsHandler_;
    }

    std::int32_t getPipes() override { return note("GetPipes"), pipes.load(); }
    std::int32_t setInterface() override { return note("SetInterface"), setInterfaceResult.load(); }
    std::int32_t usbWrite(std::span<const std::uint8_t> message) override { return deliver("USBWrite", message, 1); }
    std::int32_t usbRead(std::int32_t waitMs, std::uint16_t, std::span<std::uint8_t> out) override
    {
        noteWait(waitMs);
        return take("USBRead", waitMs, out);
    }
    bool usbAbortPipe(std::uint8_t) override
    {
        note("USBAbortPipe");
        std::lock_guard lock(mutex_);
        aborted_ = true;
        ready_.notify_all();
        return true;
    }
    std::uint8_t usbSpeed() override { return note("GetUSBSpeed"), speed.load(); }
    void usbStartLiveData(LiveDataFn) override { note("USB_Start_Live_Data"); }
    void usbStopLiveData() override { note("USB_Stop_Live_Data"); }

    bool tcpConnect(const std::string& name, std::int32_t port, const std::string& server, const std::string& proxy,
                    std::int32_t proxyPort) override
    {
        note("TCPConnect " + name + " " + std::to_string(port) + " " + server + " " + proxy + " " +
             std::to_string(proxyPort));
        tcpJoined_ = connectResult.load();
        return tcpJoined_;
    }
    void tcpDisconnect() override
    {
        note("TCPDisconnect");
        tcpJoined_ = false;
    }
    std::int32_t tcpWrite(std::span<const std::uint8_t> message) override
    {
        if (requireTcpConnection && !tcpJoined_) {
            note("TCPWrite");
            return -1;
        }
        return deliver("TCPWrite", message, static_cast<std::int32_t>(message.size()) + 4);
    }
    std::int32_t tcpRead(bool, std::int32_t waitMs, std::uint16_t, std::span<std::uint8_t> out) override
    {
        noteWait(waitMs);
        return take("TCPRead", 4000, out);
    }
    void tcpStartLiveData(LiveDataFn) override { note("TCP_Start_Live_Data"); }
    void tcpStopLiveData() override { note("TCP_Stop_Live_Data"); }

    void gprsShowConnected(GprsReportFn handler) override
    {
        note(handler ? "ShowConnectedCoraxes" : "ShowConnectedCoraxes(none)");
        std::lock_guard lock(mutex_);
        gprsHandler_ = std::move(handler);
    }
    void gprsDisconnect(std::int32_t socket) override { note("GPRSDisconnect " + std::to_string(socket)); }
    std::int32_t gprsWrite(std::int32_t socket, std::span<const std::uint8_t> message) override
    {
        return deliver("GPRSWrite " + std::to_string(socket), message, static_cast<std::int32_t>(message.size()) + 4);
    }
    std::int32_t gprsRead(std::int32_t socket, bool, std::int32_t waitMs, std::span<std::uint8_t> out) override
    {
        noteWait(waitMs);
        const std::int32_t n = take("GPRSRead " + std::to_string(socket), waitMs, out);
        return n < 0 ? 0 : n;
    }
    void gprsStartLiveData(LiveDataFn) override { note("GPRS_Start_Live_Data"); }
    void gprsStopLiveData() override { note("GPRS_Stop_Live_Data"); }

private:
    void note(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(name);
    }
    void noteWait(std::int32_t waitMs)
    {
        std::lock_guard lock(mutex_);
        readWaits_.push_back(waitMs);
    }

    std::int32_t deliver(const std::string& name, std::span<const std::uint8_t> message, std::int32_t sent)
    {
        note(name);
        sim::Bytes bytes;
        {
            std::lock_guard lock(mutex_);
            if (failWrites || vanished_ || message.empty()) {
                return -1;
            }
            bytes.assign(message.begin(), message.begin() + std::min<std::size_t>(message[0] & 0x7F, message.size()));
            written_.push_back(bytes);
        }
        auto response = core_.handle(bytes);
        std::lock_guard lock(mutex_);
        const auto at = std::chrono::steady_clock::now() + response.delay;
        for (auto& block : response.blocks) {
            queue_.push_back({std::move(block), at});
        }
        if (response.dropConnection) {
            vanished_ = true;
        }
        ready_.notify_all();
        return sent;
    }

    std::int32_t take(const std::string& name, std::int32_t waitMs, std::span<std::uint8_t> out)
    {
        note(name);
        std::unique_lock lock(mutex_);
        aborted_ = false;
        const auto deadline =
            std::chrono::steady_clock::now() +
            (stuckReads ? readWaitCap
                        : std::min<std::chrono::milliseconds>(std::chrono::milliseconds(waitMs), readWaitCap));
        while (true) {
            if (vanished_) {
                return -1;
            }
            if (!queue_.empty() && queue_.front().at <= std::chrono::steady_clock::now()) {
                const auto block = std::move(queue_.front().bytes);
                queue_.pop_front();
                const std::size_t n = std::min(block.size(), out.size());
                std::copy_n(block.begin(), n, out.begin());
                return static_cast<std::int32_t>(n);
            }
            if (aborted_ || std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            if (clock_ && !stuckReads && queue_.empty()) {
                // Only a write brings replies, and the engine writes nothing
                // while its read runs: the wait can only run out.
                clock_->sleep(std::chrono::milliseconds(waitMs));
                return -1;
            }
            auto until = deadline;
            if (!queue_.empty()) {
                until = std::min(until, queue_.front().at);
            }
            ready_.wait_until(lock, until);
        }
    }

    struct Block {
        sim::Bytes bytes;
        std::chrono::steady_clock::time_point at;
    };
    sim::LoggerCore& core_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Block> queue_;
    std::vector<std::string> calls_;
    std::vector<sim::Bytes> written_;
    std::vector<std::int32_t> readWaits_;
    GprsReportFn gprsHandler_;
    std::shared_ptr<SkippingClock> clock_;
    bool vanished_ = false;
    std::atomic<bool> tcpJoined_{false};
    bool aborted_ = false;
};

}  // namespace corax::devhub::testing
