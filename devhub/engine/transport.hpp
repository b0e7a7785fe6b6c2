// The transport functions the engine uses, as one small interface. The real
// implementation calls the C exports of usbbridge, netbridge and gprs by name;
// tests can put a scripted one in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corax::devhub {

using LiveDataFn = void (*)(std::int32_t count, const std::uint8_t* data);
// A GPRS connection report: a status code, or (11 or more) the socket of a
// logger that called in, with the text of its first message.
using GprsReportFn = std::function<void(std::int32_t status, std::string_view text)>;

// Any USB read may place up to this many bytes in its buffer, whatever
// length was asked for.
inline constexpr std::size_t kUsbReadCapacity = 16384;
// GPRS and LiveSpool reads place at most this many bytes (4096 for large
// LiveSpool reads).
inline constexpr std::size_t kNetReadCapacity = 4096;

class Transports {
public:
    virtual ~Transports() = default;

    // usbbridge
    virtual std::int32_t getPipes() = 0;
    virtual std::int32_t setInterface() = 0;
    // 1 sent, -1 failed.
    virtual std::int32_t usbWrite(std::span<const std::uint8_t> message) = 0;
    // `out` must hold kUsbReadCapacity bytes. Count, or -1 for nothing.
    virtual std::int32_t usbRead(std::int32_t waitMs, std::uint16_t length, std::span<std::uint8_t> out) = 0;
    virtual bool usbAbortPipe(std::uint8_t pipe) = 0;
    virtual std::uint8_t usbSpeed() = 0;
    virtual void usbStartLiveData(LiveDataFn callback) = 0;
    virtual void usbStopLiveData() = 0;
    // usbbridge's GetCoraxHW: low byte the hardware type, 255 when no answer.
    virtual std::int32_t getCoraxHW() { return 255; }

    // netbridge
    virtual bool tcpConnect(const std::string& loggerName, std::int32_t serverPort, const std::string& serverAddress,
                            const std::string& proxyAddress, std::int32_t proxyPort) = 0;
    virtual void tcpDisconnect() = 0;
    virtual std::int32_t tcpWrite(std::span<const std::uint8_t> message) = 0;
    // `out` must hold kNetReadCapacity bytes.
    virtual std::int32_t tcpRead(bool bulk, std::int32_t waitMs, std::uint16_t length, std::span<std::uint8_t> out) = 0;
    virtual void tcpStartLiveData(LiveDataFn callback) = 0;
    virtual void tcpStopLiveData() = 0;
    // Asks the relay for the loggers it knows; `onLogger` gets each name, on
    // the calling thread, before this returns. The number reported.
    virtual std::int32_t tcpDiscovery(std::int32_t /*serverPort*/, const std::string& /*serverAddress*/,
                                      const std::string& /*proxyAddress*/, const std::string& /*proxyPort*/,
                                      const std::function<void(std::string_view name)>& /*onLogger*/)
    {
        return 0;
    }

    // gprs
    // Routes the library's connection reports to `handler` (empty: drop them).
    virtual void gprsShowConnected(GprsReportFn handler) = 0;
    virtual void gprsDisconnect(std::int32_t socket) = 0;
    virtual std::int32_t gprsWrite(std::int32_t socket, std::span<const std::uint8_t> message) = 0;
    // `out` must hold 512 bytes. Count, 0 on time-out, -1 on error.
    virtual std::int32_t gprsRead(std::int32_t socket, bool bulk, std::int32_t waitMs, std::span<std::uint8_t> out) = 0;
    virtual void gprsStartLiveData(LiveDataFn callback) = 0;
    virtual void gprsStopLiveData() = 0;
    // A modem on serial port `port`: true with its description (read into a
    // buffer of `bufferSize` bytes).
    virtual bool gprsLookForModem(int /*port*/, std::size_t /*bufferSize*/, std::string& /*description*/)
    {
        return false;
    }
    virtual void gprsDialUp(const std::string& /*number*/, int /*port*/) {}
};

// The transports linked into this library (usbbridge, netbridge, gprs).
std::shared_ptr<Transports> importedTransports();

// A transport write result of -1, or 0xFF in its low byte, is a failure.
constexpr bool writeFailed(std::int32_t result) { return result == -1 || (result & 0xFF) == 0xFF; }

}  // namespace corax::devhub
