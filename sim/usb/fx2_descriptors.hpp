// Descriptors of the simulated controller. A bare EZ-USB FX2 answers with
// the factory defaults of the chip's technical reference ("default USB
// device"): id 04B4:8613, one vendor-specific interface with four alternate
// settings; setting 0 has no endpoints, settings 1-3 the chip's endpoints
// 1 OUT/IN, 2 OUT, 4 OUT, 6 IN and 8 IN as bulk, interrupt or isochronous
// ones, 64-byte packets at full speed and 512-byte ones (but EP1) at high
// speed. The logger's communication firmware shows one vendor-specific
// interface with bulk OUT 0x04 and bulk IN 0x86.
#pragma once

#include "logger/logger_core.hpp"
#include "usb_backend.hpp"
#include "usb_descriptors.hpp"

namespace corax::sim {

inline constexpr corax::usb::UsbId kFx2FactoryId{0x04B4, 0x8613};

corax::usb::DeviceDescriptors fx2DefaultDescriptors(corax::usb::Speed speed);
corax::usb::DeviceDescriptors loggerDescriptors(corax::usb::UsbId id, corax::usb::Speed speed);

// The bulk packet size at a speed: 512 at high speed, else 64.
std::size_t bulkPacketSize(corax::usb::Speed speed);

// The device descriptor followed by the configuration descriptor with every
// interface and endpoint descriptor, as sysfs shows them in "descriptors".
// Device-level fields are the FX2's defaults (vendor-specific device class,
// 64-byte EP0, one bus-powered configuration of 100 mA).
Bytes descriptorBytes(const corax::usb::DeviceDescriptors& device);

}  // namespace corax::sim
