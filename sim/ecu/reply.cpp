/*
 * Splits a raw request into command and payload, and builds the core's default echo for a request
 * no handler claims.
 */
#include "ecu/reply.hpp"

#include "protocol/envelope.hpp"

#include <algorithm>

namespace corax::sim {

std::optional<ParsedRequest> parseRequest(std::span<const std::uint8_t> message)
{
    if (message.empty())
        return std::nullopt;
    const std::size_t length = std::min(protocol::messageLength(message[0]), message.size());
    if (length < 3)
        return std::nullopt;
    // For a 10-byte buffer whose length byte says 5, the body is bytes 1 to 3, without the length
    // byte or the sum.
    return ParsedRequest{message.subspan(1, length - 2), (message[0] & protocol::kUnmarkedBit) == 0};
}

Bytes echoReply(const ParsedRequest& request)
{
    // The ping is the core's; echoed it would read as a status reply.
    if (request.command() == protocol::kStatusEcho && request.payload().empty())
        return {};
    Bytes data{0x00};
    // The data skip the command, so the request 50 01 02 gives the data 00 01 02 under command 50.
    data.insert(data.end(), request.body.begin() + 1, request.body.end());
    return makeReply(request.command(), data);
}

}  // namespace corax::sim
