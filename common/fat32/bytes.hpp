// Bounds-checked little- and big-endian field access for on-card and
// on-wire structures. Callers check sizes first; these never read past the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corax::fat32::bytes {

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at)
{
    // b[at + 1] is promoted to int before the shift, so no bits are lost. For example, bytes 0x34
    // 0x12 give 0x1234.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at)
{
    // High byte first: the same bytes 0x34 0x12 give 0x3412.
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at)
{
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

inline void putLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    // Each cast keeps the low 8 bits of its shifted value.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    // Byte i takes bits 8i to 8i+7, so 0x11223344 is written as 44 33 22 11.
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putBe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void putBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    // The reverse order: 0x11223344 is written as 11 22 33 44.
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace corax::fat32::bytes
