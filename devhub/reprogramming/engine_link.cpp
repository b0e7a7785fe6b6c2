/*
 * Adapts the firmware page's FirmwareLink interface to devhub's serial engine, and adds the two
 * exported reprogramming requests. Each override forwards to one part of the engine: its exchange
 * and reply buffer, its transports' USB queries, its status and message path, or its clock. Every
 * request path here sets RawReply to false before sending. Requests go out in one of two ways:
 * sendAndWait with the timeout and request kind as arguments, or SendAndWait after ReplyTimeout
 * and NormalRequest have been stored on the engine.
 */
#include "reprogramming/engine_link.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "engine/link_flags.hpp"
#include "engine/serial_communication.hpp"
#include "protocol/reply_record.hpp"
#include "services/control.hpp"
#include "services/firmware_version.hpp"

namespace corax::devhub::reprogramming {

namespace {
constexpr std::uint16_t kHardwareTypeTimeoutMs = 4000;
constexpr std::uint16_t kReprogrammTimeoutMs = 1000;
constexpr std::array<std::uint8_t, 2> kHardwareTypeRequest{0x94, 0x00};
constexpr std::array<std::uint8_t, 3> kReprogrammRequest{0x98, 0x00, 0x00};
constexpr std::uint8_t kDallasRequest = 0x70;
// prepareLogger passes these two values to startStopLogging unchanged.
constexpr std::uint8_t kPrepareMode = 0;
constexpr std::uint16_t kPrepareValue = 4;
}  // namespace

LinkKind EngineFirmwareLink::kind() const
{
    // Any interface code other than the USB and live-spool codes maps to Other.
    switch (engine_.InterfaceCode) {
    case kInterfaceUsb: return LinkKind::Usb;
    case kInterfaceLiveSpool: return LinkKind::LiveSpool;
    default: return LinkKind::Other;
    }
}

std::int32_t EngineFirmwareLink::usbPipes() { return engine_.transports().getPipes(); }

std::uint8_t EngineFirmwareLink::usbHardwareType()
{
    // Only the low byte of the transports' hardware value is kept.
    return static_cast<std::uint8_t>(engine_.transports().getCoraxHW() & 0xFF);
}

std::uint8_t EngineFirmwareLink::requestHardwareType()
{
    engine_.RawReply = false;
    // Returns 0 when sendAndWait reports no stored reply; otherwise it returns reply byte R[2].
    if (!engine_.sendAndWait(kHardwareTypeRequest, kHardwareTypeTimeoutMs, true)) {
        return 0;
    }
    return engine_.ReplyBuffer[2];
}

std::optional<std::string> EngineFirmwareLink::readFirmwareVersion()
{
    engine_.RawReply = false;
    // Gives nullopt when the version service fails; otherwise the text is taken from the reply
    // buffer, bounded by ReplyLength.
    if (!services::readFirmwareVersion(engine_)) {
        return std::nullopt;
    }
    return std::string(services::firmwareTextOfReply(engine_.ReplyBuffer, engine_.ReplyLength));
}

bool EngineFirmwareLink::exchangeBusy() const { return engine_.ExchangeBusy(); }

void EngineFirmwareLink::abandonExchange()
{
    // The abort flag is raised only while the exchange lock is held, so it is never set inside a
    // section that holds the same lock.
    std::lock_guard lock(engine_.ExchangeLock());
    linkFlags().abortRequest = 1;
}

void EngineFirmwareLink::prepareLogger()
{
    // The 40,224-byte record lives on the heap rather than the stack, and it is dropped once the
    // service call returns.
    auto record = std::make_unique<DiagReplyRecord>();
    services::startStopLogging(engine_, kPrepareMode, kPrepareValue, *record);
}

bool EngineFirmwareLink::exchange(std::span<const std::uint8_t> body, bool appendSum, std::uint16_t timeoutMs,
                                  bool normalRequest)
{
    engine_.RawReply = false;
    if (appendSum) {
        return engine_.sendAndWait(body, timeoutMs, normalRequest);
    }
    // SendAndWait takes only the body, so the timeout and request kind must be on the engine
    // before the call.
    engine_.ReplyTimeout = timeoutMs;
    engine_.NormalRequest = normalRequest;
    return engine_.SendAndWait(body);
}

std::span<const std::uint8_t> EngineFirmwareLink::reply() const
{
    // A negative ReplyLength gives an empty span, and a length past the buffer is clipped to the
    // buffer. For example, -1 yields 0 bytes.
    const auto length = static_cast<std::size_t>(std::max<std::int32_t>(engine_.ReplyLength, 0));
    return std::span<const std::uint8_t>(engine_.ReplyBuffer).first(std::min(length, engine_.ReplyBuffer.size()));
}

void EngineFirmwareLink::dropLiveSpool() { engine_.dropLiveSpoolLink(); }

void EngineFirmwareLink::setLoggerClock() { services::setNewTime(engine_); }

void EngineFirmwareLink::setReprogramming(bool active) { engine_.ReprogrammingActive = active; }

void EngineFirmwareLink::reportToHost(std::string_view text) { engine_.showStatus(text); }

void EngineFirmwareLink::processMessages() { engine_.processMessages(); }

Clock& EngineFirmwareLink::clock() { return engine_.clock(); }

bool sendHxuReprogramm(TFormSerialCommunication& engine)
{
    engine.RawReply = false;
    return engine.sendAndWait(kReprogrammRequest, kReprogrammTimeoutMs, false);
}

bool sendFirmwareToDallas(TFormSerialCommunication& engine)
{
    engine.RawReply = false;
    // The one-byte request goes out through withSum, and NormalRequest is cleared first.
    // ReplyTimeout keeps whatever value the engine already holds.
    protocol::RequestBody request(kDallasRequest);
    engine.NormalRequest = false;
    return engine.SendAndWait(request.withSum());
}

}  // namespace corax::devhub::reprogramming
