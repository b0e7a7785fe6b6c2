// Long diagnostic and vehicle-query answers stay in the logger as stored CAN
// frames; the service reply announces how many. This fetches them (frame
// read 88 n, at most five per request), reassembles the ISO 15765-2 message
// and hands it to the host's reply record.
//
// Everything works in the fixed process-wide download state: no allocation.
// Not thread-safe by design: it is used only from the calling thread through
// the single exchange, which serialises requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/exchange_port.hpp"
#include "protocol/reply_record.hpp"

namespace corax::devhub {

// One stored CAN frame in a frame-read reply: four identifier bytes (two of
// them fall on the length and echo bytes on USB) and eight data bytes.
inline constexpr std::size_t kStoredFrameSize = 12;
inline constexpr std::int32_t kFramesPerRead = 5;
// The most frames whose bytes fit into the raw frame buffer, also with the
// two-byte shift of a USB link: (20,049 - 2) / 12. Larger announced counts
// fetch this many and no more.
inline constexpr std::int32_t kMaxDownloadFrames = static_cast<std::int32_t>((kReplyAreaSize - 2) / kStoredFrameSize);
inline constexpr std::uint16_t kFrameReadTimeoutMs = 2000;
inline constexpr std::uint8_t kSegmentFill = 0xAA;

struct DownloadState {
    std::int32_t frameCount = 0;     // announced by the last service reply that set it
    std::int32_t messageLength = 0;  // ISO 15765-2 length (service byte included) of the last download
    std::array<std::uint8_t, kReplyAreaSize> payload{};    // message after the service byte
    std::array<std::uint8_t, kReplyAreaSize> rawFrames{};  // frame bytes in the order fetched
    std::int32_t rawCount = 0;                             // bytes stored in rawFrames; GetMessageSize reports it
};

// The one download state of the process. Lives as long as the library and
// is never cleared as a whole.
DownloadState& downloadState();

// R[index] of the last reply as the reply buffer holds it, 0 beyond the buffer.
std::uint8_t replyByte(const ExchangePort& port, std::size_t index);

// Announced frame counts: R[3], or R[3] x 256 + R[4].
std::int32_t frameCountFromReply(const ExchangePort& port);
std::int32_t wideFrameCountFromReply(const ExchangePort& port);

// Fetches and reassembles the state's frameCount frames. A replyCode other
// than 0, or no announced frames, gives false and changes nothing.
bool downloadReplyFrames(ExchangePort& port, DownloadState& state, std::int32_t replyCode);

// Collects R[2] ... of the reply just received into the payload, then copies
// the payload to the record's raw area and payload and sets the record's
// length to `length`. Frame count, message length and reply code stay.
void rawReplyCopy(const ExchangePort& port, DownloadState& state, DiagReplyRecord& record, std::int32_t length);

// Record length := message length, record payload := payload (of the last
// download, whether or not one ran in this call).
void copyToRecord(const DownloadState& state, DiagReplyRecord& record);

// Record raw area := the raw frame buffer (the general request).
void copyRawFramesToRecord(const DownloadState& state, DiagReplyRecord& record);

}  // namespace corax::devhub
