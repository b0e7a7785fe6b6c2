#include "usbfs_logger.hpp"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbfs {
namespace {

constexpr std::uint8_t kEndpointIn = 0x80;
constexpr std::size_t kSetupSize = 8;

void put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::string hexOf(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Releases a reference to ioctl data that umockdev handed over.
struct DataRef {
    UMockdevIoctlData* data = nullptr;
    ~DataRef()
    {
        if (data)
            umockdev_ioctl_data_unref(data);
    }
};

}  // namespace

DeviceLayout loggerLayout()
{
    return {0x04B4, 0x1004, 0xFF, {0x04, 0x86}, 480};
}

DeviceLayout bareControllerLayout()
{
    return {0x04B4, 0x8613, 0xFF, {0x01}, 480};
}

Bytes descriptorsOf(const DeviceLayout& layout)
{
    const unsigned maxPacket = layout.speedMbps >= 480 ? 512 : 64;
    Bytes out{18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
    put16(out, layout.vendor);
    put16(out, layout.product);
    put16(out, 0x0001);                                    // bcdDevice
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});       // no strings, one configuration
    const unsigned total = 9 + 9 + 7 * static_cast<unsigned>(layout.endpoints.size());
    out.insert(out.end(), {9, 0x02});
    put16(out, total);
    out.insert(out.end(), {0x01, 0x01, 0x00, 0x80, 50});   // one interface, configuration 1, 100 mA
    out.insert(out.end(), {9, 0x04, 0x00, 0x00, static_cast<std::uint8_t>(layout.endpoints.size()),
                           layout.interfaceClass, 0x00, 0x00, 0x00});
    for (const auto address : layout.endpoints) {
        out.insert(out.end(), {7, 0x05, address, 0x02});   // bulk
        put16(out, maxPacket);
        out.push_back(0);
    }
    return out;
}

// A URB the host submitted and has not reaped yet. `data` is umockdev's local
// copy of the struct; its buffer pointer already points to the local copy of
// the transfer buffer, which goes back to the host when the URB is reaped.
struct EmulatedDevice::Urb {
    UMockdevIoctlData* data = nullptr;
    unsigned long clientAddress = 0;
    usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

EmulatedDevice::EmulatedDevice(DeviceLayout layout, std::shared_ptr<corax::sim::LoggerCore> core)
    : layout_(std::move(layout)), core_(std::move(core)), handler_(umockdev_ioctl_base_new())
{
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::onIoctl), this);
}

EmulatedDevice::~EmulatedDevice()
{
    g_signal_handlers_disconnect_by_data(handler_, this);
    for (auto& urb : pendingIn_)
        umockdev_ioctl_data_unref(urb.data);
    for (auto& urb : done_)
        umockdev_ioctl_data_unref(urb.data);
    g_object_unref(handler_);
}

void EmulatedDevice::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

std::vector<Bytes> EmulatedDevice::messagesOut() const
{
    std::lock_guard lock(mutex_);
    return messagesOut_;
}

std::vector<ControlRequest> EmulatedDevice::controlRequests() const
{
    std::lock_guard lock(mutex_);
    return control_;
}

int EmulatedDevice::inSubmits() const
{
    std::lock_guard lock(mutex_);
    return inSubmits_;
}

int EmulatedDevice::discards() const
{
    std::lock_guard lock(mutex_);
    return discards_;
}

int EmulatedDevice::claims() const
{
    std::lock_guard lock(mutex_);
    return claims_;
}

bool EmulatedDevice::waitForPendingRead(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !pendingIn_.empty(); });
}

void EmulatedDevice::pullOut()
{
    std::lock_guard lock(mutex_);
    present_ = false;
    for (auto& urb : pendingIn_)
        finish(urb, -ENODEV, 0);
    pendingIn_.clear();
    changed_.notify_all();
}

gboolean EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    return static_cast<EmulatedDevice*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

bool EmulatedDevice::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        DataRef capabilities{umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr)};
        const std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(capabilities.data->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE: {
        std::lock_guard lock(mutex_);
        if (!present_) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return true;
        }
        if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM)
            ++claims_;
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound to detach
        return true;
    case USBDEVFS_SUBMITURB:
        submit(client, arg);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        discard(client, arg);
        return true;
    default:
        std::fprintf(stderr, "emulated device: usbdevfs request 0x%lx not handled\n", request);
        return false;
    }
}

void EmulatedDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    Urb entry;
    entry.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    entry.clientAddress = entry.data->client_addr;
    usbdevfs_urb* urb = entry.urb();
    if (urb->buffer_length > 0) {
        DataRef buffer{umockdev_ioctl_data_resolve(entry.data, offsetof(usbdevfs_urb, buffer),
                                                   static_cast<gsize>(urb->buffer_length), nullptr)};
    }
    std::lock_guard lock(mutex_);
    if (!present_) {
        umockdev_ioctl_data_unref(entry.data);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(urb->buffer);
    const auto length = static_cast<std::size_t>(std::max(urb->buffer_length, 0));
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= kSetupSize) {
        ControlRequest control;
        control.requestType = bytes[0];
        control.request = bytes[1];
        control.value = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
        control.index = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
        control.data.assign(bytes + kSetupSize, bytes + length);
        control_.push_back(control);
        finish(entry, 0, length - kSetupSize);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && !(urb->endpoint & kEndpointIn)) {
        Bytes message(bytes, bytes + length);
        messagesOut_.push_back(message);
        finish(entry, 0, length);
        if (core_ && !silent_)
            for (auto& block : core_->handle(message).blocks)
                replies_.push_back(std::move(block));
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        ++inSubmits_;
        pendingIn_.push_back(entry);
    } else {
        umockdev_ioctl_data_unref(entry.data);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    deliverReplies();
    changed_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedDevice::deliverReplies()
{
    while (!replies_.empty() && !pendingIn_.empty()) {
        Urb entry = pendingIn_.front();
        pendingIn_.erase(pendingIn_.begin());
        const Bytes block = std::move(replies_.front());
        replies_.pop_front();
        usbdevfs_urb* urb = entry.urb();
        const std::size_t length = std::min(block.size(), static_cast<std::size_t>(urb->buffer_length));
        std::memcpy(urb->buffer, block.data(), length);
        finish(entry, 0, length);
    }
}

void EmulatedDevice::finish(Urb entry, int status, std::size_t length)
{
    usbdevfs_urb* urb = entry.urb();
    urb->status = status;
    urb->actual_length = static_cast<int>(length);
    done_.push_back(entry);
}

void EmulatedDevice::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    std::unique_lock lock(mutex_);
    if (done_.empty()) {
        const int error = present_ ? EAGAIN : ENODEV;
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, error);
        return;
    }
    Urb entry = done_.front();
    done_.pop_front();
    lock.unlock();
    DataRef pointer{umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr)};
    umockdev_ioctl_data_set_ptr(pointer.data, 0, entry.data);
    umockdev_ioctl_data_unref(entry.data);  // the reap's argument holds it now
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedDevice::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    unsigned long address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(pendingIn_.begin(), pendingIn_.end(),
                                    [&](const Urb& urb) { return urb.clientAddress == address; });
    if (found == pendingIn_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);  // already completed
        return;
    }
    ++discards_;
    finish(*found, -ENOENT, 0);
    pendingIn_.erase(found);
    umockdev_ioctl_client_complete(client, 0, 0);
}

Bus::Bus() : testbed_(umockdev_testbed_new())
{
    if (!testbed_)
        throw std::runtime_error("umockdev testbed could not be created");
}

Bus::~Bus()
{
    for (const auto& [sysfs, node] : plugged_)
        umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
    g_object_unref(testbed_);
}

std::string Bus::plug(const std::shared_ptr<EmulatedDevice>& device)
{
    const int address = nextAddress_++;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node, device->handler(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the usbdevfs handler: " + message);
    }
    const std::string sysfs = "/sys/devices/usb1/1-" + std::to_string(address);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "P: /devices/usb1/1-%d\n"
                  "N: bus/usb/001/%03d\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DEVNAME=%s\n"
                  "E: BUSNUM=001\n"
                  "E: DEVNUM=%03d\n"
                  "A: busnum=1\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: speed=%d\\n\n"
                  "H: descriptors=%s\n",
                  address, address, node, address, address, device->layout().speedMbps,
                  hexOf(descriptorsOf(device->layout())).c_str());
    if (!umockdev_testbed_add_from_string(testbed_, text, &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add the device: " + message);
    }
    plugged_.emplace_back(sysfs, node);
    devices_.push_back(device);
    return sysfs;
}

void Bus::unplug(const std::string& sysfsPath)
{
    umockdev_testbed_remove_device(testbed_, sysfsPath.c_str());
}

}  // namespace usbfs
