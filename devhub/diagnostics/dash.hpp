// Configuring a dash display on one of the logger's CAN buses. devhub never
// talks to the dash itself: the logger passes 8-byte frames to it (68 05)
// and hands back the dash's last answer frame (68 06). Each step sends its
// frame once and then polls for the answer within a 1000 ms window; the
// handshake repeats its frame until the dash answers or the handshake limit
// (1 s, or 10 s for a dash that the logger reports as slow to start) passes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/dash.hpp"
#include "diagnostics/diag_link.hpp"

namespace corax::devhub::diag {

using DashFrame = protocol::dash::Frame;
using DashIdentity = protocol::dash::Identity;

namespace dash {
using namespace protocol::dash;  // the step letters

inline constexpr Clock::Ms kPollWindow{1000};
inline constexpr Clock::Ms kHandshakeLimit{1000};
inline constexpr Clock::Ms kSlowHandshakeLimit{10000};
inline constexpr std::uint8_t kBoxCode = 0x05;
}  // namespace dash

// The engine fields of the dash (they live in the engine object).
struct DashSession {
    std::int32_t& handshakeLimitMs;
    bool& savedLogSetting;  // the events-log switch when the last handshake started
};

// What the last successful fetch of a step carried (outputs of the step).
struct DashAnswer {
    std::uint8_t status = 0;
    std::uint8_t node = 0;
    DashIdentity identity{};
};

// SetDashCommunication + DashDefineBox.
bool dashOpen(DiagLink& link, DashSession& session, std::uint8_t bus, std::uint8_t mode, std::uint32_t i1,
              std::uint32_t i2);
// Outputs are written on every successful fetch.
bool dashHandshake(DiagLink& link, DashSession& session, std::uint8_t& status, DashIdentity& identity);
bool dashSetNodeId(DiagLink& link, std::uint8_t node, DashIdentity& identity, std::uint8_t& status);
bool dashBeginConfiguration(DiagLink& link, std::uint8_t& node, std::uint32_t size, std::uint8_t& status);
bool dashStartNewPackage(DiagLink& link, std::uint8_t& node, std::uint8_t package, std::uint16_t length,
                         std::uint8_t& status);
bool dashSendData(DiagLink& link, std::span<const std::uint8_t, 7> data, std::uint8_t& status, std::uint8_t& node);
// The dash's status stays here; the host does not get it.
bool dashEndPackage(DiagLink& link, std::uint8_t& node, std::uint8_t package, std::uint16_t sum);
bool dashEndConfiguration(DiagLink& link, std::uint8_t& node, std::uint8_t& status);
bool dashClose(DiagLink& link, const DashSession& session, std::uint8_t bus);

}  // namespace corax::devhub::diag
