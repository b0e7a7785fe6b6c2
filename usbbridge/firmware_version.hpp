// The version text inside a firmware file: two 32-bit little-endian lengths
// at offsets 0 and 4, the text (up to 20 bytes) right after the two blocks
// they describe.
#pragma once

#include <istream>
#include <string>

namespace corax::usb {

inline constexpr std::size_t kVersionTextLength = 20;

// The text up to its first NUL, at most 20 characters; empty when the
// stream cannot be read or positioned there.
std::string readFirmwareVersion(std::istream& file);

}  // namespace corax::usb
