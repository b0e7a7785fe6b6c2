// What the diagnostic, K-Line and dash operations need from the engine: the
// exchange, its reply buffer, the time-out the previous operation left, the
// events-log switch and the clock for their pauses and polling windows.
// The export file builds one from the engine; the logic itself does no I/O.
#pragma once

#include <cstdint>
#include <span>

#include "engine/clock.hpp"
#include "protocol/exchange_port.hpp"

namespace corax::devhub::diag {

struct DiagLink {
    ExchangePort& port;
    Clock& clock;
    // The engine's ReplyTimeout: read by the operations that keep the value
    // the previous operation stored.
    std::uint16_t& replyTimeout;
    // The engine's "Events Log Enabled" switch.
    bool& logEnabled;
    // The engine's reply buffer, for the operations that clear it before a
    // request (index i holds R[i]).
    std::span<std::uint8_t> replyArea;
};

}  // namespace corax::devhub::diag
