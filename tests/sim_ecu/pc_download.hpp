// The PC's reading of a reply-frame download, written from the protocol's
// description, to check that the simulated logger's replies reassemble.
#pragma once

#include "ecu/stored_frames.hpp"
#include "sim_ecu/requests.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace corax::sim::testing {

inline std::uint8_t at(const Bytes& reply, std::size_t i) { return i < reply.size() ? reply[i] : 0; }

// The PC's reply-frame download: frame reads in groups of five, then the
// walk over the raw frames. Gives the message after its service byte and
// records the group sizes asked for.
struct PcDownload {
    LinkKind link;
    std::function<Bytes(const Bytes&)> exchange;
    std::vector<int> groups;

    Bytes run(int frameCount)
    {
        const bool usb = link == LinkKind::Usb;
        if (frameCount == 1) {
            groups.push_back(1);
            const Bytes r = exchange(unmarked({0x88, 0x01}));
            const std::size_t lengthAt = usb ? 4 : 6;
            const std::size_t length = at(r, lengthAt);
            Bytes payload;
            for (std::size_t i = 0; i < 6 && i + 1 < length; ++i)
                payload.push_back(at(r, lengthAt + 2 + i));
            return payload;
        }
        Bytes raw(20049, 0);
        std::size_t rawCount = 0;
        std::size_t length = 0;
        const int groupCount = (frameCount + 4) / 5;
        for (int g = 0; g < groupCount; ++g) {
            const int n = g + 1 < groupCount ? 5 : frameCount - 5 * (groupCount - 1);
            groups.push_back(n);
            const Bytes r = exchange(unmarked({0x88, static_cast<std::uint8_t>(n)}));
            for (std::size_t i = 0; i < 12u * n; ++i)
                raw.at(rawCount + (usb ? 2 : 0) + i) = at(r, 2 + i);
            if (g == 0) {
                const std::size_t lengthAt = usb ? 4 : 6;  // where the first frame really lies
                length = ((at(r, lengthAt) & 0x0F) << 8) + at(r, lengthAt + 1);
            }
            rawCount += 12u * n;
        }
        Bytes payload;
        std::size_t m = 7;
        std::size_t s = 12;
        do {
            if (m == s) {
                m += 5;
                s += 12;
                continue;
            }
            payload.push_back(raw.at(m++));
        } while (payload.size() + 1 < length);
        return payload;
    }
};

}  // namespace corax::sim::testing
