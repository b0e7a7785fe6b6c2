// The logger's SD card over the exchange: volume information, raw directory
// sectors, cluster links, delete, data download, playback, the active
// recording and the recording's data stream. The exports map these results
// to their C values; the card reader (card_reader.hpp) builds the folder
// walk on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "corax_transport.h"
#include "engine/serial_communication.hpp"
#include "fat32/volume.hpp"

namespace corax::devhub::card {

inline constexpr std::uint16_t kFreeSpaceTimeoutMs = 2000;
inline constexpr std::uint16_t kVolumeInfoTimeoutMs = 2000;
inline constexpr std::uint16_t kSectorTimeoutMs = 5000;
inline constexpr std::uint16_t kNextClusterTimeoutMs = 2000;
inline constexpr std::uint16_t kDeleteTimeoutMs = 2000;
inline constexpr std::uint16_t kDownloadTimeoutMs = 2000;
inline constexpr std::uint16_t kPlayTimeoutMs = 2000;
inline constexpr std::uint16_t kActiveRecordingTimeoutMs = 1000;
// Wait for each further 512-byte transfer of a large block on USB.
inline constexpr std::int32_t kUsbPartTimeoutMs = 2000;

inline constexpr std::size_t kSmallBlock = 512;
inline constexpr std::size_t kLargeBlock = 4096;
inline constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;
// The logger's refusal of a card request: 05 C0 sub code sum.
inline constexpr std::uint8_t kRefusalEcho = 0xC0;
inline constexpr std::int32_t kRefusalLength = 5;

// R[3..6] of the 1C 01 reply; nullopt without an answer.
std::optional<std::uint32_t> freeSpace(TFormSerialCommunication& engine);

struct VolumeAnswer {
    enum class Kind { NoAnswer, Record, Status } kind = Kind::NoAnswer;
    // Kind::Record: the 43 wire bytes of the record.
    std::array<std::uint8_t, fat32::kVolumeInfoSize> wire{};
    std::uint8_t status = 0;  // Kind::Status: R[2]
};
VolumeAnswer volumeInfo(TFormSerialCommunication& engine);

enum class SectorResult { Read, Refused, NoAnswer, Short };
// One 512-byte directory sector, read raw.
SectorResult readSector(TFormSerialCommunication& engine, std::uint32_t sector,
                        std::span<std::uint8_t, kSmallBlock> out);

// The FAT entry the logger reports for the cluster whose first sector is
// `firstSector` (0x0FFFFFFF at the end of the chain); nullopt without an
// answer or on a refusal.
std::optional<std::uint32_t> nextCluster(TFormSerialCommunication& engine, std::uint32_t firstSector);

// R[2] of the delete reply; nullopt without an answer. Shows the logger's
// two known refusals.
std::optional<std::uint8_t> deleteFile(TFormSerialCommunication& engine, std::uint32_t folderCluster,
                                       std::uint32_t fileCluster);

enum class DownloadResult { Copied, NoAnswer, Refused, Short, TooLarge };
// One download block. `copied` is the number of bytes placed in `out`. A
// raw block shorter than the block asked for (a reply that broke off, a
// 4-byte answer that is no status reply) is Short: nothing is copied, since
// the rest of the caller's block would be stale bytes.
DownloadResult download(TFormSerialCommunication& engine, std::uint32_t a, std::uint32_t b, std::uint32_t count,
                        std::span<std::uint8_t> out, std::size_t& copied);
// The block size a download of `count` bytes is answered with.
constexpr std::size_t downloadBlockSize(std::uint32_t count) { return count > kSmallBlock ? kLargeBlock : kSmallBlock; }

bool playRecording(TFormSerialCommunication& engine, std::uint32_t a, std::uint32_t b, std::uint32_t c);

struct ActiveRecording {
    std::int32_t cluster = 0;
    std::int32_t second = 0;
};
enum class ActiveResult { Found, FirmwareTooOld, NoAnswer };
ActiveResult activeRecording(TFormSerialCommunication& engine, ActiveRecording& out);

// The transport's stream start (1 started), 0 on interfaces without one.
std::uint8_t startRecordingStream(TFormSerialCommunication& engine, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                  StreamCallback callback);

}  // namespace corax::devhub::card
