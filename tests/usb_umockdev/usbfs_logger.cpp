/*
 * Answers the usbdevfs ioctls that a program makes on emulated device nodes, and registers those
 * nodes in a umockdev testbed. Bus::plug attaches an EmulatedDevice's ioctl handler to a new node
 * and adds a matching sysfs record carrying the hex descriptor bytes. umockdev then calls onIoctl
 * on its worker thread for each request. Submitted URBs are kept as umockdev data references: bulk
 * OUT and control URBs complete at once, bulk IN URBs wait in pendingIn_ until deliverReplies
 * fills them, and each finished URB waits in done_ until a reap hands it back. All model state
 * sits behind one mutex that the test thread's accessors share.
 */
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

// Direction bit of an endpoint address: it is set for IN, so 0x86 is IN and 0x04 is OUT.
constexpr std::uint8_t kEndpointIn = 0x80;
// A control URB's buffer starts with the 8-byte setup packet, and the data stage follows it.
constexpr std::size_t kSetupSize = 8;

// Writes two lowercase hex digits per byte with no separators, so {0x12, 0x01} gives "1201".
// digits holds the two digits plus the NUL that snprintf writes.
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
    // A null pointer is skipped, so a holder whose resolve gave nothing releases nothing.
    ~DataRef()
    {
        if (data)
            umockdev_ioctl_data_unref(data);
    }
};

}  // namespace

namespace {

// Anything below 480 Mbps counts as full speed, so 12 gives Full. deliverReplies uses the same 480
// threshold to pick the bulk packet size.
corax::usb::Speed speedOf(int mbps) { return mbps >= 480 ? corax::usb::Speed::High : corax::usb::Speed::Full; }

}  // namespace

DeviceLayout loggerLayout(int speedMbps)
{
    return {corax::sim::loggerDescriptors({0x04B4, 0x1004}, speedOf(speedMbps)), speedMbps};
}

DeviceLayout bareControllerLayout(int speedMbps)
{
    return {corax::sim::fx2DefaultDescriptors(speedOf(speedMbps)), speedMbps};
}

DeviceLayout otherLayout(corax::usb::UsbId id, std::uint8_t interfaceClass, std::vector<std::uint8_t> endpoints,
                         int speedMbps)
{
    // Builds one setting, alternate 0 of interface 0. Each listed address becomes a bulk endpoint
    // with the speed's maximum packet size.
    corax::usb::InterfaceDescriptor setting{0, 0, interfaceClass, 0, 0, {}};
    const auto size = static_cast<std::uint16_t>(corax::sim::bulkPacketSize(speedOf(speedMbps)));
    for (const auto address : endpoints)
        setting.endpoints.push_back({address, corax::usb::kTransferBulk, size, 0});
    return {{id, {setting}}, speedMbps};
}

Bytes descriptorsOf(const DeviceLayout& layout) { return corax::sim::descriptorBytes(layout.descriptors); }

// A URB the host submitted and has not reaped yet. `data` is umockdev's local
// copy of the struct; its buffer pointer already points to the local copy of
// the transfer buffer, which goes back to the host when the URB is reaped.
struct EmulatedDevice::Urb {
    // umockdev's local copy of the client's usbdevfs_urb. The Urb owns one reference to it, which
    // moves with the Urb from pendingIn_ to done_ and is given up in reap or the destructor.
    // Copying an Urb adds no reference, so only one copy may stay in a container.
    UMockdevIoctlData* data = nullptr;
    // The URB's address in the client process. DISCARDURB names the URB by this value.
    unsigned long clientAddress = 0;
    std::size_t filled = 0;  // bytes of whole packets already in the buffer
    usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

EmulatedDevice::EmulatedDevice(DeviceLayout layout, std::shared_ptr<corax::sim::LoggerCore> core)
    : layout_(std::move(layout)), core_(std::move(core)), handler_(umockdev_ioctl_base_new())
{
    // this is passed as the signal's user data, so the destructor must disconnect before the
    // object goes away.
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::onIoctl), this);
}

EmulatedDevice::~EmulatedDevice()
{
    // Disconnecting first keeps umockdev's thread from calling into a half-destroyed object. After
    // that, each URB still held, pending or not yet reaped, drops its reference.
    g_signal_handlers_disconnect_by_data(handler_, this);
    for (auto& urb : pendingIn_)
        umockdev_ioctl_data_unref(urb.data);
    for (auto& urb : done_)
        umockdev_ioctl_data_unref(urb.data);
    g_object_unref(handler_);
}

void EmulatedDevice::setResponder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void EmulatedDevice::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void EmulatedDevice::refuseClaims(int error)
{
    std::lock_guard lock(mutex_);
    claimError_ = error;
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

std::vector<int> EmulatedDevice::inLengths() const
{
    std::lock_guard lock(mutex_);
    return inLengths_;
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
    // Returns true at once if a read is already pending. Both submit and pullOut notify changed_.
    return changed_.wait_for(lock, limit, [this] { return !pendingIn_.empty(); });
}

void EmulatedDevice::pullOut()
{
    std::lock_guard lock(mutex_);
    present_ = false;
    // Pending IN URBs end with -ENODEV and move to done_, so the host can still reap them after
    // the removal. Later submits and claims fail with ENODEV.
    for (auto& urb : pendingIn_)
        finish(urb, -ENODEV, 0);
    pendingIn_.clear();
    changed_.notify_all();
}

gboolean EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    // Returning FALSE tells umockdev that this handler did not handle the request.
    return static_cast<EmulatedDevice*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

bool EmulatedDevice::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // The argument points to a 32-bit capability word in the client. Resolving it gives a
        // local copy, and writing that copy before completing sends the value back.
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
        // Only claims are counted and only claims can be refused. Release, halt clearing, endpoint
        // reset and alternate setting changes always succeed while the device is present.
        const bool claim = request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM;
        if (claim && claimError_ != 0) {
            umockdev_ioctl_client_complete(client, -1, claimError_);
            return true;
        }
        if (claim)
            ++claims_;
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound to detach
        return true;
    case USBDEVFS_SUBMITURB: submit(client, arg); return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: reap(client, arg); return true;
    case USBDEVFS_DISCARDURB: discard(client, arg); return true;
    default: std::fprintf(stderr, "emulated device: usbdevfs request 0x%lx not handled\n", request); return false;
    }
}

void EmulatedDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    Urb entry;
    // Resolving the argument copies the client's usbdevfs_urb into local memory. The reference
    // this returns is the one the Urb owns.
    entry.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    entry.clientAddress = entry.data->client_addr;
    usbdevfs_urb* urb = entry.urb();
    // Resolving the buffer field makes the local URB's buffer pointer refer to a local copy of the
    // transfer buffer. The reference returned here is released at the end of the block. A
    // zero-length URB has no buffer to resolve.
    if (urb->buffer_length > 0) {
        DataRef buffer{umockdev_ioctl_data_resolve(entry.data, offsetof(usbdevfs_urb, buffer),
                                                   static_cast<gsize>(urb->buffer_length), nullptr)};
    }
    std::lock_guard lock(mutex_);
    // After pullOut nothing new is queued: the URB's reference is dropped and the submit fails
    // with ENODEV.
    if (!present_) {
        umockdev_ioctl_data_unref(entry.data);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(urb->buffer);
    // A negative buffer_length counts as 0.
    const auto length = static_cast<std::size_t>(std::max(urb->buffer_length, 0));
    // The setup fields are little-endian. For example, a request with 16 data bytes has a 24-byte
    // buffer and completes with actual length 16. A control URB shorter than 8 bytes falls through
    // to EINVAL.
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
        if (!silent_) {
            // A responder set by the test takes precedence over the logger core. With neither, or
            // while silent, the message gets no reply.
            auto blocks = responder_ ? responder_(message)
                          : core_    ? core_->handle(message).blocks
                                     : std::vector<Bytes>{};
            for (auto& block : blocks)
                replies_.push_back(std::move(block));
        }
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        // Bulk IN URBs wait in pendingIn_, in submit order, until replies fill them.
        ++inSubmits_;
        inLengths_.push_back(urb->buffer_length);
        pendingIn_.push_back(entry);
    } else {
        // Any other URB type, and a control URB too short for a setup packet, is refused.
        umockdev_ioctl_data_unref(entry.data);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // Runs after every accepted submit. A new IN URB therefore takes replies already waiting, and
    // a new OUT message's replies go to IN URBs already pending.
    deliverReplies();
    changed_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Bulk IN moves in packets of the bus speed's size: a URB completes when its
// buffer is full or a short packet came; a reply that fills whole packets
// runs on into the next one, as without a zero-length packet on the wire.
void EmulatedDevice::deliverReplies()
{
    // Packets are 512 bytes at 480 Mbps and above, 64 below. At full speed, with a 512-byte URB
    // and a 100-byte reply, the first 64 bytes fill a whole packet, so the URB stays pending. The
    // remaining 36 bytes form a short packet, and the URB completes with 100. A 64-byte reply
    // followed by a 4-byte reply completes one URB with 68.
    const std::size_t packetSize = layout_.speedMbps >= 480 ? 512 : 64;
    while (!replies_.empty() && !pendingIn_.empty()) {
        Urb& entry = pendingIn_.front();
        usbdevfs_urb* urb = entry.urb();
        const auto capacity = static_cast<std::size_t>(std::max(urb->buffer_length, 0));
        Bytes& reply = replies_.front();
        // take is 0 when the URB has no room, as with buffer_length 0. That counts as a short
        // packet and completes the URB empty.
        const std::size_t take = std::min({reply.size(), packetSize, capacity - entry.filled});
        std::memcpy(static_cast<std::uint8_t*>(urb->buffer) + entry.filled, reply.data(), take);
        entry.filled += take;
        reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(take));
        if (reply.empty())
            replies_.pop_front();
        if (entry.filled == capacity || take < packetSize) {
            // Copied before the erase, because erase invalidates the reference. The umockdev
            // reference moves to done_ with the copy.
            const Urb done = entry;
            pendingIn_.erase(pendingIn_.begin());
            finish(done, 0, done.filled);
        }
    }
}

void EmulatedDevice::finish(Urb entry, int status, std::size_t length)
{
    usbdevfs_urb* urb = entry.urb();
    // status is 0 or a negative errno, the form the kernel uses in a reaped URB.
    urb->status = status;
    urb->actual_length = static_cast<int>(length);
    done_.push_back(entry);
}

void EmulatedDevice::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    std::unique_lock lock(mutex_);
    if (done_.empty()) {
        // Nothing to reap gives EAGAIN while the device is present and ENODEV after pullOut.
        // REAPURB and REAPURBNDELAY both take this path, so neither blocks.
        const int error = present_ ? EAGAIN : ENODEV;
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, error);
        return;
    }
    Urb entry = done_.front();
    done_.pop_front();
    // The umockdev calls that follow run outside the model's lock.
    lock.unlock();
    // The argument is a pointer-sized slot in the client. set_ptr makes that slot refer to the
    // URB's data, so the reap answers with the client's own URB, carrying the status, length and
    // buffer written here.
    DataRef pointer{umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr)};
    umockdev_ioctl_data_set_ptr(pointer.data, 0, entry.data);
    umockdev_ioctl_data_unref(entry.data);  // the reap's argument holds it now
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedDevice::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    unsigned long address = 0;
    // DISCARDURB's argument is the URB's client address itself, so the raw value is read straight
    // from the argument.
    std::memcpy(&address, arg->data, sizeof address);
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(pendingIn_.begin(), pendingIn_.end(),
                                    [&](const Urb& urb) { return urb.clientAddress == address; });
    if (found == pendingIn_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);  // already completed
        return;
    }
    ++discards_;
    // A discarded URB ends with -ENOENT, keeps any whole packets already filled, and still has to
    // be reaped.
    finish(*found, -ENOENT, found->filled);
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
    // Each node ever attached is detached here, unplugged ones included, since unplug leaves
    // plugged_ as it is.
    for (const auto& [sysfs, node] : plugged_)
        umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
    g_object_unref(testbed_);
}

std::string Bus::plug(const std::shared_ptr<EmulatedDevice>& device)
{
    // Addresses start at 1 and are never reused: address 3 gives /dev/bus/usb/001/003 and
    // /sys/devices/usb1/1-3.
    const int address = nextAddress_++;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    GError* error = nullptr;
    // The ioctl handler is attached to the node before the device record is added.
    if (!umockdev_testbed_attach_ioctl(testbed_, node, device->handler(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the usbdevfs handler: " + message);
    }
    const std::string sysfs = "/sys/devices/usb1/1-" + std::to_string(address);
    char text[1024];
    // This is a umockdev record. P is the sysfs path, N the node under /dev, and E the udev
    // properties. A gives sysfs attribute contents, each with an escaped trailing newline. H gives
    // a binary attribute in hex, here the descriptor bytes.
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
    // Holding the device keeps its handler alive for as long as the node stays attached.
    devices_.push_back(device);
    return sysfs;
}

// The node stays in plugged_, so the destructor still detaches its handler.
void Bus::unplug(const std::string& sysfsPath) { umockdev_testbed_remove_device(testbed_, sysfsPath.c_str()); }

}  // namespace usbfs
