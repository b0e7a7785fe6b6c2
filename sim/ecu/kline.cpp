/*
 * Simulates the logger's K-Line interface. reply() handles C0, C4 and C8 under one mutex and
 * records each write's data and each read's argument byte for a test to inspect. The setters
 * choose the init code, the write answer byte and the standing read bytes. Queued read answers are
 * used first in, first out, each once, ahead of the standing bytes. A request it does not take
 * gets nullopt, so it can go to another handler or to the echo.
 */
#include "ecu/kline.hpp"

#include <stdexcept>

namespace corax::sim {

namespace {
constexpr std::uint8_t kInit = 0xC0;
constexpr std::uint8_t kWrite = 0xC4;
constexpr std::uint8_t kRead = 0xC8;

// setReadBytes and queueRead both call this before locking, so a rejected answer leaves the stored
// state as it was.
void checkReadBytes(const Bytes& bytes)
{
    // An empty read would give a 3-byte reply, which the PC does not take as one.
    if (bytes.empty() || bytes.size() > kMaxReplyData)
        throw std::invalid_argument("K-Line read answer must hold 1 to 124 bytes");
}
}  // namespace

// A KWP2000 start-communication answer (format 83, target F1, source 10, C1 EF 8F, sum).
KLine::KLine() : readBytes_{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3} {}

void KLine::setInitCode(std::uint8_t code)
{
    std::lock_guard lock(mutex_);
    initCode_ = code;
}

void KLine::setWriteAnswer(std::uint8_t answer)
{
    std::lock_guard lock(mutex_);
    writeAnswer_ = answer;
}

void KLine::setReadBytes(Bytes bytes)
{
    checkReadBytes(bytes);
    std::lock_guard lock(mutex_);
    readBytes_ = std::move(bytes);
}

void KLine::queueRead(Bytes bytes)
{
    checkReadBytes(bytes);
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(bytes));
}

std::optional<Bytes> KLine::reply(const ParsedRequest& request)
{
    const auto payload = request.payload();
    std::lock_guard lock(mutex_);
    switch (request.command()) {
    case kInit:
        // Only a bare C0 is an init; any payload leaves the request to another handler.
        if (!payload.empty())
            return std::nullopt;
        // The flag follows only the latest init, so a nonzero code such as 05 clears it even after
        // an earlier success.
        initialised_ = initCode_ == 0;
        return makeReply(kInit, Bytes{initCode_, 0x00});
    case kWrite:
        // Every write is recorded, an empty one included, and gets the set answer byte whatever
        // its data.
        written_.emplace_back(payload.begin(), payload.end());
        return makeReply(kWrite, Bytes{0x00, writeAnswer_});
    case kRead: {
        if (payload.size() != 1)
            return std::nullopt;
        readArguments_.push_back(payload[0]);
        // The standing bytes are copied so they stay intact; a queued answer, when there is one,
        // replaces the copy and is gone afterwards.
        Bytes bytes = readBytes_;
        if (!queued_.empty()) {
            bytes = std::move(queued_.front());
            queued_.pop_front();
        }
        return makeReply(kRead, bytes);
    }
    default: return std::nullopt;
    }
}

bool KLine::initialised() const
{
    std::lock_guard lock(mutex_);
    return initialised_;
}

std::vector<Bytes> KLine::written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<std::uint8_t> KLine::readArguments() const
{
    std::lock_guard lock(mutex_);
    return readArguments_;
}

}  // namespace corax::sim
