/*
 * Enumerates USB devices with a private libusb context and copies each one's descriptors into the
 * DeviceDescriptors model. chooseInterface then decides whether the device is a logger candidate.
 * For each candidate the code tries an open and a claim, recording the outcome and libusb's error
 * name. The claim is released and the handle closed right away, so only the attempt's result is
 * kept.
 */
#include "usb_probe.hpp"

#include <libusb.h>

#include "libusb_descriptors.hpp"

namespace corax::usb {

std::optional<DeviceDescriptors> readDescriptors(libusb_device* device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return std::nullopt;
    libusb_config_descriptor* config = nullptr;
    // The active configuration is preferred, with configuration index 0 as the fallback; if both
    // fail, the device is skipped.
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return std::nullopt;
    DeviceDescriptors model;
    model.id = {descriptor.idVendor, descriptor.idProduct};
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        // Every alternate setting is copied, since chooseInterface does its own filtering to
        // setting 0.
        for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = config->interface[i].altsetting[a];
            InterfaceDescriptor interface {
                setting.bInterfaceNumber, setting.bAlternateSetting, setting.bInterfaceClass,
                    setting.bInterfaceSubClass, setting.bInterfaceProtocol,
                {
                }
            };
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const auto& endpoint = setting.endpoint[e];
                interface.endpoints.push_back(
                    {endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize, endpoint.bInterval});
            }
            model.interfaces.push_back(std::move(interface));
        }
    }
    // Freed only after every field has been copied into the model, which owns its own vectors.
    libusb_free_config_descriptor(config);
    return model;
}

OpenOutcome outcomeOfLibusbError(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return OpenOutcome::Opened;
    case LIBUSB_ERROR_ACCESS: return OpenOutcome::NoPermission;
    case LIBUSB_ERROR_BUSY: return OpenOutcome::Busy;
    case LIBUSB_ERROR_NO_DEVICE:
    // NOT_FOUND counts as gone, along with NO_DEVICE.
    case LIBUSB_ERROR_NOT_FOUND: return OpenOutcome::Gone;
    default: return OpenOutcome::Failed;
    }
}

ProbeResult probeLoggers(const DeviceMatch& match)
{
    ProbeResult result;
    libusb_context* context = nullptr;
    // If libusb cannot be initialised, the result reports usbAvailable false and no devices.
    if (libusb_init(&context) != 0)
        return result;
    result.usbAvailable = true;
    libusb_device** list = nullptr;
    // A negative count from a failed listing skips the loop; the list is freed only if it was
    // filled.
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        const auto descriptors = readDescriptors(list[i]);
        const auto choice = descriptors ? chooseInterface(*descriptors, match) : std::nullopt;
        if (!choice)
            continue;
        ProbedDevice probed;
        probed.id = descriptors->id;
        probed.bus = libusb_get_bus_number(list[i]);
        probed.address = libusb_get_device_address(list[i]);
        probed.loggerEndpoints = choice->loggerEndpoints;
        // The same steps as the library's own open: open, then claim.
        libusb_device_handle* handle = nullptr;
        int code = libusb_open(list[i], &handle);
        if (code == 0) {
            // Asks libusb to detach a kernel driver bound to the interface while it is claimed, so
            // such a driver alone does not make the claim fail.
            libusb_set_auto_detach_kernel_driver(handle, 1);
            code = libusb_claim_interface(handle, choice->interfaceNumber);
            if (code == 0)
                libusb_release_interface(handle, choice->interfaceNumber);
            libusb_close(handle);
        }
        // code holds the first failing step, open's error or else claim's; 0 means both succeeded
        // and maps to Opened.
        probed.outcome = outcomeOfLibusbError(code);
        if (code != 0)
            probed.error = libusb_error_name(code);
        result.devices.push_back(std::move(probed));
    }
    if (list)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return result;
}

}  // namespace corax::usb
