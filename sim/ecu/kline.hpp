// The logger's K-Line interface as the PC drives it: initialise the line (C0),
// write a block and get one answer byte back (C4 ...), read what the vehicle
// answered (C8 B). Pure logic; registerKLineHandlers connects it to a logger.
#pragma once

#include "ecu/reply.hpp"
#include "ecu/stored_frames.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace corax::sim {

class KLine {
public:
    KLine();

    void setInitCode(std::uint8_t code);       // R[2] of the init reply (0: initialised)
    void setWriteAnswer(std::uint8_t answer);  // R[3] of every write reply
    // The bytes every read returns (1 to 124; throws std::invalid_argument).
    void setReadBytes(Bytes bytes);
    // One-time read answers, served in order before the standing bytes.
    void queueRead(Bytes bytes);

    // The reply to a K-Line request; nullopt when the request is not one
    // (C0 00 00 with the mark is the logger's vehicle identifier query).
    std::optional<Bytes> reply(const ParsedRequest& request);

    bool initialised() const;
    std::vector<Bytes> written() const;               // data of every write, in order
    std::vector<std::uint8_t> readArguments() const;  // B of every read

private:
    mutable std::mutex mutex_;
    std::uint8_t initCode_ = 0;
    std::uint8_t writeAnswer_ = 0;
    Bytes readBytes_;
    std::deque<Bytes> queued_;
    bool initialised_ = false;
    std::vector<Bytes> written_;
    std::vector<std::uint8_t> readArguments_;
};

}  // namespace corax::sim
