// The logger actions of cardmate's main window, without a window: the
// connection check before each action, "Reflash Corax", reading and setting
// the logger clock, the remote format of the logger's card, and the two
// helpers the logger information window uses (firmware version number,
// dotted IPv4 address check). Questions and notices go through
// ui::MessageBox; every call into the logger through LoggerLink.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logger/logger_link.hpp"
#include "ui/message_box.hpp"

namespace corax::cardmate {

inline constexpr const char* kLoggerNotDetected = "Logger not detected. Please connect a logger first.";
inline constexpr const char* kReflashNotAvailable = "The firmware window of the device library could not be opened.";
inline constexpr const char* kTimeNotSet = "Datalogger Time : Not Set!";
inline constexpr const char* kFormatQuestion = "Are you sure you want to format the logger SD Card?";
inline constexpr const char* kNoSdCard = "No SD Card Detected!";
inline constexpr const char* kFormatFailed = "Error Formatting SD Card!";
inline constexpr const char* kEraseQuestion = "Do you want to erase the active Configuration?";
inline constexpr const char* kFormatCompleted = "Logger SD Card Formatting Completed!";
inline constexpr const char* kFormatPanel = "Formatting SD Card. Please Wait...";
inline constexpr const char* kFormatCancelled =
    "Stopped waiting for the logger. It may still be formatting its SD Card: wait before using it.";
inline constexpr const char* kInvalidClock = "Please enter a valid date (dd/mm/yyyy) and time (hh:mm:ss).";
inline constexpr const char* kClockNotRead =
    "The Corax clock could not be read, so it cannot be set now. Please check the logger's connection and try again.";
inline constexpr const char* kClockNotSet = "Setting the Corax Time failed !";
inline constexpr const char* kClockSet = "Corax Time set. The logger's clock now reads ";

// "dd/MM/yyyy  hh:mm:ss" from a read record (bytes 5, 6, 7, 3, 2, 1): the
// same date form as the time window's date field.
std::string loggerTimeText(const ClockRecord& record);

// A write record (byte 0 = 2) from the time window's fields: the date as
// "dd/MM/yyyy", the time as "hh:mm:ss" (blanks of an unfilled mask allowed
// around the digits). Day of the week from the date, 1 = Monday. nullopt for
// a date that does not exist, a year outside 2000 ... 2099, or a time
// outside 00:00:00 ... 23:59:59.
std::optional<ClockRecord> clockWriteRecord(std::string_view dateText, std::string_view timeText);

// The version number in a firmware version text (its first 14 bytes): the
// digits among the six characters after the first "_" from the sixth
// character on; nullopt when the text is blank or holds fewer than four.
std::optional<int> firmwareVersionNumber(std::span<const std::uint8_t> text);

// Four dot-separated decimal numbers below 256 once every blank is removed
// (leading zeros allowed, so the address mask's "192.168.001.010" passes).
bool isValidIPv4Text(std::string_view text);

class LoggerOperations {
public:
    LoggerOperations(LoggerLink& link, ui::MessageBox& messages, Sleep sleep = sleepFor);

    // True when a logger answers; else tells the person so.
    bool connectionCheck();
    // Connection check, then devhub's window on its firmware page. When
    // devhub cannot show it, says so. The result is devhub's answer.
    bool reflash();
    // Reads the logger clock: the time text (loggerTimeText, or kTimeNotSet
    // when it cannot be read). True when read.
    bool readLoggerTime();
    const std::string& loggerTimeText() const { return timeText_; }
    // Sets the clock from the record and reads it again; says whether it
    // was set and what the logger reads now. True when set.
    bool writeLoggerTime(const ClockRecord& record);
    // A notice with the program's caption.
    void notify(const std::string& text, ui::MessageIcon icon);
    // 0 when the version cannot be learned: no logger, or three attempts
    // 100 ms apart without a usable text.
    int readLoggerFirmwareVersion();

    std::uint8_t interfaceCode() const { return interfaceCode_; }
    LoggerLink& link() { return link_; }
    ui::MessageBox& messages() { return messages_; }
    void pause(std::chrono::milliseconds duration) { sleep_(duration); }

private:
    LoggerLink& link_;
    ui::MessageBox& messages_;
    Sleep sleep_;
    std::string timeText_;
    std::uint8_t interfaceCode_ = 0;
};

// "Format Logger SD" as steps a window drives: start() asks and starts the
// format; then poll() every 200 ms until it is no longer Polling; then
// finish(). cancel() instead of further polls stops waiting.
class RemoteFormat {
public:
    enum class State { Idle, Polling, Succeeded, Failed, Cancelled };

    explicit RemoteFormat(LoggerOperations& actions) : actions_(actions) {}

    // Connection check, the question, the format request. True when the
    // logger started formatting (show the panel and start polling).
    bool start();
    // One status request. Polling until the logger reports done >= total.
    State poll();
    // Only while Polling: stops waiting and says the logger may still be
    // formatting.
    void cancel();
    // After Succeeded or Failed (panel hidden): the closing messages, and
    // for a success the erase question.
    void finish();

    State state() const { return state_; }
    std::uint32_t total() const { return total_; }
    std::uint32_t done() const { return done_; }

private:
    LoggerOperations& actions_;
    State state_ = State::Idle;
    std::uint32_t total_ = 1;
    std::uint32_t done_ = 0;
};

}  // namespace corax::cardmate
