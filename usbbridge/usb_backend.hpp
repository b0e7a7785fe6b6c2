// The one seam between usbbridge and a USB stack. Everything above it is
// plain C++; the libusb implementation lives in libusb_backend.cpp and the
// tests plug in the simulated FX2 controller of sim/usb.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corax::usb {

inline constexpr std::uint8_t kEndpointOut = 0x04;
inline constexpr std::uint8_t kEndpointIn = 0x86;

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbId&, const UsbId&) = default;
};

// Which devices count as the logger: a vendor-specific interface with bulk
// OUT `outEndpoint` and bulk IN `inEndpoint`, or any device whose id is in
// `ids` (a controller without a program shows neither endpoint).
struct DeviceMatch {
    std::vector<UsbId> ids;
    std::uint8_t outEndpoint = kEndpointOut;
    std::uint8_t inEndpoint = kEndpointIn;
};

enum class TransferStatus {
    Completed,  // all bytes moved, or a short packet ended an IN transfer
    TimedOut,   // the time-out ran out; `transferred` holds what moved before
    Aborted,    // cancelled by abortPipe() from another thread
    NoDevice,   // the device is gone (unplugged, or it re-enumerated)
    Stall,      // the endpoint (or the control request) was refused
    Error,      // any other failure
};

struct TransferResult {
    TransferStatus status = TransferStatus::Error;
    std::size_t transferred = 0;
};

// Device speed code as the host library keeps it: 1 full speed, 2 high speed.
enum class Speed : int { Unknown = 0, Full = 1, High = 2, Other = 3 };

// One opened device with its interface claimed. Transfers may run on several
// threads at once; abortPipe() may be called from any thread at any time and
// ends the transfers pending on that endpoint with Aborted.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // Time-out 0 means no time-out (the transfer waits until it completes or
    // is aborted).
    virtual TransferResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                     std::chrono::milliseconds timeout) = 0;
    virtual TransferResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                    std::chrono::milliseconds timeout) = 0;
    // Host-to-device control transfer on endpoint 0.
    virtual TransferResult controlWrite(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                        std::uint16_t index, std::span<const std::uint8_t> data,
                                        std::chrono::milliseconds timeout) = 0;
    // Cancels every transfer pending on `endpoint`. False when the device is
    // gone.
    virtual bool abortPipe(std::uint8_t endpoint) = 0;
    virtual Speed speed() = 0;
    // Endpoints of the claimed interface; -1 when the device is gone.
    virtual int endpointCount() = 0;
    // True when the claimed interface holds bulk OUT 0x04 and bulk IN 0x86:
    // the controller runs the communication firmware. False for a device
    // found by its id alone (a controller with no program of ours yet).
    virtual bool loggerEndpoints() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Every matching device, opened, in bus order. Devices that cannot be
    // opened (no permission, claimed elsewhere) are left out.
    virtual std::vector<std::unique_ptr<UsbDevice>> openAll(const DeviceMatch& match) = 0;
    // The first matching device that can be opened, or null.
    virtual std::unique_ptr<UsbDevice> openFirst(const DeviceMatch& match) = 0;
};

// The libusb implementation (one libusb context, created on first use).
std::shared_ptr<UsbBackend> makeLibusbBackend();

// Replaces the back-end the library uses (null: back to libusb). Closes the
// open device and every handle of FindConnectedLoggers and resets the
// library's state as if it had just been loaded.
void setBackendForTesting(std::shared_ptr<UsbBackend> backend);

// Waits that would make tests slow; the defaults are the library's behaviour.
struct Timings {
    std::chrono::milliseconds watchdog{2000};       // USBPing, USBCleaRxBuffer
    std::chrono::milliseconds afterLoadPause{200};  // after the communication/J2534 firmware load
};
void setTimingsForTesting(const Timings& timings);

// Folder that relative HEX names and usbbridge-ids.txt are taken from
// (default: the folder of /proc/self/exe). Empty: back to the default.
void setProgramFolderForTesting(const std::string& folder);

// The reason the last HEX load failed ("" after a good one), e.g.
// "HEX/Communication.hex line 12: record checksum is 3F, expected 40".
std::string lastLoadError();

}  // namespace corax::usb
