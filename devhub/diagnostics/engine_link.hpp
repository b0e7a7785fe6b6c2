// The diagnostic operations' view of the process-wide engine.
#pragma once

#include <memory>

#include "diagnostics/dash.hpp"
#include "diagnostics/diag_link.hpp"
#include "engine/serial_communication.hpp"

namespace corax::devhub::diag {

// The engine's exchange, reply buffer, time-out, events-log switch and clock.
DiagLink linkFor(TFormSerialCommunication& engine);

// The dash fields of the engine object.
DashSession dashSessionFor(TFormSerialCommunication& engine);

// In-process tests: the clock of the routine pauses and the dash's polling
// windows (null: the engine's own clock).
void setClockForTesting(std::shared_ptr<Clock> clock);

}  // namespace corax::devhub::diag
