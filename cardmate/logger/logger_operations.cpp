/*
 * Holds the logger actions' text helpers and the steps that drive a LoggerLink and report through
 * a MessageBox. loggerTimeText and clockWriteRecord convert between ClockRecord bytes and
 * "dd/mm/yyyy hh:mm:ss" text, while firmwareVersionNumber and isValidIPv4Text parse device and
 * user text. LoggerOperations runs the connection check, reflash, clock read and write, and
 * firmware read, keeping the last clock text in timeText_. RemoteFormat is a small state machine:
 * start asks and requests the format, poll is called repeatedly until it leaves Polling, cancel
 * ends polling early, and finish reports the outcome.
 */
#include "logger/logger_operations.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace corax::cardmate {

namespace {

using ui::MessageButton;
using ui::MessageIcon;

constexpr const char* kCaption = "Vantor Remote 1.3";

MessageButton tell(ui::MessageBox& box, const char* text, MessageIcon icon)
{
    return box.show(
        ui::Message{kCaption, text, icon, static_cast<std::uint32_t>(MessageButton::Ok), MessageButton::Ok});
}

// The default button is No, and only an explicit Yes returns true.
bool ask(ui::MessageBox& box, const char* text)
{
    return box.show(ui::Message{kCaption, text, MessageIcon::Question, MessageButton::Yes | MessageButton::No,
                                MessageButton::No}) == MessageButton::Yes;
}

// The unsigned cast keeps bytes above 127 from being negative. As a result, only space, NUL and
// control characters count as blank.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number in text[first .. first + count) with blanks around it; nullopt
// when anything else is there or no digit at all.
std::optional<int> numberAt(std::string_view text, std::size_t first, std::size_t count)
{
    // Written as a sum, so a range past the end yields nullopt rather than a short substring.
    if (first + count > text.size()) {
        return std::nullopt;
    }
    std::string_view part = text.substr(first, count);
    // Only spaces are trimmed, matching the blank the input masks use; " 7" gives 7, while "7x" or
    // "  " gives nullopt.
    while (!part.empty() && part.front() == ' ') {
        part.remove_prefix(1);
    }
    while (!part.empty() && part.back() == ' ') {
        part.remove_suffix(1);
    }
    if (part.empty()) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : part) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::string loggerTimeText(const ClockRecord& r)
{
    char text[32];
    // The year byte is added to 2000, and %02u pads single digits, so 5 seconds prints as 05.
    std::snprintf(text, sizeof text, "%02u/%02u/%04u  %02u:%02u:%02u", r[5], r[6], 2000U + r[7], r[3], r[2], r[1]);
    return text;
}

std::optional<ClockRecord> clockWriteRecord(std::string_view dateText, std::string_view timeText)
{
    // Checking the shape first guarantees every numberAt range below lies inside the text.
    if (dateText.size() != 10 || dateText[2] != '/' || dateText[5] != '/' || timeText.size() != 8 ||
        timeText[2] != ':' || timeText[5] != ':') {
        return std::nullopt;
    }
    const auto day = numberAt(dateText, 0, 2);
    const auto month = numberAt(dateText, 3, 2);
    const auto year = numberAt(dateText, 6, 4);
    const auto hours = numberAt(timeText, 0, 2);
    const auto minutes = numberAt(timeText, 3, 2);
    const auto seconds = numberAt(timeText, 6, 2);
    if (!day || !month || !year || !hours || !minutes || !seconds) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // year_month_day::ok rejects dates such as 31/02. The 2000 to 2099 range keeps year - 2000
    // within one byte, as 0 to 99.
    if (!date.ok() || *year < 2000 || *year > 2099 || *hours > 23 || *minutes > 59 || *seconds > 59) {
        return std::nullopt;
    }
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    // iso_encoding gives 1 for Monday through 7 for Sunday, which is the record's weekday coding.
    // The leading 2 marks a write.
    return ClockRecord{2,
                       u8(*seconds),
                       u8(*minutes),
                       u8(*hours),
                       u8(static_cast<int>(weekday{sys_days{date}}.iso_encoding())),
                       u8(*day),
                       u8(*month),
                       u8(*year - 2000)};
}

std::optional<int> firmwareVersionNumber(std::span<const std::uint8_t> bytes)
{
    // Only the first 14 bytes are read, and an empty span gives an empty text, which the all-blank
    // test rejects.
    const std::string text(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 14)));
    const auto blank = [](char c) { return isBlank(c); };
    if (std::all_of(text.begin(), text.end(), blank)) {
        return std::nullopt;
    }
    // The first "_" at or after the sixth character; none: look from the start.
    const std::size_t underscore = text.size() > 5 ? text.find('_', 5) : std::string::npos;
    const std::size_t first = underscore == std::string::npos ? 0 : underscore + 1;
    std::string digits;
    // Example: "XXXXXX_12.345" has its underscore at 6, so indices 7 to 12 give "12.345", whose
    // digits "12345" become 12345. At most six digits, so stoi cannot overflow.
    for (std::size_t i = first; i < first + 6 && i < text.size(); ++i) {
        if (isDigit(text[i])) {
            digits += text[i];
        }
    }
    if (digits.size() < 4) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

bool isValidIPv4Text(std::string_view text)
{
    std::string compact;
    for (char c : text) {
        if (c != ' ') {
            compact += c;
        }
    }
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = compact.find('.', start);
        const std::string_view part =
            std::string_view(compact).substr(start, dot == std::string::npos ? dot : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), isDigit)) {
            return false;
        }
        int value = 0;
        for (char c : part) {
            value = value * 10 + (c - '0');
            // Checking after each digit stops long digit runs before they overflow; "256" fails
            // here, though leading zeros as in "010" pass.
            if (value > 255) {
                return false;
            }
        }
        ++parts;
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    // "1.2.3" ends with three parts and fails; a trailing dot fails earlier as an empty part.
    return parts == 4;
}

LoggerOperations::LoggerOperations(LoggerLink& link, ui::MessageBox& messages, Sleep sleep)
    : link_(link), messages_(messages), sleep_(std::move(sleep))
{
}

bool LoggerOperations::connectionCheck()
{
    // The link writes the interface code into interfaceCode_ even when no logger answers.
    if (link_.checkConnections(interfaceCode_)) {
        return true;
    }
    tell(messages_, kLoggerNotDetected, MessageIcon::Information);
    return false;
}

bool LoggerOperations::reflash()
{
    if (!connectionCheck()) {
        return false;
    }
    // Page 1 is opened only after a logger has answered the connection check.
    if (link_.openSettings(1)) {
        return true;
    }
    tell(messages_, kReflashNotAvailable, MessageIcon::Error);
    return false;
}

bool LoggerOperations::readLoggerTime()
{
    // Byte 0 is 1 for a read. The other zero bytes let the day and month test below catch a record
    // devhub left untouched.
    ClockRecord record{1, 0, 0, 0, 0, 0, 0, 0};
    // devhub leaves the record as it was when no answer came: a day or
    // month still 0 is no clock reading.
    if (!link_.readWriteDateTime(record) || record[5] == 0 || record[6] == 0) {
        timeText_ = kTimeNotSet;
        return false;
    }
    timeText_ = cardmate::loggerTimeText(record);
    return true;
}

void LoggerOperations::notify(const std::string& text, MessageIcon icon)
{
    messages_.show(ui::Message{kCaption, text, icon, static_cast<std::uint32_t>(MessageButton::Ok), MessageButton::Ok});
}

bool LoggerOperations::writeLoggerTime(const ClockRecord& record)
{
    ClockRecord copy = record;
    // The operation byte is forced to write, whatever the caller's record holds.
    copy[0] = 2;
    if (!link_.readWriteDateTime(copy)) {
        // Reading back after a failed write still refreshes timeText_, to the logger's time or
        // kTimeNotSet.
        readLoggerTime();
        notify(kClockNotSet, MessageIcon::Error);
        return false;
    }
    if (readLoggerTime()) {
        notify(kClockSet + timeText_ + ".", MessageIcon::Information);
    } else {
        notify("Corax Time set. The clock could not be read back to check it.", MessageIcon::Information);
    }
    // True once the write succeeded, even when the read-back fails.
    return true;
}

int LoggerOperations::readLoggerFirmwareVersion()
{
    std::uint8_t code = 0;
    // A local code leaves interfaceCode_ untouched; 0 is returned both for no logger and for no
    // readable version.
    if (!link_.checkConnections(code)) {
        return 0;
    }
    // One buffer for every attempt, as the logger's text may come short.
    std::array<std::uint8_t, 30> buffer{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            sleep_(std::chrono::milliseconds(100));
        }
        // The link's result is ignored; only the parsed text decides, with a 100 ms pause before
        // each retry.
        link_.readFirmwareVersion(buffer);
        if (const auto number = firmwareVersionNumber(buffer)) {
            return *number;
        }
    }
    return 0;
}

bool RemoteFormat::start()
{
    // Resetting first means that after a refused or failed start, poll returns Idle and finish
    // shows nothing.
    state_ = State::Idle;
    if (!actions_.connectionCheck()) {
        return false;
    }
    if (!ask(actions_.messages(), kFormatQuestion)) {
        return false;
    }
    const std::uint8_t answer = actions_.link().requestFormatSd();
    if (answer == 10 || answer == 255) {
        tell(actions_.messages(), kNoSdCard, MessageIcon::Error);
        return false;
    }
    // Starting with total 1 and done 0 keeps the format unfinished until the logger's first status
    // arrives.
    total_ = 1;
    done_ = 0;
    state_ = State::Polling;
    return true;
}

RemoteFormat::State RemoteFormat::poll()
{
    // Any other state is returned unchanged, so polling after the end makes no link call.
    if (state_ != State::Polling) {
        return state_;
    }
    if (!actions_.link().requestFormatStatus(total_, done_)) {
        state_ = State::Failed;
    } else if (done_ >= total_) {
        state_ = State::Succeeded;
    }
    return state_;
}

void RemoteFormat::cancel()
{
    if (state_ != State::Polling) {
        return;
    }
    // Only the local state changes here; no call is made on the link.
    state_ = State::Cancelled;
    tell(actions_.messages(), kFormatCancelled, MessageIcon::Warning);
}

void RemoteFormat::finish()
{
    if (state_ == State::Failed) {
        tell(actions_.messages(), kFormatFailed, MessageIcon::Error);
    } else if (state_ == State::Succeeded) {
        // The erase answer is sent to the logger whether it is yes or no, followed by a one-second
        // pause before the completion message. Idle, Polling and Cancelled show nothing here.
        actions_.link().requestEraseVehicle(ask(actions_.messages(), kEraseQuestion));
        actions_.pause(std::chrono::milliseconds(1000));
        tell(actions_.messages(), kFormatCompleted, MessageIcon::Information);
    }
}

}  // namespace corax::cardmate
