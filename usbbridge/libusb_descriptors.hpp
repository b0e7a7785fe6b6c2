// A device's descriptors as usbbridge models them, read through libusb from
// the active configuration (no need to open the device).
#pragma once

#include <libusb.h>

#include <optional>

#include "usb_descriptors.hpp"

namespace corax::usb {

std::optional<DeviceDescriptors> readDescriptors(libusb_device* device);

}  // namespace corax::usb
