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

// Every byte shown.
inline constexpr std::size_t kShowAll = SIZE_MAX;

// What of a request and of its answer the list may show. The WiFi write
// frames (records command BC with 11, 13, 21 or 23) and the GPRS settings
// frame (B0 96) carry the network keys and passwords, and the answers to the
// WiFi reads (BC with 12, 14, 22 or 24) carry them back: only their command
// bytes, the network index and the length stay readable, so that a saved
// event list can be handed to someone else.
struct Disclosure {
    std::size_t requestShown = kShowAll;  // leading bytes of the body (command byte first)
    std::size_t answerShown = kShowAll;   // leading bytes of a data answer (R[0] first)
};
Disclosure disclosureOf(std::span<const std::uint8_t> body);

// "Tx : 03 40 40 " with ".... : " continuation lines once a line passes 60
// characters. Bytes from index `shown` on are written "**".
std::vector<std::string> formatTx(std::span<const std::uint8_t> frame, std::size_t shown = kShowAll);
// "Rx: 05 " (the count) and the bytes, nine to a line, continuation lines
// starting ".... : "; bytes from index `shown` on are written "**".
std::vector<std::string> formatRx(std::span<const std::uint8_t> block, std::size_t shown = kShowAll);

}  // namespace corax::devhub
