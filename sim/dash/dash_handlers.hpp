// Connects the simulated dash to the simulated logger: the requests 68 02 to
// 68 06 (68 01, the free buses, is the logger's own).
//
// Replies (R[0] length, R[1] echo 0x68, last byte the sum):
//   68 02 bus I1 mode   -> R[2] code (0 open, 1 bus not free), R[3] 1 when the
//                          dash starts slowly (the PC then tries 10 s), else 0
//   68 03 bus box I2    -> R[2] code, R[3] the box code when accepted, else 0
//   68 04 bus           -> R[2] code, R[3] 0
//   68 05 F0 .. F7      -> R[2] code (2 when no channel is open), R[3] 0
//   68 06               -> R[2] 1 when the dash has answered (else 0),
//                          R[3..6] the answer's identifier (most significant
//                          first), R[7..14] the answer frame (zeros when none)
// A request of another length gets R[2] = 0x13, R[3] 0.
#pragma once

#include "dash/dash.hpp"
#include "logger_core.hpp"

#include <span>

namespace corax::sim {

Bytes answerDashMessage(Dash& dash, std::span<const std::uint8_t> message);
void registerDashHandlers(LoggerCore& core, Dash& dash);

}  // namespace corax::sim
