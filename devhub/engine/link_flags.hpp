// Process-wide flags of the exchange (one set per process, shared by the
// engine and its worker threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corax::devhub {

struct LinkFlags {
    // Written by the host's keep-alive procedure through its address; 1
    // means abandon the exchange.
    std::uint8_t abortRequest = 0;
    // An exchange is in progress (guards against re-entry from handlers).
    std::atomic<bool> exchangeBusy{false};
    // 0 at the start of each exchange, 1 while a request is outstanding.
    std::atomic<std::uint8_t> exchangeCounter{0};
    // Acknowledge byte of the last status reply; 0xFF after a data reply
    // came through a ping.
    std::atomic<std::uint8_t> lastAck{0xFF};
    // The transport reported the logger unreachable.
    std::atomic<bool> noConnection{true};
    // The host aborted or closed during a wait, or a USB ping timed out.
    std::atomic<bool> cancelled{false};
    // The last ping write failed.
    std::atomic<bool> linkError{false};
    // Guards worker configuration and results, the link flags, and each
    // call of the host's keep-alive procedure. Recursive: the keep-alive
    // procedure may run host handlers that reach devhub again.
    std::recursive_mutex exchangeLock;
};

LinkFlags& linkFlags();

}  // namespace corax::devhub
