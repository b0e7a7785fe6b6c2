/*
 * Parses Intel HEX text line by line into a 64 KB memory image and a list of segments to send.
 * Each line becomes a Record, read at the columns of its layout and checked against its checksum.
 * Address records move a base, and SegmentBuilder copies data records into memory and merges
 * adjacent data into segments. Parsing stops at the first bad line with an error, or at the
 * end-of-file record with the image; no partial image is ever returned.
 */
#include "intel_hex.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace corax::usb {
namespace {

constexpr std::size_t kMaxLineLength = 600;  // a 255-byte record needs 521 characters

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};

// Returns the value of one hexadecimal digit in either case, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads two hex digits from column at. Gives nothing when they run past the line or are not hex,
// so a short line fails instead of reading out of bounds.
std::optional<std::uint8_t> hexByte(std::string_view line, std::size_t at)
{
    if (at + 2 > line.size())
        return std::nullopt;
    const int hi = hexDigit(line[at]);
    const int lo = hexDigit(line[at + 1]);
    if (hi < 0 || lo < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

// Two uppercase digits of the low byte, for error messages: 0x1C5 gives "C5".
std::string hex2(unsigned value)
{
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%02X", value & 0xFFu);
    return text.data();
}

struct Record {
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

// Reads one record's fields at the columns of the chosen layout and checks
// its checksum. Returns an error text, or nothing with `record` filled.
std::optional<std::string> readRecord(std::string_view line, bool spaced, Record& record)
{
    // Example: the standard ":0300300002337A1E" has count 03 at 1, address 0030 at 3, type 00 at 7
    // and data from 9. In the spaced layout the same fields sit at 2, 5, 10 and 13.
    const std::size_t countAt = spaced ? 2 : 1;
    const std::size_t addressAt = spaced ? 5 : 3;
    const std::size_t typeAt = spaced ? 10 : 7;
    const std::size_t dataAt = spaced ? 13 : 9;

    const auto count = hexByte(line, countAt);
    const auto addressHigh = hexByte(line, addressAt);
    const auto addressLow = hexByte(line, addressAt + 2);
    const auto type = hexByte(line, typeAt);
    if (!count || !addressHigh || !addressLow || !type)
        return std::string("malformed record (count, address or type is not hexadecimal)");

    record.type = *type;
    record.address = static_cast<std::uint16_t>(*addressHigh << 8 | *addressLow);
    record.data.clear();
    unsigned sum = *count + *addressHigh + *addressLow + *type;
    std::size_t at = dataAt;
    // Data bytes are read back to back, two characters each, with no spaces between them in either
    // layout.
    for (unsigned i = 0; i < *count; ++i, at += 2) {
        const auto byte = hexByte(line, at);
        if (!byte)
            return "record announces " + std::to_string(*count) + " data bytes but holds " + std::to_string(i);
        record.data.push_back(*byte);
        sum += *byte;
    }
    // Only the spaced layout allows spaces between the data and the checksum.
    if (spaced)
        while (at < line.size() && line[at] == ' ')
            ++at;
    const auto checksum = hexByte(line, at);
    if (!checksum)
        return std::string("record has no checksum");
    at += 2;
    // Trailing spaces and tabs are accepted; anything else after the checksum is an error.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at != line.size())
        return std::string("unexpected characters after the checksum");
    // The checksum brings the byte sum of all fields to zero. For the record above the fields sum
    // to 0xE2, so the expected value is 0x100 − 0xE2 = 0x1E. A sum whose low byte is 0 gives
    // 0x100, which the cast turns into 0.
    const auto expected = static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
    if (*checksum != expected)
        return "record checksum is " + hex2(*checksum) + ", expected " + hex2(expected);
    return std::nullopt;
}

class SegmentBuilder {
public:
    explicit SegmentBuilder(HexImage& image) : image_(image) {}

    // Places `bytes` at `address` (bounds checked by the caller) and extends
    // or starts segments. A segment never grows past kMaxSegmentLength and
    // never crosses kExternalMemoryStart, since the two sides go out with
    // different requests.
    void add(std::uint32_t address, std::span<const std::uint8_t> bytes)
    {
        // Example: 32 bytes at 0x1FF0 become 16 bytes at 0x1FF0 and 16 at 0x2000, each handled by
        // its own call.
        if (address < kExternalMemoryStart && address + bytes.size() > kExternalMemoryStart) {
            const std::size_t below = kExternalMemoryStart - address;
            add(address, bytes.first(below));
            add(kExternalMemoryStart, bytes.subspan(below));
            return;
        }
        if (bytes.empty())
            return;
        // A record that rewrites earlier addresses overwrites memory, so every segment covering
        // them sends the latest bytes.
        std::copy(bytes.begin(), bytes.end(), image_.memory.begin() + address);
        auto& segments = image_.segments;
        if (!segments.empty()) {
            HexSegment& last = segments.back();
            const std::uint32_t end = last.address + last.length;
            // A merge needs the new bytes to start exactly at the last segment's end. A gap, a
            // jump backwards or a full segment starts a new one: 16-byte records from 0 grow one
            // segment to 4096 bytes, and the record at 0x1000 opens a second.
            if (end == address && end != kExternalMemoryStart && last.length + bytes.size() <= kMaxSegmentLength) {
                last.length = static_cast<std::uint16_t>(last.length + bytes.size());
                return;
            }
        }
        // The casts hold because the caller keeps address plus size within 64 KB, and one record
        // carries at most 255 bytes.
        segments.push_back({static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(bytes.size())});
    }

private:
    HexImage& image_;
};

}  // namespace

bool HexImage::needsLoader() const
{
    return std::any_of(segments.begin(), segments.end(),
                       [](const HexSegment& s) { return s.address >= kExternalMemoryStart; });
}

HexParseResult parseIntelHex(std::string_view text, HexLayout layout)
{
    HexParseResult result;
    HexImage image;
    SegmentBuilder builder(image);
    std::uint32_t base = 0;  // from extended segment / linear address records
    std::size_t lineNumber = 0;
    // Stores the current line number with the message and returns the result with no image.
    auto fail = [&](std::string message) {
        result.error = {lineNumber, std::move(message)};
        return result;
    };

    while (!text.empty()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline is still parsed, and a trailing newline leaves nothing
        // more to read.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The length check comes first, so an overlong line is refused before its fields are read.
        if (line.size() > kMaxLineLength)
            return fail("line is longer than " + std::to_string(kMaxLineLength) + " characters");
        if (line.empty() || line.front() != ':')
            return fail("line does not start with ':'");

        // Under Auto, each line picks its own layout.
        const bool spaced =
            layout == HexLayout::Spaced || (layout == HexLayout::Auto && line.size() > 1 && line[1] == ' ');
        Record record;
        if (auto error = readRecord(line, spaced, record))
            return fail(*error);

        switch (record.type) {
        case kData: {
            // base stays below 0x10000 and record.address is at most 0xFFFF, so this sum cannot
            // overflow. For example, 0xFFF0 with 32 bytes reaches 0x10010 and is refused.
            const std::uint32_t address = base + record.address;
            if (address + record.data.size() > kImageSize)
                return fail("data at address " + std::to_string(address) + " reach beyond the controller's 64 KB");
            builder.add(address, std::span<const std::uint8_t>(record.data));
            // Counts every data byte read, including bytes that overwrite earlier ones.
            image.dataBytes += record.data.size();
            break;
        }
        // Success returns here; the text after the end record is not examined, and error keeps its
        // defaults.
        case kEndOfFile: result.image = std::move(image); return result;
        case kExtendedSegment:
        case kExtendedLinear:
            if (record.data.size() != 2)
                return fail("address record must hold 2 data bytes");
            // A segment value of 0x0100 gives base 0x1000. A linear value is shifted 16 bits, so
            // any nonzero one reaches 64 KB and is refused below.
            base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1])
                   << (record.type == kExtendedSegment ? 4 : 16);
            if (base >= kImageSize)
                return fail("address record moves beyond the controller's 64 KB");
            break;
        case kStartSegment:
        case kStartLinear: break;  // a start address holds no memory content
        default: return fail("unknown record type " + hex2(record.type));
        }
    }
    ++lineNumber;
    return fail("file ends without an end-of-file record");
}

}  // namespace corax::usb
