// Requests as devhub frames them, for the simulated ECU and dash tests.
#pragma once

#include "protocol/envelope.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <vector>

namespace corax::sim::testing {

inline std::vector<std::uint8_t> request(std::span<const std::uint8_t> body, bool marked)
{
    protocol::RequestBody built;
    if (!built.push(body))
        throw std::length_error("request body too long");
    std::array<std::uint8_t, protocol::kMaxFrameLength> out{};
    const auto length = protocol::frameRequest(built.withSum(), marked, out);
    return {out.begin(), out.begin() + static_cast<long>(length.value())};
}

inline std::vector<std::uint8_t> request(std::initializer_list<std::uint8_t> body, bool marked)
{
    return request(std::span<const std::uint8_t>(body.begin(), body.size()), marked);
}

// Requests of diagnostic services go without the normal-request mark.
inline std::vector<std::uint8_t> unmarked(std::initializer_list<std::uint8_t> body) { return request(body, false); }
inline std::vector<std::uint8_t> marked(std::initializer_list<std::uint8_t> body) { return request(body, true); }

// A data reply is length, echo, data, sum of echo and data.
inline bool wellFormedReply(std::span<const std::uint8_t> reply)
{
    if (reply.size() < 4 || reply.size() > protocol::kMaxFrameLength || reply[0] != reply.size())
        return false;
    return protocol::checksum(reply.subspan(1, reply.size() - 2)) == reply.back();
}

}  // namespace corax::sim::testing
