// The list of vendor:product ids that identify the logger besides its
// interface layout, read from "usbbridge-ids.txt" in the program folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "usb_backend.hpp"

namespace corax::usb {

inline constexpr char kIdListFileName[] = "usbbridge-ids.txt";
// The EZ-USB FX2's own id, shown by a controller that runs no program yet.
inline constexpr UsbId kFx2DefaultId{0x04B4, 0x8613};
// The id the logger shows once its communication firmware runs (found by its
// endpoints, so only the access rule needs it).
inline constexpr UsbId kLoggerFirmwareId{0x04B4, 0x1004};

struct IdListParse {
    std::vector<UsbId> ids;
    std::vector<std::string> warnings;  // "line N: ..." for lines that were skipped
};

// One "VVVV:PPPP" pair (hexadecimal, 1 to 4 digits each) per line; "#" starts
// a comment; blank lines are ignored.
IdListParse parseIdList(std::string_view text);

// The list from `folder`/usbbridge-ids.txt, or {kFx2DefaultId} when that file
// does not exist. Warnings go to stderr.
std::vector<UsbId> loadIdList(const std::filesystem::path& folder);

}  // namespace corax::usb
