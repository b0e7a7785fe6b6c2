// What the firmware page and the reprogramming run need from the connected
// logger and the host, as one small interface. EngineFirmwareLink
// (engine_link.hpp) is the real one over devhub's engine; tests may use it
// over a simulated logger or put their own in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/clock.hpp"

namespace corax::devhub::reprogramming {

enum class LinkKind { Usb, LiveSpool, Other };

class FirmwareLink {
public:
    virtual ~FirmwareLink() = default;

    virtual LinkKind kind() const = 0;
    // usbbridge's GetPipes (2: the controller runs its communication program).
    virtual std::int32_t usbPipes() = 0;
    // usbbridge's GetCoraxHW, low byte.
    virtual std::uint8_t usbHardwareType() = 0;
    // The hardware-type request 94 00 (4000 ms, normal): R[2], 0 without a reply.
    virtual std::uint8_t requestHardwareType() = 0;
    // The firmware-version read (DC 00); the reply's text from R[2] up to the
    // first NUL, nullopt when the read failed.
    virtual std::optional<std::string> readFirmwareVersion() = 0;

    // An exchange runs (re-entry from a message handler during its wait).
    virtual bool exchangeBusy() const = 0;
    // Asks the running exchange to give up.
    virtual void abandonExchange() = 0;
    // The logging-control request, mode 0 value 4 (result not used).
    virtual void prepareLogger() = 0;
    // One exchange. `appendSum` false sends the body as it is (the firmware
    // block carries no sum byte). True when a data reply arrived.
    virtual bool exchange(std::span<const std::uint8_t> body, bool appendSum, std::uint16_t timeoutMs,
                          bool normalRequest) = 0;
    // The last data reply, R[i] at index i, as many bytes as it had.
    virtual std::span<const std::uint8_t> reply() const = 0;
    // Closes the LiveSpool connection and marks the link as lost.
    virtual void dropLiveSpool() = 0;
    // Sets the logger's clock to the PC's local date and time.
    virtual void setLoggerClock() = 0;
    // A reprogramming runs (from its start until its job has ended): the
    // link check answers true without touching the device or the relay.
    virtual void setReprogramming(bool active) = 0;

    // A text for the host's message path.
    virtual void reportToHost(std::string_view text) = 0;
    // Lets the owner thread's pending messages run once.
    virtual void processMessages() = 0;
    virtual Clock& clock() = 0;
};

}  // namespace corax::devhub::reprogramming
