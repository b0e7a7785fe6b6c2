// What the reprogramming job reads from a firmware file and exchanges with
// the logger's unlock program: pure functions, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corax::usb::reprogram {

// Firmware file header (little-endian): release stamp, section flags, one or
// two section lengths.
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::uint8_t kMainSection = 0x01;
inline constexpr std::uint8_t kSecondarySection = 0x02;
inline constexpr std::uint8_t kBootLoaderAtEnd = 0x04;

bool acceptedFlags(std::uint8_t flags);  // 1, 2, 3, 6, 7

struct FirmwareHeader {
    std::uint8_t flags = 0;
    std::uint32_t mainLength = 0;       // 0 without a main section
    std::uint32_t secondaryLength = 0;  // 0 without a secondary section
    std::uint64_t mainStart = 0;        // file offsets of the sections
    std::uint64_t secondaryStart = 0;
    std::uint64_t end() const;  // first byte after the sections
};

// The header from the first bytes of a file (fewer than kHeaderSize when the
// file is shorter). Nullopt: flags not accepted, or the file too short for
// the fields its flags name.
std::optional<FirmwareHeader> parseHeader(std::span<const std::uint8_t> start);

// Messages to the logger.
inline constexpr std::array<std::uint8_t, 4> kManufacturingFlagRequest{0x15, 0xBC, 0x02, 0xD3};
inline constexpr std::array<std::uint8_t, 4> kFirmwareStartRequest{0x04, 0x84, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> kFirmwareSumRequest{0x04, 0x88, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> kMainSumRequest{0x04, 0x90, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> kMainFinishRequest{0x04, 0x7C, 0x33, 0xB3};
inline constexpr std::array<std::uint8_t, 4> kCancelRequest{0x04, 0x8C, 0x00, 0x00};
inline constexpr std::uint8_t kFirmwareBlockCommand = 0x78;
inline constexpr std::uint8_t kSectorSelectCommand = 0x70;
inline constexpr std::size_t kMaxChunk = 64;
inline constexpr std::size_t kDataBlock = 256;

std::array<std::uint8_t, 8> sectorSelectRequest(std::uint8_t sector);

// n + 5, 0x78, address high, address low, n, the n bytes (n at most 64).
struct FirmwareBlockRequest {
    std::array<std::uint8_t, kMaxChunk + 5> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> message() const { return std::span(bytes).first(size); }
};
FirmwareBlockRequest firmwareBlockRequest(std::uint16_t address, std::span<const std::uint8_t> data);

// Answers.
inline constexpr std::uint8_t kAckDone = 0;
inline constexpr std::uint8_t kAckFailed = 1;
inline constexpr std::uint8_t kAckResend = 0xE0;
inline constexpr std::uint8_t kAckEcho = 0x28;

// 0 for 28 00 00 in bytes 1..3, else byte 2; an answer too short to carry a
// result counts as failed.
std::uint8_t acknowledgement(std::span<const std::uint8_t> answer);

struct SectorAnswer {
    std::uint32_t offset = 0;  // of the sector's data in the main section
    bool send = false;
};
std::optional<SectorAnswer> sectorAnswer(std::span<const std::uint8_t> answer);  // needs 7 bytes

std::optional<std::uint32_t> sumAnswer(std::span<const std::uint8_t> answer);  // bytes 2..5, needs 6

// Bit 2 of byte 7 (0 or 1); 255 for no usable answer (empty, or beyond 254
// bytes, or too short to hold byte 7).
std::uint8_t manufacturingFlag(std::span<const std::uint8_t> answer);

}  // namespace corax::usb::reprogram
