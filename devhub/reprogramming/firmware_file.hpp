// The firmware file (.frm): header, section flags, images and the 70-byte
// information trailer, read the way the firmware page and the network
// transfer need it. Pure logic over bytes plus one file reader; no I/O
// beyond reading the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace corax::devhub::reprogramming {

// All multi-byte header numbers are little-endian.
inline constexpr std::size_t kHeaderReadLength = 13;  // what the page reads first
inline constexpr std::size_t kTrailerLength = 70;
inline constexpr std::size_t kVersionLength = 20;
inline constexpr std::size_t kDateLength = 20;
inline constexpr std::size_t kDeveloperLength = 30;
inline constexpr std::string_view kInvalidFirmware = "INVALID FIRMWARE";
inline constexpr std::string_view kDeveloperIndent = "           ";  // eleven spaces

struct FirmwareHeader {
    std::uint32_t stamp = 0;
    std::uint8_t sectionFlags = 0;
    std::uint32_t mainLength = 0;       // A: 0 without a main image
    std::uint32_t secondaryLength = 0;  // B: 0 without a secondary image
};

// Flags 1, 2, 3, 6 and 7 are the only accepted section flags.
bool acceptedSectionFlags(std::uint8_t flags);

// The header as the first bytes of a file give it (missing bytes count as 0).
FirmwareHeader parseHeader(std::span<const std::uint8_t> head);

// 9 for flags 1, 2 and 6; 13 for flags 3 and 7; nullopt for others.
std::optional<std::uint32_t> headerLength(std::uint8_t flags);
// H + A + B: where the information trailer starts; nullopt for flags that
// are not accepted. 64-bit: lengths from the file may add up beyond 4 GiB.
std::optional<std::uint64_t> trailerOffset(const FirmwareHeader& header);
// H + A: the first byte the network transfer sends (the secondary image, or
// the trailer when there is none); nullopt for flags that are not accepted.
std::optional<std::uint64_t> networkSendOffset(const FirmwareHeader& header);

// What the firmware page shows for one file.
struct FirmwareInfo {
    bool opened = false;  // false: the file could not be opened
    FirmwareHeader header;
    // The page's section flags: the byte as read, whatever its value.
    std::uint8_t sectionFlags = 0;
    // Empty unless trailer byte 0 is 'D', 'C' or 'L'.
    std::string version;
    std::string date;
    // Empty unless trailer byte 40 is 'L', 'M' or 'S'; else the eleven-space
    // indent followed by the text.
    std::string developer;
    // Text of the selected-version field: the version, or "INVALID FIRMWARE".
    std::string versionField() const { return version.empty() ? std::string(kInvalidFirmware) : version; }
    // The file may be offered for reprogramming (opened, flags accepted, version valid).
    bool valid() const { return opened && !version.empty(); }
};

// From the first bytes and the trailer bytes (a short trailer is padded
// with zeros: a file cut before its trailer shows as invalid).
FirmwareInfo inspectFirmware(std::span<const std::uint8_t> head, std::span<const std::uint8_t> trailer);
// The whole file in memory (for the fuzz target and tests).
FirmwareInfo inspectFirmwareBytes(std::span<const std::uint8_t> file);
// Reads the file's header and trailer from disk.
FirmwareInfo readFirmwareFile(const std::filesystem::path& path);

// The release stamp at offset 0; nullopt when the file cannot be opened
// (a file shorter than 4 bytes reads as the bytes it has).
std::optional<std::uint32_t> readStamp(const std::filesystem::path& path);

}  // namespace corax::devhub::reprogramming
