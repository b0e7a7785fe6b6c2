// Reading one request message in the simulated logger's ECU, K-Line and dash
// modules. Replies are built with the core's makeReply (logger_core.hpp).
#pragma once

#include "logger_core.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corax::sim {

inline constexpr std::uint8_t kFrameReadCommand = 0x88;
// A reply carries at most 127 bytes (its length byte has seven bits):
// length byte, echo, at most 124 data bytes, sum.
inline constexpr std::size_t kMaxReplyData = 124;

// One request as the logger received it: length byte, body, sum.
struct ParsedRequest {
    std::span<const std::uint8_t> body;  // command byte and payload
    bool marked = true;                  // sent with the normal-request mark (bit 7 clear)
    std::uint8_t command() const { return body[0]; }
    std::span<const std::uint8_t> payload() const { return body.subspan(1); }
};

// Takes the message as far as its length byte says (or as far as it goes),
// like the core does; nullopt below length, command and sum. The sum is not
// checked: the PC leaves some of them unset.
std::optional<ParsedRequest> parseRequest(std::span<const std::uint8_t> message);

// The core's answer to a request nobody claims: reply code 0, then the
// payload. Empty for the ping (40 alone), which the core answers itself.
Bytes echoReply(const ParsedRequest& request);

}  // namespace corax::sim
