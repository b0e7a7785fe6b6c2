// Intel HEX files for the USB controller: parsed completely and checked
// (record syntax, checksums, addresses inside the controller's 64 KB) before
// anything is sent, then cut into the segments that go out in one control
// transfer each. Pure logic, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corax::usb {

// The controller's internal memory ends here: code below it is written with
// request 0xA0, code at and above it with 0xA3 through the loader program.
inline constexpr std::uint32_t kExternalMemoryStart = 0x2000;
inline constexpr std::size_t kMaxSegmentLength = 4096;
inline constexpr std::size_t kImageSize = 0x10000;

struct HexSegment {
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    friend bool operator==(const HexSegment&, const HexSegment&) = default;
};

struct HexImage {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kImageSize, 0);  // 64 KB, by address
    std::vector<HexSegment> segments;                                             // in file order
    std::size_t dataBytes = 0;  // data bytes loaded (all data records)

    // The bytes of one segment inside `memory`.
    const std::uint8_t* data(const HexSegment& segment) const { return memory.data() + segment.address; }
    bool needsLoader() const;  // any segment at or above kExternalMemoryStart
};

// Field layouts: the standard ":LLAAAATT<data>CC", and the spaced one
// ": LL AAAA TT <data>CC" (count at column 2, address at 5, type at 10, data
// from 13, checksum after the data). Auto picks the spaced layout for a line
// whose second character is a space.
enum class HexLayout { Auto, Standard, Spaced };

struct HexError {
    std::size_t line = 0;  // 1-based; 0 when the error is not tied to a line
    std::string message;
};

struct HexParseResult {
    std::optional<HexImage> image;
    HexError error;  // meaningful when image is empty
};

// Parses a whole file's text. Records: 00 data, 01 end of file (parsing ends
// there; what follows is not read), 02 extended segment address and 04
// extended linear address (applied; data beyond 64 KB are refused), 03 and 05
// start addresses (no memory content, ignored). Any other type, a line not
// starting with ':', a bad checksum, or a file without an end record is an
// error with its line number.
HexParseResult parseIntelHex(std::string_view text, HexLayout layout = HexLayout::Auto);

}  // namespace corax::usb
