/*
 * Decodes a firmware file's header and builds and parses the byte messages of the reprogramming
 * exchange. parseHeader derives each section's file offset from the flags and lengths. The request
 * builders put the message length in byte 0. The answer parsers read fixed byte positions and
 * return nullopt, kAckFailed or 255 when an answer is too short.
 */
#include "reprogram_format.hpp"

#include <algorithm>

namespace corax::usb::reprogram {
namespace {

// Four bytes from `at`, little-endian: 00 01 00 00 gives 0x100. The caller must have checked that
// at + 3 is in range.
std::uint32_t little32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Big-endian, as the logger's answers carry offsets and sums: 00 00 01 00 gives 0x100.
std::uint32_t big32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

constexpr std::size_t kMaxAnswer = 254;

}  // namespace

bool acceptedFlags(std::uint8_t flags) { return flags == 1 || flags == 2 || flags == 3 || flags == 6 || flags == 7; }

std::uint64_t FirmwareHeader::end() const { return std::max(mainStart + mainLength, secondaryStart + secondaryLength); }

std::optional<FirmwareHeader> parseHeader(std::span<const std::uint8_t> start)
{
    // The stamp takes bytes 0..3, the flags byte 4 and the first length bytes 5..8, so 9 bytes are
    // the least; the second length (bytes 9..12) is needed only when both sections are flagged.
    if (start.size() < 9 || !acceptedFlags(start[4]))
        return std::nullopt;
    FirmwareHeader header;
    header.flags = start[4];
    const bool both = (header.flags & kMainSection) && (header.flags & kSecondarySection);
    if (both && start.size() < kHeaderSize)
        return std::nullopt;
    // Example: flags 3 with lengths 0x100 and 0x40 give mainStart 13, secondaryStart 269 and end()
    // 333; flags 6 have no main bit, so their header is 9 bytes.
    const std::uint64_t headerSize = both ? kHeaderSize : 9;
    const std::uint32_t first = little32(start, 5);
    if (header.flags & kMainSection) {
        header.mainLength = first;
        header.mainStart = headerSize;
        if (both)
            header.secondaryLength = little32(start, 9);
        header.secondaryStart = headerSize + header.mainLength;
    } else {
        header.secondaryLength = first;
        header.mainStart = headerSize;
        header.secondaryStart = headerSize;
    }
    return header;
}

std::array<std::uint8_t, 8> sectorSelectRequest(std::uint8_t sector)
{
    // The last byte is the sum of the first seven modulo 256: sector 5 gives 0x08 + 0x70 + 5 =
    // 0x7D.
    std::array<std::uint8_t, 8> request{0x08, kSectorSelectCommand, 0, 0, 0, 0, sector, 0};
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < request.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + request[i]);
    request.back() = sum;
    return request;
}

FirmwareBlockRequest firmwareBlockRequest(std::uint16_t address, std::span<const std::uint8_t> data)
{
    FirmwareBlockRequest request;
    // Bytes past the first 64 are dropped. 31 bytes at 0x0021 give 24 78 00 21 1F and then the
    // data, 36 bytes in all.
    const std::size_t n = std::min(data.size(), kMaxChunk);
    request.bytes[0] = static_cast<std::uint8_t>(n + 5);
    request.bytes[1] = kFirmwareBlockCommand;
    request.bytes[2] = static_cast<std::uint8_t>(address >> 8);
    request.bytes[3] = static_cast<std::uint8_t>(address);
    request.bytes[4] = static_cast<std::uint8_t>(n);
    std::copy_n(data.begin(), n, request.bytes.begin() + 5);
    request.size = n + 5;
    return request;
}

std::uint8_t acknowledgement(std::span<const std::uint8_t> answer)
{
    // "Done" is 28 00 00 in bytes 1..3; every other answer gives its byte 2,
    // so byte 2 alone decides.
    return answer.size() < 3 ? kAckFailed : answer[2];
}

std::optional<SectorAnswer> sectorAnswer(std::span<const std::uint8_t> answer)
{
    if (answer.size() < 7)
        return std::nullopt;
    return SectorAnswer{big32(answer, 2), answer[6] != 0};
}

std::optional<std::uint32_t> sumAnswer(std::span<const std::uint8_t> answer)
{
    if (answer.size() < 6)
        return std::nullopt;
    return big32(answer, 2);
}

std::uint8_t manufacturingFlag(std::span<const std::uint8_t> answer)
{
    if (answer.size() < 8 || answer.size() > kMaxAnswer)
        return 255;
    return (answer[7] >> 2) & 0x01;
}

}  // namespace corax::usb::reprogram
