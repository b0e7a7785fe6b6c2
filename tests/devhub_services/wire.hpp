// The frame a request body makes on the wire: length byte (bit 7 set
// without the normal-request mark), body, 8-bit sum of the body.
#pragma once

#include <initializer_list>
#include <numeric>

#include "logger_core.hpp"

namespace corax::devhub::testing {

inline sim::Bytes wire(bool normal, const sim::Bytes& body)
{
    sim::Bytes frame;
    frame.reserve(body.size() + 2);  // GCC 12 at -O2 warns falsely about growing a 1-byte vector
    frame.push_back(static_cast<std::uint8_t>((body.size() + 2) | (normal ? 0x00 : 0x80)));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<std::uint8_t>(std::accumulate(body.begin(), body.end(), 0u) & 0xFF));
    return frame;
}

inline sim::Bytes wire(bool normal, std::initializer_list<std::uint8_t> body) { return wire(normal, sim::Bytes(body)); }

}  // namespace corax::devhub::testing
