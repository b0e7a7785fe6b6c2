// What the protocol pieces of devhub (reply-frame download, raw reply copy,
// and the service exports built on them) need from the engine's exchange.
// The engine implements it; tests can drive the pieces through a fake.
//
// CONTRACT between the engine and the protocol pieces: extend, don't rename.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corax::devhub {

inline constexpr int32_t kInterfaceUsb = 1;
inline constexpr int32_t kInterfaceBluetooth = 8;
inline constexpr int32_t kInterfaceGprs = 9;
inline constexpr int32_t kInterfaceLiveSpool = 10;
inline constexpr int32_t kInterfaceNone = 255;

class ExchangePort {
public:
    virtual ~ExchangePort() = default;

    // One synchronous exchange. `body` is command byte and payload; the
    // running sum is appended by the port. Sets the reply time-out (0 -> 2000)
    // and the normal-request mark for this request only. Result as the
    // engine's SendAndWait: true when a data reply is in the reply buffer.
    virtual bool sendAndWait(std::span<const std::uint8_t> body, std::uint16_t replyTimeoutMs, bool normalRequest) = 0;

    // Reply buffer with the exchange's indexing: element i holds R[i]
    // (element 0 unused), valid up to replyLength() - 1 (raw mode: replyLength()).
    virtual std::span<const std::uint8_t> replyBuffer() const = 0;
    virtual std::int32_t replyLength() const = 0;

    virtual std::int32_t interfaceCode() const = 0;
    bool isUsbLink() const { return interfaceCode() == kInterfaceUsb; }

    // Adds a line to the engine's event list (when event logging is on).
    virtual void addEvent(std::string_view line) = 0;
};

}  // namespace corax::devhub
