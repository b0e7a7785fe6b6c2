// The diagnostic reply record that a host passes by address and devhub fills.
// Its byte layout is part of the library interface: hosts built separately
// read it directly, so every offset is fixed and checked here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corax::devhub {

// Payload, raw area and the download buffers all hold this many bytes.
inline constexpr std::size_t kReplyAreaSize = 20049;
inline constexpr std::size_t kRequestDataSize = 117;

struct __attribute__((packed)) DiagReplyRecord {
    std::int32_t length;                          // meaningful payload bytes
    std::uint8_t payload[kReplyAreaSize];         // the answer bytes
    std::uint8_t rawArea[kReplyAreaSize];         // downloaded frame bytes, or a second copy
    std::uint8_t requestData[kRequestDataSize];   // host-supplied bytes for RequestFlash
    std::uint8_t unused;
    std::int32_t replyCode;                       // R[2] of the service's reply
};

static_assert(sizeof(DiagReplyRecord) == 40224);
static_assert(alignof(DiagReplyRecord) == 1);
static_assert(offsetof(DiagReplyRecord, length) == 0);
static_assert(offsetof(DiagReplyRecord, payload) == 4);
static_assert(offsetof(DiagReplyRecord, rawArea) == 20053);
static_assert(offsetof(DiagReplyRecord, requestData) == 40102);
static_assert(offsetof(DiagReplyRecord, unused) == 40219);
static_assert(offsetof(DiagReplyRecord, replyCode) == 40220);

}  // namespace corax::devhub
