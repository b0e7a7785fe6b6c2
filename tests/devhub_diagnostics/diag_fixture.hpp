// The diagnostic exports over the simulated logger with its control unit,
// K-Line and dash, on a USB or a LiveSpool interface. What reached the
// logger is read on the logger's side; the reply time-out each request was
// sent with is the wait of the first read after it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dash/dash.hpp"
#include "dash/dash_handlers.hpp"
#include "devhub/device_fixture.hpp"
#include "diagnostics/engine_link.hpp"
#include "ecu/ecu.hpp"
#include "ecu/ecu_handlers.hpp"
#include "ecu/kline.hpp"

namespace corax::devhub::testing {

// Time for the dash's polling windows and the routine pauses: every look at
// the clock moves it on by `step`, so windows close after a fixed number of
// polls whatever the machine's speed.
class StepClock final : public Clock {
public:
    // Only the count is kept, so the step is added as a plain number of milliseconds.
    explicit StepClock(Ms step) : step_(step.count()) {}
    // fetch_add returns the time before the step. The first reading is 0, the next 50 with this
    // fixture's step, and so on, so even a const read moves time forward.
    Ms now() const override { return Ms(now_.fetch_add(step_)); }
    void sleep(Ms duration) override
    {
        // Sleeping advances time at once without blocking, and also adds to the total slept and
        // the sleep count that tests can check.
        now_ += duration.count();
        slept_ += duration.count();
        sleeps_ += 1;
    }
    // Unlike now(), these reads leave the clock where it is, so measuring does not shift the
    // timing being measured.
    long long elapsed() const { return now_.load(); }
    long long slept() const { return slept_.load(); }
    int sleeps() const { return sleeps_.load(); }

private:
    long long step_;
    mutable std::atomic<long long> now_{0};
    std::atomic<long long> slept_{0};
    std::atomic<int> sleeps_{0};
};

// Forwards to the in-process logger and notes the wait of the first read
// after each write (the reply time-out the engine gave that request).
class TimingTransports final : public Transports {
public:
    explicit TimingTransports(std::shared_ptr<CoreTransports> inner) : inner_(std::move(inner)) {}

    struct Sent {
        sim::Bytes frame;
        // -1 means no read has followed this write yet.
        std::int32_t readWait = -1;
    };
    std::vector<Sent> sent() const
    {
        // A copy is returned under the lock so tests can go through it while transport threads go
        // on writing.
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

    std::int32_t getPipes() override { return inner_->getPipes(); }
    std::int32_t setInterface() override { return inner_->setInterface(); }
    std::int32_t usbWrite(std::span<const std::uint8_t> message) override
    {
        // The frame is recorded after the inner write returns, whatever its result.
        return wrote(message, inner_->usbWrite(message));
    }
    std::int32_t usbRead(std::int32_t waitMs, std::uint16_t length, std::span<std::uint8_t> out) override
    {
        read(waitMs);
        return inner_->usbRead(waitMs, length, out);
    }
    bool usbAbortPipe(std::uint8_t pipe) override { return inner_->usbAbortPipe(pipe); }
    std::uint8_t usbSpeed() override { return inner_->usbSpeed(); }
    void usbStartLiveData(LiveDataFn callback) override { inner_->usbStartLiveData(callback); }
    void usbStopLiveData() override { inner_->usbStopLiveData(); }
    bool tcpConnect(const std::string& name, std::int32_t port, const std::string& server, const std::string& proxy,
                    std::int32_t proxyPort) override
    {
        return inner_->tcpConnect(name, port, server, proxy, proxyPort);
    }
    void tcpDisconnect() override { inner_->tcpDisconnect(); }
    std::int32_t tcpWrite(std::span<const std::uint8_t> message) override
    {
        return wrote(message, inner_->tcpWrite(message));
    }
    std::int32_t tcpRead(bool bulk, std::int32_t waitMs, std::uint16_t length, std::span<std::uint8_t> out) override
    {
        read(waitMs);
        return inner_->tcpRead(bulk, waitMs, length, out);
    }
    void tcpStartLiveData(LiveDataFn callback) override { inner_->tcpStartLiveData(callback); }
    void tcpStopLiveData() override { inner_->tcpStopLiveData(); }
    void gprsShowConnected(GprsReportFn handler) override { inner_->gprsShowConnected(std::move(handler)); }
    void gprsDisconnect(std::int32_t socket) override { inner_->gprsDisconnect(socket); }
    std::int32_t gprsWrite(std::int32_t socket, std::span<const std::uint8_t> message) override
    {
        return wrote(message, inner_->gprsWrite(socket, message));
    }
    std::int32_t gprsRead(std::int32_t socket, bool bulk, std::int32_t waitMs, std::span<std::uint8_t> out) override
    {
        read(waitMs);
        return inner_->gprsRead(socket, bulk, waitMs, out);
    }
    void gprsStartLiveData(LiveDataFn callback) override { inner_->gprsStartLiveData(callback); }
    void gprsStopLiveData() override { inner_->gprsStopLiveData(); }

private:
    std::int32_t wrote(std::span<const std::uint8_t> message, std::int32_t result)
    {
        std::lock_guard lock(mutex_);
        sent_.push_back({sim::Bytes(message.begin(), message.end()), -1});
        return result;
    }
    // Only the first read after a write fills in readWait, and reads before any write are ignored.
    // Write A, read with 500, read with 100 leaves A.readWait = 500.
    void read(std::int32_t waitMs)
    {
        std::lock_guard lock(mutex_);
        if (!sent_.empty() && sent_.back().readWait < 0) {
            sent_.back().readWait = waitMs;
        }
    }

    std::shared_ptr<CoreTransports> inner_;
    // mutable so the const sent() can lock it.
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

enum class Link { Usb, LiveSpool };

inline std::string linkName(const ::testing::TestParamInfo<Link>& info)
{
    return info.param == Link::Usb ? "Usb" : "LiveSpool";
}

// A request frame as the logger receives it: length byte (bit 7 without the
// normal-request mark), body, sum.
inline sim::Bytes framed(const sim::Bytes& body, bool marked)
{
    // The length counts the length byte and the sum. Body {0x88, 0x02} unmarked gives 4 | 0x80 =
    // 0x84, then 0x88, 0x02 and the sum 0x8A: the 4-byte frame read that frameReads looks for.
    sim::Bytes frame{static_cast<std::uint8_t>((body.size() + 2) | (marked ? 0 : 0x80))};
    std::uint8_t sum = 0;
    for (const auto b : body) {
        frame.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    frame.push_back(sum);
    return frame;
}

class DiagFixture : public DeviceFixture, public ::testing::WithParamInterface<Link> {
protected:
    sim::Ecu ecu;
    sim::KLine kline;
    sim::Dash::Options dashOptions;
    std::unique_ptr<sim::Dash> dash;
    // Base classes are built before members, so DeviceFixture's `transports` already exists when
    // it is wrapped here.
    std::shared_ptr<TimingTransports> timing = std::make_shared<TimingTransports>(transports);
    // A 50 ms step: each clock reading in the engine's polling loops costs 50 ms of simulated
    // time.
    std::shared_ptr<StepClock> stepClock = std::make_shared<StepClock>(Clock::Ms(50));

    // The engine's transports are ignored and the recorder is installed in their place, so every
    // write and read passes through `timing`.
    void useTransports(std::shared_ptr<Transports>) override { setTransportsForTesting(timing); }

    void SetUp() override
    {
        DeviceFixture::SetUp();
        // The step clock is installed before anything opens, so every window and pause in the
        // tests runs on simulated time. TearDown removes it before the base class tears down.
        diag::setClockForTesting(stepClock);
        const bool usb = GetParam() == Link::Usb;
        sim::registerKLineHandlers(core, kline);
        sim::registerEcuHandlers(core, ecu, usb ? sim::LinkKind::Usb : sim::LinkKind::Network);
        // The dash starts with default options; tests change dashOptions and call makeDash again.
        makeDash(dashOptions);
        if (usb) {
            writeSettings("[Settings]\nCommunication=USB\n");
            ASSERT_TRUE(open());
        } else {
            writeSettings("[Settings]\nCommunication=LiveSpool\nSerial Number=CORAX-T\n[GPRS]\n"
                          "TCP/IP server=127.0.0.1\nTCP/IP port=4000\n");
            ASSERT_TRUE(open());
            // On LiveSpool, open() alone is not enough: ChangeInterface must also succeed before
            // the diagnostic calls are used.
            ASSERT_TRUE(ChangeInterface());
        }
        // Traffic from setup is dropped so the tests count only their own requests.
        forget();
    }

    void TearDown() override
    {
        diag::setClockForTesting(nullptr);
        DeviceFixture::TearDown();
    }

    void makeDash(sim::Dash::Options options)
    {
        // Replacing the unique_ptr destroys the previous simulated dash; the handlers are then
        // registered for the new one.
        dash = std::make_unique<sim::Dash>(std::move(options));
        sim::registerDashHandlers(core, *dash);
    }

    void forget()
    {
        // Both records are cleared together: the logger's received messages and the recorder's
        // frames with their read waits.
        core.clearReceived();
        timing->clear();
    }

    // Requests the logger received, pings left out.
    std::vector<sim::Bytes> requests() const
    {
        std::vector<sim::Bytes> out;
        for (const auto& message : core.received()) {
            // Only a message that is exactly these three bytes is dropped, so a longer request
            // that starts the same way is kept.
            if (message.bytes != sim::Bytes{0x03, 0x40, 0x40}) {
                out.push_back(message.bytes);
            }
        }
        return out;
    }
    // The frame reads (88 n) among them, by n.
    std::vector<int> frameReads() const
    {
        std::vector<int> out;
        for (const auto& r : requests()) {
            if (r.size() == 4 && r[0] == 0x84 && r[1] == 0x88) {
                out.push_back(r[2]);
            }
        }
        return out;
    }
};

}  // namespace corax::devhub::testing
