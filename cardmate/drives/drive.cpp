/*
 * Turns a Drive's fields into the words the drive tree and the details show, and checks the label
 * given to format. sizeText scales by 1000 until the value drops below 1000 or runs out of units.
 * holds() names the file system in words, and both feed description() and driveText(); the
 * providers store driveText's result as Drive::text.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "drives/drive_provider.hpp"

namespace corax::cardmate {

std::string sizeText(std::uint64_t bytes)
{
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at TB: 5 000 000 000 000 000 bytes stays "5000 TB" instead of growing a unit.
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    // Bytes and values of 10 or more get no decimals: 999 gives "999 B", 268 000 000 gives "268
    // MB", 1 500 000 gives "1.5 MB".
    if (unit == 0 || value >= 10.0)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

bool isValidLabel(const std::string& label)
{
    static const std::string punctuation = " !#$%&'()-@^_`{}~";
    // An empty label passes, since all_of over no characters is true.
    if (label.size() > 11 || (!label.empty() && label.front() == ' '))
        return false;
    // Lower-case letters fail here: a label is refused, not converted.
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || punctuation.find(c) != std::string::npos;
    });
}

std::string Drive::holds() const
{
    if (fileSystem.empty())
        return "unformatted";
    if (fileSystem == "vfat")
        return version.empty() ? std::string("FAT") : version;
    if (fileSystem == "exfat")
        return "exFAT";
    if (fileSystem == "ntfs")
        return "NTFS";
    return fileSystem;
}

std::string Drive::description() const
{
    std::string out = "Label: " + (label.empty() ? std::string("(none)") : label) + "\nDevice: " + device +
                      "\nSize: " + sizeText(size) + " (" + holds() + ")";
    if (!vendor.empty() || !model.empty()) {
        out += "\nDrive: " + vendor;
        if (!vendor.empty() && !model.empty())
            out += ' ';
        out += model;
    }
    return out;
}

std::string driveText(const Drive& drive)
{
    // Only the label is upper-cased; the mount point or device path keeps its case.
    std::string upper = drive.label.empty() ? std::string("NO NAME") : drive.label;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string text =
        upper + " (" + (drive.mountPoint.empty() ? drive.device : drive.mountPoint) + ") " + sizeText(drive.size);
    // FAT32 volumes get no suffix; an exFAT card reads "CARD (/dev/sdb1) 64 GB, exFAT".
    if (!drive.fat32())
        text += ", " + drive.holds();
    return text;
}

}  // namespace corax::cardmate
