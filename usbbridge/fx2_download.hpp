// Puts a parsed HEX image into the EZ-USB controller over endpoint 0:
// CPUCS reset through request 0xA0, internal memory with 0xA0, memory at and
// above 0x2000 with 0xA3 answered by our second-stage loader program.
#pragma once

#include <chrono>
#include <cstdint>

#include "intel_hex.hpp"
#include "usb_backend.hpp"

namespace corax::usb {

inline constexpr std::uint8_t kVendorOut = 0x40;  // vendor request, host to device, device recipient
inline constexpr std::uint8_t kRequestFirmwareLoad = 0xA0;
inline constexpr std::uint8_t kRequestLoaderWrite = 0xA3;
inline constexpr std::uint16_t kCpucsAddress = 0xE600;
inline constexpr std::uint16_t kLoaderWriteIndex = 0xBEEF;
inline constexpr std::chrono::milliseconds kControlTimeout{1000};

enum class LoaderKind { Fx2, An21xx };

// The second-stage loader program, built from usbbridge/loader/a3_loader.c.
const HexImage& loaderImage(LoaderKind kind);

// Holds the 8051 in reset (true) or lets it run (false). True when the
// controller accepted the request.
bool resetCpu(UsbDevice& device, bool hold);

struct DownloadReport {
    bool loaderOk = true;  // the loader program went in (or was not needed)
    bool resetsOk = true;  // both CPUCS requests of the final step were accepted
    int failedWrites = 0;  // 0xA0/0xA3 writes the controller refused
};

// The whole procedure for one file: the loader first when any segment starts
// at 0x2000 or above, those segments with 0xA3, then the 8051 held in reset,
// the internal segments with 0xA0 and the reset released. A failed write does
// not stop the others; a loader that did not go in stops the download before
// anything of the file is written.
DownloadReport downloadImage(UsbDevice& device, const HexImage& image, LoaderKind loader);

}  // namespace corax::usb
