// Any bytes as a firmware file: the version text is at most 20 characters and
// holds no NUL.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "firmware_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    const std::string text = corax::usb::readFirmwareVersion(file);
    if (text.size() > corax::usb::kVersionTextLength || text.find('\0') != std::string::npos)
        std::abort();
    return 0;
}
