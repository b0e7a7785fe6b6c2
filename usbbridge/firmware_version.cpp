/*
 * Finds the version text in a firmware stream. It reads two little-endian 32-bit lengths at its
 * start, skips the 8 header bytes and both blocks, and returns the text there up to its first NUL.
 */
#include "firmware_version.hpp"

#include <array>
#include <cstdint>

namespace corax::usb {
namespace {

bool readLittleEndian32(std::istream& file, std::uint64_t& value)
{
    std::array<unsigned char, 4> bytes{};
    if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
        return false;
    // The top byte is widened before its 24-bit shift, since an int shift could overflow for byte
    // values of 0x80 and above.
    value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint64_t>(bytes[3]) << 24;
    return true;
}

}  // namespace

std::string readFirmwareVersion(std::istream& file)
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (!file.seekg(0) || !readLittleEndian32(file, first) || !readLittleEndian32(file, second))
        return {};
    // Both values are 32-bit, so the offset cannot overflow in 64 bits.
    if (!file.seekg(static_cast<std::streamoff>(8 + first + second)))
        return {};
    // Example: lengths of 100 and 50 put the text at offset 8 + 100 + 50 = 158.
    std::array<char, kVersionTextLength> text{};
    file.read(text.data(), text.size());
    // A read near the end of the file yields fewer than 20 bytes; only those counted by gcount are
    // scanned.
    const auto got = static_cast<std::size_t>(file.gcount());
    std::size_t length = 0;
    while (length < got && text[length] != '\0')
        ++length;
    return std::string(text.data(), length);
}

}  // namespace corax::usb
