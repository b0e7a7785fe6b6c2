// Looks at every USB device that usbbridge would take for the logger and
// tries to open and claim it, keeping why it could not: what a person needs
// to hear when the library finds no logger (coraxctl doctor).
#pragma once

#include <string>
#include <vector>

#include "usb_backend.hpp"

namespace corax::usb {

enum class OpenOutcome {
    Opened,        // opened and its interface claimed (then released)
    NoPermission,  // the device node may not be opened by this user
    Busy,          // another program holds the interface
    Gone,          // unplugged while we looked
    Failed,        // anything else
};

// libusb's error code of an open or claim, as an outcome.
OpenOutcome outcomeOfLibusbError(int code);

struct ProbedDevice {
    UsbId id;
    int bus = 0;
    int address = 0;
    bool loggerEndpoints = false;  // false: a controller that runs no program yet
    OpenOutcome outcome = OpenOutcome::Failed;
    std::string error;  // libusb's name of the failure
};

struct ProbeResult {
    bool usbAvailable = false;  // the USB stack could be initialised
    std::vector<ProbedDevice> devices;
};

ProbeResult probeLoggers(const DeviceMatch& match);

}  // namespace corax::usb
