#include "modem_text.hpp"

#include <algorithm>
#include <array>

namespace corax::gprs {

namespace {

// Digits, the dial modifiers of V.250 (+ * # , A-D P T W) and the spacing
// people write into numbers. Not ";" (it ends the dial string and would let
// further commands follow) and no control character.
bool isDialCharacter(char c)
{
    static constexpr std::string_view kAllowed = "+*#,ABCDPTWabcdptw -().";
    return (c >= '0' && c <= '9') || kAllowed.find(c) != std::string_view::npos;
}

bool isLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }

}  // namespace

std::optional<DialCommand> dialCommand(std::string_view phoneNumber)
{
    if (phoneNumber.empty() || phoneNumber.size() > kMaxPhoneNumber ||
        !std::all_of(phoneNumber.begin(), phoneNumber.end(), isDialCharacter))
        return std::nullopt;
    DialCommand command;
    auto out = command.bytes.begin();
    for (const std::string_view part : {std::string_view("ATD"), phoneNumber, std::string_view(";\r")})
        out = std::copy(part.begin(), part.end(), out);
    *out++ = '\0';
    command.size = static_cast<std::size_t>(out - command.bytes.begin());
    return command;
}

std::optional<std::size_t> identificationFromAti4(std::span<const std::uint8_t> answer,
                                                  std::span<char, kIdentificationSize> out)
{
    const auto nul = std::find(answer.begin(), answer.end(), std::uint8_t{0});
    std::size_t length = static_cast<std::size_t>(nul - answer.begin());
    if (length < 4 || answer[length - 4] != 'O' || answer[length - 3] != 'K')
        return std::nullopt;
    length -= 4;  // cut where the "OK" begins

    // The first two characters (the leading line end) are dropped; line
    // ends from the eighth character on become ", ". A CR that ends the cut
    // text has no partner and becomes ", " as well.
    constexpr std::size_t kFirstJoined = 7;
    constexpr std::size_t kDropped = 2;
    std::size_t written = 0;
    const std::size_t room = out.size() - 1;
    for (std::size_t i = kDropped; i < length && written < room; ++i) {
        const char c = static_cast<char>(answer[i]);
        if (c == '\r' && i >= kFirstJoined) {
            out[written++] = ',';
            if (written < room)
                out[written++] = ' ';
            ++i;  // the character after the CR goes with it
        } else {
            out[written++] = c;
        }
    }
    out[written] = '\0';
    return written;
}

std::optional<int> activityStatus(std::span<const std::uint8_t> answer)
{
    const auto colon = std::find(answer.begin(), answer.end(), std::uint8_t{':'});
    const std::size_t at = static_cast<std::size_t>(colon - answer.begin()) + 2;
    if (colon == answer.end() || at >= answer.size())
        return std::nullopt;
    const std::uint8_t digit = answer[at];
    if (digit < '0' || digit > '9')
        return std::nullopt;
    return digit - '0';
}

AnswerEnd answerEnd(std::span<const std::uint8_t> answer)
{
    static constexpr std::array<std::string_view, 7> kFinal{"OK",   "ERROR",     "+CME ERROR:", "NO CARRIER",
                                                            "BUSY", "NO ANSWER", "NO DIALTONE"};
    // Walk the answer line by line; only lines that have ended count.
    std::size_t start = 0;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (!isLineEnd(answer[i]))
            continue;
        const std::string_view line(reinterpret_cast<const char*>(answer.data()) + start, i - start);
        for (const std::string_view final : kFinal)
            if (line == final || (final.back() == ':' && line.starts_with(final)))
                return answer[i] == '\r' && i + 1 == answer.size() ? AnswerEnd::AwaitsLineFeed : AnswerEnd::Complete;
        start = i + 1;
    }
    return AnswerEnd::Open;
}

}  // namespace corax::gprs
