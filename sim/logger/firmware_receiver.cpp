/*
 * Registers the logger's firmware handlers on the core and keeps the received image, its byte sum
 * and counters behind one mutex. A start (84 00) clears the image, the sum, the block count and
 * the finished flag. Each block (78) adds its data, the sum request (88 00) reports the running
 * sum, and 62 marks the end. The script can refuse one block, fall silent from a given block or at
 * the sum request, or report a wrong sum. setScript can change it between steps.
 */
#include "firmware_receiver.hpp"

#include <array>

namespace corax::sim {

namespace {
constexpr std::uint8_t kStart = 0x84;
constexpr std::uint8_t kBlock = 0x78;
constexpr std::uint8_t kSum = 0x88;
constexpr std::uint8_t kFinish = 0x62;
constexpr std::uint8_t kAcknowledged = 0x28;
constexpr std::uint8_t kSumEcho = 0xC0;
constexpr std::uint8_t kRefused = 0x01;
// 78 hi lo n: the data follow.
constexpr std::size_t kBlockHeader = 5;
}  // namespace

FirmwareReceiver::FirmwareReceiver(LoggerCore& core, Script script) : script_(script)
{
    // Each start throws away the attempt before it, so image() holds only what came after the
    // latest start; starts_ itself keeps counting.
    core.registerSubHandler(kStart, 0x00, [this](std::span<const std::uint8_t>) {
        std::lock_guard lock(mutex_);
        ++starts_;
        image_.clear();
        sum_ = 0;
        blocks_ = 0;
        finished_ = false;
        return makeReply(kStart, Bytes{kAcknowledged});
    });
    core.registerHandler(kBlock, [this, &core](std::span<const std::uint8_t> message) {
        std::lock_guard lock(mutex_);
        ++blocks_;
        // Blocks are counted before the script is checked. With refuseBlock = 2 the second block
        // is refused, and with silentFromBlock = 3 the core is made silent at the third block and
        // at any later block that reaches this handler.
        if (script_.silentFromBlock && blocks_ >= *script_.silentFromBlock) {
            fallSilent(core);
            // The empty Bytes is this block's reply; the silence itself is set on the core.
            return Bytes{};
        }
        if (script_.refuseBlock && blocks_ == *script_.refuseBlock) {
            // A refused block adds nothing to the image or the sum.
            return makeReply(kBlock, Bytes{kRefused});
        }
        // A message shorter than the header adds nothing, but it is still acknowledged.
        if (message.size() >= kBlockHeader) {
            // The count byte says how many follow; a short message gives what it has.
            const std::size_t n = std::min<std::size_t>(message[4], message.size() - kBlockHeader);
            for (const std::uint8_t byte : message.subspan(kBlockHeader, n)) {
                image_.push_back(byte);
                sum_ += byte;
            }
        }
        return makeReply(kAcknowledged, Bytes{0x00, 0x00});
    });
    core.registerSubHandler(kSum, 0x00, [this, &core](std::span<const std::uint8_t>) {
        std::lock_guard lock(mutex_);
        ++sumRequests_;
        if (script_.silentSum) {
            fallSilent(core);
            return Bytes{};
        }
        // The sum is a 32-bit wrap-around sum of every byte since the last start. wrongSum adds
        // one, so a true sum of 000001FF is reported as 00 00 02 00.
        const std::uint32_t value = sum_ + (script_.wrongSum ? 1 : 0);
        return makeReply(kSumEcho, Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    });
    core.registerHandler(kFinish, [this](std::span<const std::uint8_t>) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        return makeReply(kAcknowledged, Bytes{0x00, 0x00});
    });
}

void FirmwareReceiver::fallSilent(LoggerCore& core)
{
    // Copies the core's behaviour and changes only the silent flag, so its other settings stay as
    // they were.
    Behaviour behaviour = core.behaviour();
    behaviour.silent = true;
    core.setBehaviour(behaviour);
}

void FirmwareReceiver::setScript(const Script& script)
{
    std::lock_guard lock(mutex_);
    script_ = script;
}

Bytes FirmwareReceiver::image() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

std::uint32_t FirmwareReceiver::sum() const
{
    std::lock_guard lock(mutex_);
    return sum_;
}

std::size_t FirmwareReceiver::blocks() const
{
    std::lock_guard lock(mutex_);
    return blocks_;
}

std::size_t FirmwareReceiver::starts() const
{
    std::lock_guard lock(mutex_);
    return starts_;
}

std::size_t FirmwareReceiver::sumRequests() const
{
    std::lock_guard lock(mutex_);
    return sumRequests_;
}

bool FirmwareReceiver::finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace corax::sim
