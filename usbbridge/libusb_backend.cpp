// The libusb-1.0 back-end. Kept thin on purpose: finding the device by its
// interface layout or id, and one blocking transfer helper built on the
// asynchronous API so that another thread can cancel a pending transfer
// (pipe abort), which libusb's synchronous calls do not allow.
#include <libusb.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "libusb_descriptors.hpp"
#include "usb_backend.hpp"

namespace corax::usb {
namespace {

// Owns one libusb context. A failed libusb_init leaves get() null, which makes the back-end find
// no devices, and copying is deleted so libusb_exit runs only once.
class Context {
public:
    Context()
    {
        if (libusb_init(&context_) != 0)
            context_ = nullptr;
    }
    ~Context()
    {
        if (context_)
            libusb_exit(context_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    libusb_context* get() const { return context_; }

private:
    libusb_context* context_ = nullptr;
};

// One opened device with its claimed interface. Shared between the library's
// device and the handles of FindConnectedLoggers, since usbfs lets only one
// file claim an interface.
struct OpenedDevice {
    // Members are destroyed after the destructor body, so this reference keeps the context alive
    // until the interface is released and the handle closed, even after the back-end is gone.
    std::shared_ptr<Context> context;
    libusb_device_handle* handle = nullptr;
    int interfaceNumber = 0;
    // Taken from the chosen interface when the device is opened, and returned as they are by
    // endpointCount and loggerEndpoints.
    int endpoints = 0;
    bool loggerEndpoints = false;

    ~OpenedDevice()
    {
        libusb_release_interface(handle, interfaceNumber);
        libusb_close(handle);
    }
};

// Maps a finished transfer's status. CANCELLED, which is how abortPipe ends a transfer, becomes
// Aborted, and any status not listed becomes Error.
TransferStatus statusOf(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return TransferStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT: return TransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED: return TransferStatus::Aborted;
    case LIBUSB_TRANSFER_NO_DEVICE: return TransferStatus::NoDevice;
    case LIBUSB_TRANSFER_STALL: return TransferStatus::Stall;
    default: return TransferStatus::Error;
    }
}

// For errors from libusb_submit_transfer: only a vanished device is told apart.
TransferStatus statusOfError(int error)
{
    return error == LIBUSB_ERROR_NO_DEVICE ? TransferStatus::NoDevice : TransferStatus::Error;
}

// user_data points at the completed flag of the run call waiting for this transfer, and setting it
// ends that call's event loop.
void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) { *static_cast<int*>(transfer->user_data) = 1; }

class LibusbDevice final : public UsbDevice {
public:
    explicit LibusbDevice(std::shared_ptr<OpenedDevice> opened) : opened_(std::move(opened)) {}

    TransferResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                             std::chrono::milliseconds timeout) override
    {
        // libusb does not write through the buffer of an OUT transfer.
        return bulk(endpoint, const_cast<std::uint8_t*>(data.data()), data.size(), timeout);
    }

    TransferResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> data,
                            std::chrono::milliseconds timeout) override
    {
        return bulk(endpoint, data.data(), data.size(), timeout);
    }

    TransferResult controlWrite(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::span<const std::uint8_t> data,
                                std::chrono::milliseconds timeout) override
    {
        // The buffer holds the 8-byte setup packet followed by the data, as libusb's control
        // transfers expect. It lives long enough because run blocks until the transfer has
        // finished.
        std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + data.size());
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index,
                                  static_cast<std::uint16_t>(data.size()));
        std::copy(data.begin(), data.end(), buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        // A failed allocation gives a default-constructed result, here and in bulk.
        if (!transfer)
            return {};
        libusb_fill_control_transfer(transfer, opened_->handle, buffer.data(), onTransferDone, nullptr,
                                     static_cast<unsigned>(timeout.count()));
        // Control transfers are registered under endpoint 0, so abortPipe(0) cancels them.
        return run(transfer, 0);
    }

    bool abortPipe(std::uint8_t endpoint) override
    {
        std::lock_guard lock(mutex_);
        const auto [first, last] = pending_.equal_range(endpoint);
        // Cancellation finishes asynchronously: the thread waiting in run sees the transfer end
        // with CANCELLED and returns Aborted. True is returned whether or not anything was
        // pending.
        for (auto it = first; it != last; ++it)
            libusb_cancel_transfer(it->second);
        return true;
    }

    Speed speed() override
    {
        // High and full speed are told apart; any other known speed is Other.
        switch (libusb_get_device_speed(libusb_get_device(opened_->handle))) {
        case LIBUSB_SPEED_FULL: return Speed::Full;
        case LIBUSB_SPEED_HIGH: return Speed::High;
        case LIBUSB_SPEED_UNKNOWN: return Speed::Unknown;
        default: return Speed::Other;
        }
    }

    int endpointCount() override
    {
        // Asking for the configuration reaches the device (or its sysfs
        // entry), so a device that is gone shows here.
        int configuration = 0;
        if (libusb_get_configuration(opened_->handle, &configuration) == LIBUSB_ERROR_NO_DEVICE)
            return -1;
        // Otherwise returns the endpoint count recorded at open time.
        return opened_->endpoints;
    }

    bool loggerEndpoints() override { return opened_->loggerEndpoints; }

private:
    TransferResult bulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                        std::chrono::milliseconds timeout)
    {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return {};
        libusb_fill_bulk_transfer(transfer, opened_->handle, endpoint, data, static_cast<int>(length), onTransferDone,
                                  nullptr, static_cast<unsigned>(timeout.count()));
        auto result = run(transfer, endpoint);
        // After a stall, the endpoint's halt is cleared so the next transfer can go through; the
        // caller still gets Stall.
        if (result.status == TransferStatus::Stall)
            libusb_clear_halt(opened_->handle, endpoint);
        return result;
    }

    // Submits and waits for the transfer, handling libusb events on this
    // thread meanwhile (libusb lets several threads do that at once).
    TransferResult run(libusb_transfer* transfer, std::uint8_t endpoint)
    {
        int completed = 0;
        transfer->user_data = &completed;
        {
            // Submission and registration happen under one lock, so abortPipe cannot run between
            // them and miss a transfer already on its way. A transfer refused at submit is freed
            // and never registered.
            std::lock_guard lock(mutex_);
            const int rc = libusb_submit_transfer(transfer);
            if (rc != 0) {
                libusb_free_transfer(transfer);
                return {statusOfError(rc), 0};
            }
            pending_.emplace(endpoint, transfer);
        }
        while (!completed) {
            // The call can return after handling events that belong to other transfers, so the
            // loop checks completed again each time.
            const int rc = libusb_handle_events_completed(opened_->context->get(), &completed);
            if (rc != 0 && rc != LIBUSB_ERROR_INTERRUPTED) {
                // On an event-handling error the transfer is cancelled, so it still completes and
                // the loop can end.
                libusb_cancel_transfer(transfer);
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Several threads may have transfers on one endpoint, so only this exact transfer is
            // removed. It is removed before it is freed, so abortPipe never cancels freed memory.
            const auto [first, last] = pending_.equal_range(endpoint);
            for (auto it = first; it != last; ++it)
                if (it->second == transfer) {
                    pending_.erase(it);
                    break;
                }
        }
        TransferResult result{statusOf(transfer->status),
                              static_cast<std::size_t>(std::max(transfer->actual_length, 0))};
        libusb_free_transfer(transfer);
        return result;
    }

    // Shared with every other LibusbDevice opened on the same physical device.
    std::shared_ptr<OpenedDevice> opened_;
    std::mutex mutex_;
    // Transfers in flight, keyed by endpoint and guarded by mutex_.
    std::multimap<std::uint8_t, libusb_transfer*> pending_;
};

// The interface to claim (see chooseInterface), from the descriptors of the
// device's active configuration.
std::optional<InterfaceChoice> findInterface(libusb_device* device, const DeviceMatch& match)
{
    // When the descriptors cannot be read there is no interface, and the device is skipped.
    const auto model = readDescriptors(device);
    return model ? chooseInterface(*model, match) : std::nullopt;
}

class LibusbBackend final : public UsbBackend {
public:
    LibusbBackend() : context_(std::make_shared<Context>()) {}

    std::vector<std::unique_ptr<UsbDevice>> openAll(const DeviceMatch& match) override { return open(match, false); }

    std::unique_ptr<UsbDevice> openFirst(const DeviceMatch& match) override
    {
        auto devices = open(match, true);
        // Gives null when no device matched and opened.
        return devices.empty() ? nullptr : std::move(devices.front());
    }

private:
    std::vector<std::unique_ptr<UsbDevice>> open(const DeviceMatch& match, bool firstOnly)
    {
        std::vector<std::unique_ptr<UsbDevice>> result;
        if (!context_->get())
            return result;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->get(), &list);
        // With firstOnly, the scan stops after the first device opened. A negative count skips the
        // loop, and list is freed only when libusb filled it.
        for (ssize_t i = 0; i < count && !(firstOnly && !result.empty()); ++i)
            if (auto opened = openOne(list[i], match))
                result.push_back(std::make_unique<LibusbDevice>(std::move(opened)));
        if (list)
            libusb_free_device_list(list, 1);
        return result;
    }

    std::shared_ptr<OpenedDevice> openOne(libusb_device* device, const DeviceMatch& match)
    {
        const auto interface = findInterface(device, match);
        if (!interface)
            return nullptr;
        // Held across open and claim, so two threads cannot open the same device twice.
        std::lock_guard lock(mutex_);
        const auto key = std::pair{libusb_get_bus_number(device), libusb_get_device_address(device)};
        // A device already opened is shared instead of opened again, since its interface can be
        // claimed only once. An expired entry falls through and is replaced below.
        if (auto shared = opened_[key].lock())
            return shared;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) != 0)
            return nullptr;
        // Asks libusb to detach any kernel driver bound to the interface at claim and to reattach
        // it at release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, interface->interfaceNumber) != 0) {
            libusb_close(handle);
            return nullptr;
        }
        auto shared = std::make_shared<OpenedDevice>();
        shared->context = context_;
        shared->handle = handle;
        shared->interfaceNumber = interface->interfaceNumber;
        shared->endpoints = interface->endpoints;
        shared->loggerEndpoints = interface->loggerEndpoints;
        // Only a weak reference is kept, so the device is released and closed when its last
        // LibusbDevice is destroyed.
        opened_[key] = shared;
        return shared;
    }

    std::shared_ptr<Context> context_;
    std::mutex mutex_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::weak_ptr<OpenedDevice>> opened_;
};

}  // namespace

std::shared_ptr<UsbBackend> makeLibusbBackend() { return std::make_shared<LibusbBackend>(); }

}  // namespace corax::usb
