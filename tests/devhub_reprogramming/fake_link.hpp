// A scripted FirmwareLink for the page and run logic without a logger:
// answers from fields, records what was asked.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "reprogramming/firmware_link.hpp"

namespace corax::devhub::testing {

// Time that moves only when told (or when the code under test sleeps, on
// whichever thread: each sleep records the thread that slept).
class ManualClock final : public Clock {
public:
    Ms now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep(Ms duration) override
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
        slept.push_back(duration);
        sleptOn.push_back(std::this_thread::get_id());
    }
    void advance(Ms duration)
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
    }
    std::vector<Ms> slept;
    std::vector<std::thread::id> sleptOn;

private:
    mutable std::mutex mutex_;
    Ms now_{1000};
};

class FakeLink final : public reprogramming::FirmwareLink {
public:
    reprogramming::LinkKind linkKind = reprogramming::LinkKind::Usb;
    std::int32_t pipes = 2;
    std::uint8_t usbType = 0x82;
    std::uint8_t netType = 0x82;
    std::optional<std::string> version = std::string("CORAX_L1200");
    bool busy = false;
    std::vector<std::string> reports;
    std::vector<std::string> calls;
    ManualClock time;

    reprogramming::LinkKind kind() const override { return linkKind; }
    std::int32_t usbPipes() override { return pipes; }
    std::uint8_t usbHardwareType() override
    {
        calls.push_back("GetCoraxHW");
        return usbType;
    }
    std::uint8_t requestHardwareType() override
    {
        calls.push_back("94 00");
        return netType;
    }
    std::optional<std::string> readFirmwareVersion() override
    {
        calls.push_back("DC 00");
        return version;
    }
    bool exchangeBusy() const override { return busy; }
    void abandonExchange() override { calls.push_back("abandon"); }
    void prepareLogger() override { calls.push_back("AC 00 04"); }
    // Answers an exchange: fills `replyBytes` (R[i] at index i) and returns
    // whether a data reply came. None: no answer.
    std::function<bool(std::span<const std::uint8_t> body, bool appendSum)> onExchange;
    std::array<std::uint8_t, 16> replyBytes{};
    std::size_t replyLength = 16;  // how many of replyBytes the reply had
    bool reprogramming = false;    // what the run last told the link check
    std::vector<bool> reprogrammingChanges;
    bool exchange(std::span<const std::uint8_t> body, bool appendSum, std::uint16_t, bool) override
    {
        calls.push_back("exchange");
        return onExchange ? onExchange(body, appendSum) : false;
    }
    std::span<const std::uint8_t> reply() const override { return std::span(replyBytes).first(replyLength); }
    void dropLiveSpool() override { calls.push_back("drop"); }
    void setLoggerClock() override { calls.push_back("D8 02"); }
    void setReprogramming(bool active) override
    {
        reprogramming = active;
        reprogrammingChanges.push_back(active);
    }
    void reportToHost(std::string_view text) override { reports.emplace_back(text); }
    void processMessages() override {}
    Clock& clock() override { return time; }
};

}  // namespace corax::devhub::testing
