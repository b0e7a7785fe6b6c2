// A Corax USB logger emulated at the kernel interface: a umockdev testbed
// holds EZ-USB devices with real descriptors in its sysfs tree, and the
// usbdevfs requests that libusb makes on their device nodes are answered by a
// small model of the logger's controller: bulk OUT 0x04 feeds the simulated
// logger's message layer, bulk IN 0x86 delivers its replies, and endpoint-0
// vendor requests 0xA0/0xA3 are recorded as the controller's firmware load.
//
// The model runs on umockdev's worker thread; every accessor here is safe
// from the test's thread.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fx2_descriptors.hpp"
#include "logger_core.hpp"

namespace usbfs {

using corax::sim::Bytes;

// What a device shows on the bus: its descriptors at its speed.
struct DeviceLayout {
    corax::usb::DeviceDescriptors descriptors;
    int speedMbps = 480;
};

// The logger running the communication firmware: vendor-specific interface,
// bulk OUT 0x04 and bulk IN 0x86, an id of its own.
DeviceLayout loggerLayout(int speedMbps = 480);
// A bare EZ-USB FX2 with the chip's factory descriptors (04B4:8613, no
// endpoints on alternate setting 0) that runs no program yet.
DeviceLayout bareControllerLayout(int speedMbps = 480);
// Any other device: one interface of `interfaceClass` with bulk endpoints at
// `endpoints` (bit 7: IN).
DeviceLayout otherLayout(corax::usb::UsbId id, std::uint8_t interfaceClass, std::vector<std::uint8_t> endpoints,
                         int speedMbps);

struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    Bytes data;
    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

// One emulated device and the model behind its usbdevfs node.
class EmulatedDevice {
public:
    EmulatedDevice(DeviceLayout layout, std::shared_ptr<corax::sim::LoggerCore> core);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    const DeviceLayout& layout() const { return layout_; }
    UMockdevIoctlBase* handler() const { return handler_; }

    // The logger stops answering (messages are still taken).
    void setSilent(bool silent);
    // Answers messages instead of the logger core (null: the core again),
    // e.g. a controller running the unlock program. Called on umockdev's
    // thread with the model's lock held.
    using Responder = std::function<std::vector<Bytes>(std::span<const std::uint8_t> message)>;
    void setResponder(Responder responder);
    // Claiming an interface fails with `error` (EBUSY: another program holds
    // it); 0 lets claims succeed again.
    void refuseClaims(int error);

    std::vector<Bytes> messagesOut() const;  // bulk OUT transfers, as sent
    std::vector<ControlRequest> controlRequests() const;
    int inSubmits() const;               // bulk IN transfers asked for
    std::vector<int> inLengths() const;  // their lengths, in order
    int discards() const;                // transfers the host cancelled
    int claims() const;
    // Waits (bounded) until a bulk IN transfer is pending; false if none came.
    bool waitForPendingRead(std::chrono::milliseconds limit);

    // The device is pulled out: pending transfers end with "no device" and
    // every later request fails the same way.
    void pullOut();

private:
    struct Urb;
    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    bool handleIoctl(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void deliverReplies();                                 // caller holds mutex_
    void finish(Urb urb, int status, std::size_t length);  // caller holds mutex_

    DeviceLayout layout_;
    std::shared_ptr<corax::sim::LoggerCore> core_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool silent_ = false;
    Responder responder_;
    int claimError_ = 0;
    bool present_ = true;
    std::deque<Bytes> replies_;
    std::vector<Urb> pendingIn_;
    std::vector<int> inLengths_;
    std::deque<Urb> done_;
    std::vector<Bytes> messagesOut_;
    std::vector<ControlRequest> control_;
    int inSubmits_ = 0;
    int discards_ = 0;
    int claims_ = 0;
};

// The testbed: devices come and go like on a real bus, each plug at a new
// device address.
class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Adds the device at the next free address; returns its sysfs path.
    std::string plug(const std::shared_ptr<EmulatedDevice>& device);
    // Removes it from sysfs and /dev (after EmulatedDevice::pullOut()).
    void unplug(const std::string& sysfsPath);

private:
    UMockdevTestbed* testbed_ = nullptr;
    int nextAddress_ = 1;
    std::vector<std::pair<std::string, std::string>> plugged_;  // sysfs path, device node
    std::vector<std::shared_ptr<EmulatedDevice>> devices_;      // kept alive while their node exists
};

}  // namespace usbfs
