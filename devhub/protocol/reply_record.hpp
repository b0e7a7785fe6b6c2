// The diagnostic reply record that a host passes by address and devhub fills.
// Its byte layout is part of the library interface (include/devhub.h): hosts
// built separately read it directly, so the offsets the protocol code relies
// on are checked here once more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devhub.h"

namespace corax::devhub {

using DiagReplyRecord = ::DiagReplyRecord;

// Payload, raw area and the download buffers all hold this many bytes.
inline constexpr std::size_t kReplyAreaSize = DEVHUB_RECORD_PAYLOAD_SIZE;
inline constexpr std::size_t kRequestDataSize = DEVHUB_RECORD_REQUEST_SIZE;

static_assert(kReplyAreaSize == 20049);
static_assert(kRequestDataSize == 117);
static_assert(sizeof(DiagReplyRecord) == 40224);
static_assert(alignof(DiagReplyRecord) == 1);
static_assert(offsetof(DiagReplyRecord, length) == 0);
static_assert(offsetof(DiagReplyRecord, payload) == 4);
static_assert(sizeof(DiagReplyRecord::payload) == kReplyAreaSize);
static_assert(offsetof(DiagReplyRecord, rawArea) == 20053);
static_assert(sizeof(DiagReplyRecord::rawArea) == kReplyAreaSize);
static_assert(offsetof(DiagReplyRecord, requestData) == 40102);
static_assert(offsetof(DiagReplyRecord, unused) == 40219);
static_assert(offsetof(DiagReplyRecord, replyCode) == 40220);
static_assert(sizeof(DiagReplyRecord::replyCode) == 4 && sizeof(DiagReplyRecord::length) == 4);

}  // namespace corax::devhub
