// The simulated logger's side of network reprogramming: the firmware-start
// request (84 00), firmware blocks (78 hi lo n data, no sum byte), the sum
// request (88 00, answered C0 and the 32-bit byte sum of what came, most
// significant byte first) and the finishing frame (03 62 62, acknowledged
// like a block; the real logger then restarts). It keeps the received image, so a
// test can compare it with the file, and can be scripted to fail.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "logger_core.hpp"

namespace corax::sim {

struct FirmwareScript {
    // Block k (1 = the first) is answered without the 0x28 acknowledgement.
    std::optional<std::size_t> refuseBlock;
    // At block k the logger stops answering altogether (Behaviour::silent is
    // set on the core; a test sets it back to let the logger answer again).
    std::optional<std::size_t> silentFromBlock;
    // The sum reply carries the true sum plus one.
    bool wrongSum = false;
    // At the sum request the logger stops answering altogether.
    bool silentSum = false;
};

class FirmwareReceiver {
public:
    using Script = FirmwareScript;

    // Registers the handlers with `core` (84 00, 78, 88 00, 62).
    explicit FirmwareReceiver(LoggerCore& core, Script script = {});

    void setScript(const Script& script);
    // Everything the firmware blocks carried since the last firmware-start, in order.
    Bytes image() const;
    std::uint32_t sum() const;
    std::size_t blocks() const;
    std::size_t starts() const;
    std::size_t sumRequests() const;
    bool finished() const;  // the finishing frame came

private:
    static void fallSilent(LoggerCore& core);

    mutable std::mutex mutex_;
    Script script_;
    Bytes image_;
    std::uint32_t sum_ = 0;
    std::size_t blocks_ = 0;
    std::size_t starts_ = 0;
    std::size_t sumRequests_ = 0;
    bool finished_ = false;
};

}  // namespace corax::sim
