// Diagnostic services passed through the logger to a vehicle's control
// units, the general request 0x5C and the K-Line pass-through. Each function
// sends its request through the exchange, reads the reply bytes it names
// (also after a failed exchange: then they are what the reply buffer still
// holds) and, where the service announces stored frames, runs the reply-frame
// download into the process-wide download state.
//
// Requests go without the normal-request mark, except RequestFlash's.
#pragma once

#include <cstdint>
#include <span>

#include "diagnostics/diag_link.hpp"
#include "protocol/reply_record.hpp"

namespace corax::devhub::diag {

// Reply codes the routine start repeats on, and the code ActivateECUSoftware
// reports when the control unit's answer shows a failure.
inline constexpr std::uint8_t kBusyRepeatRequest = 0x21;
inline constexpr std::uint8_t kResponsePending = 0x78;
inline constexpr std::uint8_t kActivationFailed = 0x73;
inline constexpr int kMaxRoutineRepetitions = 60;
inline constexpr Clock::Ms kRoutineRepeatPause{1000};
// DownloadData's data block.
inline constexpr std::size_t kDownloadBlockSize = 117;

// ---- Sessions, security and control ----
bool startDiagnostics(DiagLink& link, std::uint8_t mode, std::uint16_t value, std::int32_t& code);
bool endSession(DiagLink& link);
bool requestKeySession(DiagLink& link, std::span<const std::uint8_t, 7> keys, std::uint8_t& code);
bool diagnosticCommand(DiagLink& link, std::uint16_t value, std::span<const std::uint8_t, 4> bytes);
bool setFlowControlIdent(DiagLink& link, std::uint32_t identifier);

// ---- Trouble codes and freeze frames ----
bool readDtcByStatus(DiagLink& link, std::uint8_t status, std::uint16_t group, DiagReplyRecord& record);
bool readFreezeFrameData(DiagLink& link, std::uint8_t frame, std::uint16_t value, DiagReplyRecord& record);
bool clearDiagnosticInfo(DiagLink& link, std::uint16_t group, std::int32_t& code);
bool getDtcEvents(DiagLink& link, std::uint8_t kind, std::uint16_t value, DiagReplyRecord& record);

// ---- Parameter identifiers ----
bool requestPids(DiagLink& link, std::span<const std::uint8_t, 3> pids, DiagReplyRecord& record);
bool addNewPid(DiagLink& link, std::span<const std::uint8_t, 6> pid, std::int32_t& code);
bool clearPids(DiagLink& link, std::span<const std::uint8_t, 9> pids, DiagReplyRecord& record);

// ---- Data identifiers (data: up to 124 bytes; false without sending beyond) ----
bool readDataByPeriodicDataIdent(DiagLink& link, std::span<const std::uint8_t> data);
bool dynamicDefineDataIdent(DiagLink& link, std::span<const std::uint8_t> data);
bool writeDataByCommonId(DiagLink& link, std::span<const std::uint8_t> data, std::uint8_t& code);
// data holds at least one byte (false without sending otherwise).
bool requestMode23(DiagLink& link, std::span<const std::uint8_t> data, DiagReplyRecord& record);

// ---- Routines ----
bool startRoutineByLocalId(DiagLink& link, std::uint8_t routine, std::uint8_t option, std::int32_t& code);
bool requestRoutineResults(DiagLink& link, std::uint8_t routine, DiagReplyRecord& record);
bool activateEcuSoftware(DiagLink& link, std::int32_t& code);

// ---- Memory transfer and flashing ----
bool requestDownloadAddress(DiagLink& link, std::uint8_t a, std::span<const std::uint16_t, 4> words, std::uint8_t b);
// n above the block's 117 bytes is refused (false, nothing sent, code kept).
bool downloadData(DiagLink& link, std::uint8_t a, std::uint8_t n,
                  std::span<const std::uint8_t, kDownloadBlockSize> block, std::uint8_t& code);
bool requestEndDownloadBlock(DiagLink& link);
bool requestTransferExit(DiagLink& link);
bool requestCalcChecksum(DiagLink& link, std::span<const std::uint8_t, 3> bytes, std::uint16_t word);
bool requestUpLoad(DiagLink& link, std::span<const std::uint16_t, 4> words, std::uint8_t a, std::int32_t& code);
bool requestUploadBuffer(DiagLink& link, DiagReplyRecord& record);
bool requestUploadData(DiagLink& link, std::uint8_t kind, DiagReplyRecord& record);
// A request-data count (low 16 bits of record.length) above 117 is refused
// (false, nothing sent, record unchanged).
bool requestFlash(DiagLink& link, std::uint8_t a, std::uint8_t b, std::uint8_t c, DiagReplyRecord& record);

// ---- General request ----
bool generalCommand(DiagLink& link, std::span<const std::uint8_t, 9> g, DiagReplyRecord& record);

// ---- K-Line ----
bool initKLine(DiagLink& link);
// data holds the n bytes to send (false without sending when it is shorter).
bool writeKLine(DiagLink& link, std::uint8_t n, std::span<const std::uint8_t> data, std::uint8_t& answer);
bool readKLine(DiagLink& link, std::uint8_t b, DiagReplyRecord& record);

}  // namespace corax::devhub::diag
