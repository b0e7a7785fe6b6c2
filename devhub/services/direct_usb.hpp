// Reads of the operations that write the USB pipe directly, outside the
// exchange. A logger on USB follows every data reply with a status reply
// that the exchange leaves on the pipe; a direct read that finds that status
// first reads once more (as the exchange's own read does), so the direct
// answer is not taken for the status and left for the next exchange.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "engine/transport.hpp"
#include "protocol/envelope.hpp"

namespace corax::devhub::services {

inline std::int32_t usbReadSkippingStatus(Transports& transports, std::int32_t waitMs, std::uint16_t length,
                                          std::span<std::uint8_t> block)
{
    std::int32_t count = transports.usbRead(waitMs, length, block);
    if (count == 4 && protocol::classifyBlock(block.first(4)) == protocol::BlockKind::Status) {
        count = transports.usbRead(waitMs, length, block);
    }
    return count;
}

}  // namespace corax::devhub::services
