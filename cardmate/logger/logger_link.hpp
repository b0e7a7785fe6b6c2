// The calls the logger actions make into devhub, behind a small interface so
// the actions' logic is tested against any link (devhub over a simulated
// logger, or a scripted one) and the windows stay thin.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace corax::cardmate {

// The logger's date-and-time record: 0 operation (1 read, 2 write), then
// seconds, minutes, hours, day of the week (1 = Monday ... 7 = Sunday), day,
// month, year - 2000.
using ClockRecord = std::array<std::uint8_t, 8>;

class LoggerLink {
public:
    virtual ~LoggerLink() = default;
    // True when a logger answers; writes the interface code.
    virtual bool checkConnections(std::uint8_t& interfaceCode) = 0;
    // devhub's own window on `page` (1: firmware); true after it closed.
    virtual bool openSettings(std::uint8_t page) = 0;
    virtual bool readWriteDateTime(ClockRecord& record) = 0;
    // The logger's answer to "format your card": 10 or 255 = no card.
    virtual std::uint8_t requestFormatSd() = 0;
    // False on failure; else total and done as the logger reports them.
    virtual bool requestFormatStatus(std::uint32_t& total, std::uint32_t& done) = 0;
    virtual void requestEraseVehicle(bool erase) = 0;
    // At least the 14 bytes of the version text into `buffer`.
    virtual bool readFirmwareVersion(std::span<std::uint8_t, 30> buffer) = 0;
};

// Blocking pauses of the actions (tests pass one that only records them).
using Sleep = std::function<void(std::chrono::milliseconds)>;
void sleepFor(std::chrono::milliseconds duration);

}  // namespace corax::cardmate
