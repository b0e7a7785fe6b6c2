// A simulated EZ-USB FX2 controller of a Corax logger, behind usbbridge's
// UsbBackend seam. It answers logger messages through the simulated logger's
// message layer (LoggerCore) like the LiveSpool link does, adds the trailing
// status reply that the USB logger sends after a data reply, keeps the
// controller's 64 KB memory and CPUCS for the firmware-load requests, and
// records every transfer so tests can check the traffic.
//
// Descriptors: a controller without a program shows the FX2's factory
// defaults (fx2_descriptors.hpp), the communication firmware the logger's
// bulk 0x04/0x86 interface. Bulk IN data move in packets of the speed's
// size (64 or 512 bytes): a transfer ends with a short packet or when it is
// full, so a reply longer than the transfer stays for the next one, and a
// reply that fills whole packets runs on into the next reply (no
// zero-length packet ends it), as on the wire.
//
// Programs: a program released from reset is recognised by a text in its
// image (sim_reprogram.hpp). The unlock program shows the logger's two pipes
// and answers the reprogramming messages (SimReprogramTarget) instead of the
// logger core; the boot loader and any other program restart the
// controller as `communicationFirmwareAfterLoad` says.
//
// Time: by default a transfer that would have to wait returns at once as if
// its time-out had passed (TimedOut, the time-out recorded), so tests never
// sleep. With realTime set, transfers really wait (for data, an abort, a
// pull-out or the time-out); a transfer without time-out always waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "logger/logger_core.hpp"
#include "sim_reprogram.hpp"
#include "usb_backend.hpp"
#include "usb_descriptors.hpp"

namespace corax::sim {

class SimFx2 : public std::enable_shared_from_this<SimFx2> {
public:
    struct Options {
        corax::usb::UsbId loggerId{0x04B4, 0x1004};  // after the communication firmware started
        bool communicationFirmware = true;           // false: a bare controller with the factory descriptors
        corax::usb::Speed speed = corax::usb::Speed::High;
        bool trailingStatus = true;  // 04 40 40 00 after every data reply
        bool realTime = false;
        // What a program released from reset shows after it restarted: the
        // communication firmware, or (false) the factory descriptors again.
        // The loader program is recognised by its signature and keeps the
        // device as it is.
        bool communicationFirmwareAfterLoad = true;
        // Answer to the hardware-type request 04 94 98 CC: byte 2 is the type
        // less 112, then the secondary kind and the settings state.
        std::uint8_t hardwareType = 0x71;
        std::uint8_t secondaryKind = 0;
        std::uint8_t settingsState = 0;
    };

    enum class Program { None, Communication, Unlock, BootLoader };

    struct ControlTransfer {
        std::uint8_t requestType = 0;
        std::uint8_t request = 0;
        std::uint16_t value = 0;
        std::uint16_t index = 0;
        Bytes data;
    };
    struct BulkTransfer {
        std::uint8_t endpoint = 0;
        std::size_t length = 0;  // bytes asked for (IN) or sent (OUT)
        std::chrono::milliseconds timeout{0};
        corax::usb::TransferStatus status = corax::usb::TransferStatus::Error;
        Bytes data;  // bytes moved
    };
    // Answers a message before the logger core sees it; nullopt: not handled.
    using Intercept = std::function<std::optional<std::vector<Bytes>>(std::span<const std::uint8_t> message)>;

    SimFx2(std::shared_ptr<LoggerCore> core, Options options);
    explicit SimFx2(std::shared_ptr<LoggerCore> core) : SimFx2(std::move(core), Options{}) {}

    LoggerCore& core() { return *core_; }

    // --- Scripting ---
    void setIntercept(Intercept intercept);
    void queueIn(Bytes block);                       // one block the next IN transfer delivers
    void setWritesNeverComplete(bool never);         // OUT transfers time out (or wait until aborted)
    void pullOutDuringNextRead(Bytes partial = {});  // the next IN transfer delivers `partial`, then the device is gone
    void unplug();                                   // the device is gone for every open handle
    void plugIn();                                   // present again (a new device; old handles stay dead)
    void setSpeed(corax::usb::Speed speed);          // also the packet size: 64 full speed, 512 high speed
    // From now on the endpoint-count query of open handles answers `endpoints`
    // (a controller whose program changed under an open handle).
    void setEndpoints(int endpoints);
    void refuseControlRequests(bool refuse);  // every control transfer stalls
    // What the unlock program answers (hardware fields start from Options).
    void setReprogramScript(const ReprogramScript& script);
    ReprogramScript reprogramScript() const;

    // --- What happened ---
    std::vector<ControlTransfer> controlTransfers() const;
    std::vector<BulkTransfer> bulkTransfers() const;
    std::vector<Bytes> messagesOut() const;    // completed OUT transfers
    std::vector<std::uint8_t> aborts() const;  // endpoints aborted, in order
    int opens() const;
    int waitingTransfers() const;  // bulk transfers blocked right now
    bool present() const;
    int endpoints() const;               // of the interface a host would claim
    bool communicationFirmware() const;  // the logger's 0x04/0x86 interface is shown
    corax::usb::DeviceDescriptors descriptors() const;
    bool cpuHeldInReset() const;
    bool loaderRunning() const;
    std::vector<std::uint8_t> memory(std::uint16_t address, std::size_t length) const;
    void clearRecords();
    ReprogramRecord reprogramRecord() const;
    Program program() const;                       // the program running now
    std::vector<Program> programsStarted() const;  // every restart with a new program, in order

    // --- Used by the backend ---
    bool matches(const corax::usb::DeviceMatch& match) const;
    std::unique_ptr<corax::usb::UsbDevice> open();

private:
    class Handle;
    friend class Handle;

    corax::usb::TransferResult bulkWrite(std::uint64_t generation, std::uint8_t endpoint,
                                         std::span<const std::uint8_t> data, std::chrono::milliseconds timeout);
    corax::usb::TransferResult bulkRead(std::uint64_t generation, std::uint8_t endpoint, std::span<std::uint8_t> data,
                                        std::chrono::milliseconds timeout);
    corax::usb::TransferResult controlWrite(std::uint64_t generation, std::uint8_t requestType, std::uint8_t request,
                                            std::uint16_t value, std::uint16_t index,
                                            std::span<const std::uint8_t> data);
    bool abortPipe(std::uint64_t generation, std::uint8_t endpoint);
    bool alive(std::uint64_t generation) const;  // caller holds mutex_
    corax::usb::DeviceDescriptors descriptorsLocked() const;
    bool pipesUsable() const;  // caller holds mutex_
    // Moves packets of the front replies into `data` from `offset` on; true
    // when the transfer ended (full, or a short packet). Caller holds mutex_.
    bool takePackets(std::span<std::uint8_t> data, std::size_t& offset);
    void handleMessage(std::span<const std::uint8_t> message);  // caller holds mutex_
    void programStarted();                                      // caller holds mutex_
    // True when `signature` is in memory written while the CPU was held in
    // reset this time. Caller holds mutex_.
    bool writtenWithSignature(std::string_view signature) const;
    // Waits (really or virtually) until `ready` or the time-out/abort/pull-out.
    corax::usb::TransferStatus wait(std::unique_lock<std::mutex>& lock, std::uint64_t generation, std::uint8_t endpoint,
                                    std::chrono::milliseconds timeout, const std::function<bool()>& ready);

    std::shared_ptr<LoggerCore> core_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Intercept intercept_;
    std::deque<Bytes> in_;
    bool writesNeverComplete_ = false;
    std::optional<Bytes> pullOutPartial_;
    bool present_ = true;
    std::uint64_t generation_ = 1;          // a new one for every (re)appearance
    std::uint64_t abortCount_[2] = {0, 0};  // per direction: OUT, IN
    corax::usb::Speed speed_;
    bool communicationFirmware_;
    int endpointOverride_ = -1;  // setEndpoints
    bool refuseControl_ = false;
    bool cpuReset_ = false;
    bool loaderRunning_ = false;
    std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<bool> writtenThisHold_ = std::vector<bool>(0x10000, false);
    std::vector<ControlTransfer> control_;
    std::vector<BulkTransfer> bulk_;
    std::vector<std::uint8_t> aborts_;
    int opens_ = 0;
    int waiting_ = 0;
    Program program_;
    std::vector<Program> programsStarted_;
    SimReprogramTarget reprogram_;
};

// The back-end the tests hand to corax::usb::setBackendForTesting: the given
// simulated controllers, in order, as if they were on the bus.
class SimUsbBackend : public corax::usb::UsbBackend {
public:
    explicit SimUsbBackend(std::vector<std::shared_ptr<SimFx2>> devices) : devices_(std::move(devices)) {}
    std::vector<std::unique_ptr<corax::usb::UsbDevice>> openAll(const corax::usb::DeviceMatch& match) override;
    std::unique_ptr<corax::usb::UsbDevice> openFirst(const corax::usb::DeviceMatch& match) override;

private:
    std::vector<std::shared_ptr<SimFx2>> devices_;
};

}  // namespace corax::sim
