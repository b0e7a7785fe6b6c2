// What a device's descriptors say, as far as finding the logger needs, and
// the choice of the interface to claim. The libusb back-end fills the model
// from the descriptors libusb read; the simulated controller from the
// chip's documented defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "usb_backend.hpp"

namespace corax::usb {

inline constexpr std::uint8_t kTransferTypeMask = 0x03;
inline constexpr std::uint8_t kTransferBulk = 0x02;
inline constexpr std::uint8_t kClassVendor = 0xFF;

struct EndpointDescriptor {
    std::uint8_t address = 0;     // bit 7 set: IN
    std::uint8_t attributes = 0;  // bits 0-1: transfer type
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// One interface descriptor (one alternate setting) with its endpoints.
struct InterfaceDescriptor {
    std::uint8_t number = 0;
    std::uint8_t alternateSetting = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t subClass = 0;
    std::uint8_t protocol = 0;
    std::vector<EndpointDescriptor> endpoints;
};

// The ids and, in descriptor order, every interface descriptor of the
// configuration in use.
struct DeviceDescriptors {
    UsbId id;
    std::vector<InterfaceDescriptor> interfaces;
};

struct InterfaceChoice {
    int interfaceNumber = 0;
    int endpoints = 0;             // of its alternate setting 0, EP0 not counted
    bool loggerEndpoints = false;  // bulk OUT and bulk IN of the match on that setting
};

// The interface to claim, or nothing when the device is not the logger:
// a vendor-specific interface whose alternate setting 0 holds the match's
// bulk OUT and bulk IN endpoints; otherwise, for a device whose id is
// listed, its first interface (then loggerEndpoints tells whether it holds
// them; a controller without a program does not). Only alternate setting 0
// counts: it is the one a device runs in after configuration, and the
// FX2's factory descriptors show 0x04 and 0x86 on setting 1 as well.
std::optional<InterfaceChoice> chooseInterface(const DeviceDescriptors& device, const DeviceMatch& match);

}  // namespace corax::usb
