// Connects the simulated control unit and K-Line to the simulated logger.
//
// Several command bytes carry both a diagnostic request and one of the
// logger's own operations (1C 01 free space, 38 01 usage, 84 01 end sequence,
// 88 00 firmware sum, 90 start sequence, 94 00 / 94 98 hardware type, 9C
// system information, B0 card requests, C0 00 00 vehicle identifier ...).
// The ECU registers sub handlers only for the sub bytes its requests can
// carry and leaves those of the logger's operations alone; where the same
// bytes can still mean either (told apart only by the normal-request mark or
// the length), its handler gives the logger's operation the core's echo.
// What the sub bytes cost: Mode23 with D[0] = 01, RequestUpLoad with W1's
// high byte 01, GetDtcEvents with K = 0, DownloadData with A = 00 or 98 and
// RequestFlash with A other than 0 and 4 reach the logger's handlers (or the
// echo), not the control unit. SendEndSession (10, the sleep request's byte)
// is left to the core: the PC takes any reply.
//
// Order: the core lets the later of a whole-command and a sub handler win,
// so register the ECU after modules that take whole command bytes it shares
// (50, 80, 9C), and the K-Line (whole command C0) before a module that
// answers C0 00 00.
#pragma once

#include "ecu/ecu.hpp"
#include "ecu/kline.hpp"
#include "logger_core.hpp"

#include <cstdint>
#include <span>

namespace corax::sim {

// The reply of the logger to one message when the ECU answers it: the
// service reply, the frame-read reply, or the echo for a request that is
// not the control unit's. Empty only for a frame read with no frame left
// and for messages shorter than three bytes.
Bytes answerEcuMessage(Ecu& ecu, LinkKind link, std::span<const std::uint8_t> message);
Bytes answerKLineMessage(KLine& kline, std::span<const std::uint8_t> message);

// Answers every diagnostic service request and the frame read 88 n. `link`
// fixes the frame-read layout (see LinkKind). `ecu` must outlive `core`'s use.
void registerEcuHandlers(LoggerCore& core, Ecu& ecu, LinkKind link);
// Answers C0 (init), C4 (write) and C8 (read).
void registerKLineHandlers(LoggerCore& core, KLine& kline);

}  // namespace corax::sim
