// Builds firmware files (.frm) byte by byte, the way the maker's files are
// laid out: stamp, section flags, lengths, images, 70-byte trailer, extra bytes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corax::devhub::testing {

using Bytes = std::vector<std::uint8_t>;

// Input to buildFirmware; the defaults give flags 3 with both images empty.
struct FirmwareSpec {
    std::uint32_t stamp = 1;
    // Only 1, 3 and 7 select the main image, and only 2, 3, 6 and 7 the secondary; any other value
    // writes neither.
    std::uint8_t flags = 3;
    Bytes main;       // written when flags say a main image is present
    Bytes secondary;  // written when flags say a secondary image is present
    std::string version = "L1200 test";
    std::string date = "2026-12-13 06:30";
    std::string developer = "Lena";
    Bytes extra;  // after the trailer
};

// Least significant byte first: 0x01020304 gives 04 03 02 01.
inline void putLittle32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Fixed-width text, cut to size or padded with zero bytes; "ab" in a width of 4 gives a, b, 0, 0.
inline void putField(Bytes& out, const std::string& text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

// Writes the stamp, the flags, one length per present image (main first), the images in the same
// order, the 20 + 20 + 30-byte trailer, then the extra bytes; the defaults give 4 + 1 + 4 + 4 + 70
// = 83 bytes.
inline Bytes buildFirmware(const FirmwareSpec& spec)
{
    const bool withMain = spec.flags == 1 || spec.flags == 3 || spec.flags == 7;
    const bool withSecondary = spec.flags == 2 || spec.flags == 3 || spec.flags == 6 || spec.flags == 7;
    Bytes out;
    putLittle32(out, spec.stamp);
    out.push_back(spec.flags);
    if (withMain) {
        putLittle32(out, static_cast<std::uint32_t>(spec.main.size()));
    }
    if (withSecondary) {
        putLittle32(out, static_cast<std::uint32_t>(spec.secondary.size()));
    }
    // With no image flagged, a single zero length is still written, so the header always has a
    // length word.
    if (!withMain && !withSecondary) {
        putLittle32(out, 0);
    }
    if (withMain) {
        out.insert(out.end(), spec.main.begin(), spec.main.end());
    }
    if (withSecondary) {
        out.insert(out.end(), spec.secondary.begin(), spec.secondary.end());
    }
    putField(out, spec.version, 20);
    putField(out, spec.date, 20);
    putField(out, spec.developer, 30);
    out.insert(out.end(), spec.extra.begin(), spec.extra.end());
    return out;
}

// A default file that differs only in its stamp.
inline Bytes stamped(std::uint32_t stamp)
{
    FirmwareSpec spec;
    spec.stamp = stamp;
    return buildFirmware(spec);
}

// Bytes step by 7 from the seed and wrap at 256, e.g. seed 250 gives 250, 1, 8.
inline Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return out;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder under the temporary directory, removed with the object.
struct TempFolder {
    std::filesystem::path path;
    // The name joins the tag, the process id and a counter, so parallel test processes and several
    // folders in one process get distinct paths; remove_all clears any leftover before the folder
    // is created.
    explicit TempFolder(const std::string& tag)
        : path(std::filesystem::temp_directory_path() /
               ("corax-fw-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(next()++)))
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    static std::atomic<int>& next()
    {
        // A function-local atomic counter shared by every TempFolder in the process.
        static std::atomic<int> counter{0};
        return counter;
    }
    ~TempFolder()
    {
        // The error_code overload, so a failed removal does not throw from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace corax::devhub::testing
