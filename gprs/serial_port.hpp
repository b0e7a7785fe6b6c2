// A modem's serial port over termios: opened exclusively, 9600 baud 8N1 in
// raw mode, and every write and read bounded by a time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "unique_fd.hpp"

namespace corax::gprs {

class SerialPort {
public:
    // Opens an existing terminal device for reading and writing, takes an
    // exclusive advisory lock on it and sets 9600 8N1 raw mode. Throws
    // std::system_error (or std::runtime_error for a non-terminal).
    explicit SerialPort(const std::string& path);

    const std::string& path() const { return path_; }

    // Discards anything not yet sent or read.
    void cancelPending();

    // Writes all of `bytes` within `timeout`; false when that fails.
    bool write(std::span<const char> bytes, std::chrono::milliseconds timeout);
    bool write(std::string_view text, std::chrono::milliseconds timeout)
    {
        return write(std::span<const char>(text.data(), text.size()), timeout);
    }

    // Reads a modem answer into `into`: waits up to `timeout` for it to be
    // complete (a final result line with its CR LF; the LF is waited for
    // briefly), for `into` to be full, or for the time to run out. Returns
    // the bytes read; 0 means nothing came in time.
    std::size_t readAnswer(std::span<std::uint8_t> into, std::chrono::milliseconds timeout);

private:
    std::string path_;
    UniqueFd fd_;
};

}  // namespace corax::gprs
