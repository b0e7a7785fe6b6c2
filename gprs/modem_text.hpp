// The modem's side of the dial-up as plain text handling, no I/O: the AT
// commands we write, how an ATI4 answer becomes the text shown in the modem
// list, the activity status in an AT+CPAS answer, and when a modem answer is
// complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corax::gprs {

inline constexpr std::string_view kProbeCommand = "AT\r";
inline constexpr std::string_view kEchoOffCommand = "ATE0\r";
inline constexpr std::string_view kIdentifyCommand = "ATI4\r";
inline constexpr std::string_view kActivityCommand = "AT+CPAS\r";
inline constexpr std::string_view kHangUpCommand = "at+chup\r";

// Room for one modem answer, and for the identification handed to the host.
inline constexpr std::size_t kModemAnswerSize = 200;
inline constexpr std::size_t kIdentificationSize = 200;

// Longest phone number we dial; dial strings of real modems are far shorter.
inline constexpr std::size_t kMaxPhoneNumber = 64;

// "ATD" + number + ";\r" and the terminating zero byte, which goes out too.
struct DialCommand {
    std::array<char, 3 + kMaxPhoneNumber + 3> bytes{};
    std::size_t size = 0;
    std::span<const char> view() const { return std::span<const char>(bytes).first(size); }
};
// Nullopt for a number that is empty, too long, or holds anything other than
// digits, the dial modifiers + * # , A-D P T W and the spacing " -()." (so
// nothing can smuggle in another command).
std::optional<DialCommand> dialCommand(std::string_view phoneNumber);

// Turns an ATI4 answer into the modem list's text. The answer counts when its
// fourth- and third-last characters are "OK"; then it is cut where that "OK"
// begins, from the eighth character on each CR together with the character
// after it becomes ", ", and the text from the third character on (the
// leading line end dropped) is written NUL-terminated to `out`. The answer is
// text: it ends at its first NUL byte. Nullopt when it is no identification;
// else the length of the text.
std::optional<std::size_t> identificationFromAti4(std::span<const std::uint8_t> answer,
                                                  std::span<char, kIdentificationSize> out);

// Activity status of an AT+CPAS answer: the decimal digit two characters
// after the first ":". Nullopt when there is none.
std::optional<int> activityStatus(std::span<const std::uint8_t> answer);
inline constexpr int kActivityReady = 0;  // no call in progress: the call has ended

// How far a modem answer has come. A result line ends with CR LF; at 9600
// baud (or behind a USB serial adapter) the LF may arrive in a later read
// than the CR, and if it were left unread it would start the next answer.
enum class AnswerEnd {
    Open,            // no final result line yet
    AwaitsLineFeed,  // a final result line whose CR is the last byte held
    Complete,        // a final result line with its line end: nothing more to say
};
// Final result lines: OK, ERROR, +CME ERROR:, NO CARRIER, BUSY, NO ANSWER,
// NO DIALTONE.
AnswerEnd answerEnd(std::span<const std::uint8_t> answer);

}  // namespace corax::gprs
