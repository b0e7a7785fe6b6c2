// The engine's transports: the C exports of usbbridge, netbridge and gprs,
// linked by name at load time.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "engine/transport.hpp"
#include "gprs.h"
#include "netbridge.h"
#include "usbbridge.h"

namespace corax::devhub {

namespace {

// Buffer sizes passed as the transports' trailing (unread) argument.
constexpr std::int32_t kWriteBufferSize = 20047;

// gprs calls back with a plain function pointer and no user data: one
// process-wide route to the current handler.
std::mutex gprsRouteMutex;
// Only gprsShowConnected sets or clears this, and it does so under gprsRouteMutex; while it is
// empty, reports are dropped.
GprsReportFn gprsRoute;

// Runs on whatever thread gprs calls back from. The mutex is held across the handler call, so
// gprsShowConnected cannot replace the route while a report is being delivered.
extern "C" void gprsReportTrampoline(ConnectionStatusRecord* record)
{
    if (record == nullptr) {
        return;
    }
    std::lock_guard lock(gprsRouteMutex);
    if (gprsRoute) {
        // strnlen keeps the text inside the record's array even when the array holds no
        // terminating zero.
        const std::size_t textLength = strnlen(record->text, sizeof record->text);
        gprsRoute(record->status, std::string_view(record->text, textLength));
    }
}

// netbridge's discovery callback has no user data either: the route of the
// discovery running (TCPDiscovery calls back on its own calling thread).
std::mutex discoveryMutex;
// Points at the caller's onLogger only while tcpDiscovery runs and is nullptr otherwise, so
// callbacks arriving outside a discovery are ignored.
const std::function<void(std::string_view)>* discoveryRoute = nullptr;

extern "C" void discoveryTrampoline(DiscoveryRecord record)
{
    if (discoveryRoute != nullptr) {
        (*discoveryRoute)(std::string_view(record.name, strnlen(record.name, sizeof record.name)));
    }
}

// Adapts the Transports interface to the bridges' C functions; it has no members, and its only
// shared state is the two routes above.
class ImportedTransports final : public Transports {
public:
    std::int32_t getPipes() override { return GetPipes(); }
    std::int32_t setInterface() override { return SetInterface(); }
    std::int32_t usbWrite(std::span<const std::uint8_t> message) override
    {
        return USBWrite(2000, static_cast<std::int32_t>(message.size()), message.data(), kWriteBufferSize);
    }
    std::int32_t usbRead(std::int32_t waitMs, std::uint16_t length, std::span<std::uint8_t> out) override
    {
        // A buffer smaller than the USB read capacity is refused with -1 and USBRead is never
        // called; tcpRead and gprsRead (512 bytes) check their buffers the same way.
        if (out.size() < kUsbReadCapacity) {
            return -1;
        }
        return USBRead(waitMs, length, out.data(), static_cast<std::int32_t>(out.size()));
    }
    bool usbAbortPipe(std::uint8_t pipe) override { return USBAbortPipe(pipe) != 0; }
    std::uint8_t usbSpeed() override
    {
        std::uint8_t speed = 0;
        // The return value of GetUSBSpeed is ignored, and 0 is returned if it writes nothing.
        GetUSBSpeed(&speed);
        return speed;
    }
    void usbStartLiveData(LiveDataFn callback) override { USB_Start_Live_Data(callback); }
    void usbStopLiveData() override { USB_Stop_Live_Data(); }
    std::int32_t getCoraxHW() override { return GetCoraxHW(); }

    bool tcpConnect(const std::string& loggerName, std::int32_t serverPort, const std::string& serverAddress,
                    const std::string& proxyAddress, std::int32_t proxyPort) override
    {
        return TCPConnect(loggerName.c_str(), serverPort, serverAddress.c_str(), proxyAddress.c_str(), proxyPort) != 0;
    }
    void tcpDisconnect() override { TCPDisconnect(); }
    std::int32_t tcpWrite(std::span<const std::uint8_t> message) override
    {
        return TCPWrite(2, static_cast<std::int32_t>(message.size()), message.data(), kWriteBufferSize);
    }
    std::int32_t tcpRead(bool bulk, std::int32_t waitMs, std::uint16_t length, std::span<std::uint8_t> out) override
    {
        if (out.size() < kNetReadCapacity) {
            return -1;
        }
        return TCPRead(bulk ? 1 : 0, waitMs, length, out.data(), static_cast<std::int32_t>(out.size()));
    }
    void tcpStartLiveData(LiveDataFn callback) override { TCP_Start_Live_Data(callback); }
    void tcpStopLiveData() override { TCP_Stop_Live_Data(); }
    std::int32_t tcpDiscovery(std::int32_t serverPort, const std::string& serverAddress,
                              const std::string& proxyAddress, const std::string& proxyPort,
                              const std::function<void(std::string_view)>& onLogger) override
    {
        std::lock_guard lock(discoveryMutex);
        // The mutex is held for the whole discovery, so concurrent discoveries run one after
        // another and the route always belongs to the one running.
        discoveryRoute = &onLogger;
        TCPSendCallBackInfo(&discoveryTrampoline);
        const std::int32_t count =
            TCPDiscovery(serverPort, serverAddress.c_str(), proxyAddress.c_str(), proxyPort.c_str());
        // The route is cleared before the lock is released, so the pointer never outlives
        // onLogger.
        discoveryRoute = nullptr;
        return count;
    }

    void gprsShowConnected(GprsReportFn handler) override
    {
        {
            std::lock_guard lock(gprsRouteMutex);
            // An empty handler unregisters: it clears the route and returns without calling gprs,
            // so later reports reach no handler.
            gprsRoute = std::move(handler);
            if (!gprsRoute) {
                return;
            }
        }
        // Called after the lock is released, so if gprs reports through the trampoline during this
        // call, the trampoline can still take the mutex.
        ShowConnectedCoraxes(&gprsReportTrampoline);
    }
    void gprsDisconnect(std::int32_t socket) override { GPRSDisconnect(socket); }
    std::int32_t gprsWrite(std::int32_t socket, std::span<const std::uint8_t> message) override
    {
        return GPRSWrite(socket, 2000, static_cast<std::int32_t>(message.size()), message.data(), kWriteBufferSize);
    }
    std::int32_t gprsRead(std::int32_t socket, bool bulk, std::int32_t waitMs, std::span<std::uint8_t> out) override
    {
        if (out.size() < 512) {
            return -1;
        }
        return GPRSRead(socket, bulk ? 1 : 0, waitMs, 512, out.data(), static_cast<std::int32_t>(out.size()));
    }
    void gprsStartLiveData(LiveDataFn callback) override { GPRS_Start_Live_Data(callback); }
    void gprsStopLiveData() override { GPRS_Stop_Live_Data(); }
    bool gprsLookForModem(int port, std::size_t bufferSize, std::string& description) override
    {
        // Ports outside 1..255 are refused because the port is passed to gprs as one byte.
        if (port < 1 || port > 255) {
            return false;
        }
        // gprs writes at most 200 characters and their terminator.
        std::string buffer(std::max<std::size_t>(bufferSize, 256), '\0');
        // Only a return of 1 counts as finding a modem; otherwise description is left unchanged.
        if (GPRSLookForInstalledModem(buffer.data(), static_cast<std::uint8_t>(port)) != 1) {
            return false;
        }
        // Copies up to the first zero byte, not the whole buffer.
        description.assign(buffer.c_str());
        return true;
    }
    void gprsDialUp(const std::string& number, int port) override
    {
        // Ports that do not fit in a byte are ignored and nothing is dialed.
        if (port >= 1 && port <= 255) {
            GPRSDialUP(number.c_str(), static_cast<std::uint8_t>(port));
        }
    }
};

}  // namespace

std::shared_ptr<Transports> importedTransports()
{
    // There is one instance per process. It is created on the first call (function-local static
    // initialisation is thread-safe) and shared by every caller.
    static const auto transports = std::make_shared<ImportedTransports>();
    return transports;
}

}  // namespace corax::devhub
