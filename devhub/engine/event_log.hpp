// The engine's event list: every frame sent and received and the exchange's
// status lines, for the user to read and save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corax::devhub {

class EventLog {
public:
    // The list is emptied before a line would make it longer than this.
    static constexpr std::size_t kMaxLines = 100000;

    void add(std::string_view line);
    void clear();
    std::vector<std::string> lines() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// "Tx : 03 40 40 " with ".... : " continuation lines once a line passes 60
// characters.
std::vector<std::string> formatTx(std::span<const std::uint8_t> frame);
// "Rx: 05 " (the count) and the bytes, nine to a line, continuation lines
// starting ".... : ".
std::vector<std::string> formatRx(std::span<const std::uint8_t> block);

}  // namespace corax::devhub
