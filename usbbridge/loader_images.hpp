// The second-stage loader programs as Intel HEX text, generated at build time
// from usbbridge/loader/a3_loader.c with sdcc (see usbbridge/CMakeLists.txt).
#pragma once

namespace corax::usb {
extern const char kFx2LoaderHex[];
extern const char kAn21xxLoaderHex[];
}  // namespace corax::usb
