/*
 * Keeps the engine's event list and formats sent and received frames into hex lines for it.
 * disclosureOf picks how many leading bytes of a request or answer may be printed; formatTx and
 * formatRx print those in hex and mask every byte after them. EventLog guards its lines with a
 * mutex, so any thread may add or read them. Once the list is full, adding a line first empties
 * it.
 */
#include "engine/event_log.hpp"

#include <cstdio>

#include "protocol/commands.hpp"

namespace corax::devhub {

namespace {

constexpr std::string_view kContinuation = ".... : ";

// Values up to 0xFF become two upper-case hex digits and a space from the table. Larger values,
// such as a block count of 0x100, go through snprintf and print "100 ".
void appendHex(std::string& line, std::uint32_t value)
{
    // Every byte of every frame passes here while the list is on: a byte
    // goes without printf.
    if (value <= 0xFF) {
        constexpr std::string_view digits = "0123456789ABCDEF";
        const char text[3] = {digits[value >> 4], digits[value & 0x0F], ' '};
        line.append(text, sizeof text);
        return;
    }
    char text[12];
    std::snprintf(text, sizeof text, "%02X ", static_cast<unsigned>(value));
    line += text;
}

// A masked byte keeps its place, so the count and the layout stay as sent.
constexpr std::string_view kMasked = "** ";

void appendByte(std::string& line, std::uint8_t byte, bool shown)
{
    if (shown)
        appendHex(line, byte);
    else
        line += kMasked;
}

}  // namespace

// Only two-byte-or-longer bodies of the GPRS-settings card command or of the records command with
// the listed sub-codes change the counts; any other body keeps the Disclosure defaults.
Disclosure disclosureOf(std::span<const std::uint8_t> body)
{
    namespace cmd = protocol::cmd;
    Disclosure d;
    if (body.size() < 2)
        return d;
    if (body[0] == cmd::kCard && body[1] == cmd::card::kGprsSettings) {
        d.requestShown = 2;
    } else if (body[0] == cmd::kRecords) {
        switch (body[1]) {
        case 0x11:
        case 0x13: d.requestShown = 2; break;  // single network: data from the third byte
        case 0x21:
        case 0x23: d.requestShown = 3; break;  // multi network: the index, then data
        case 0x12:
        case 0x14: d.answerShown = 2; break;  // length, echo, then the image
        case 0x22:
        case 0x24: d.answerShown = 3; break;  // length, echo, index, then the image
        default: break;
        }
    }
    return d;
}

void EventLog::add(std::string_view line)
{
    std::lock_guard lock(mutex_);
    // Reaching kMaxLines drops every earlier line instead of the oldest one, so the list restarts
    // holding just the new line.
    if (lines_.size() >= kMaxLines) {
        lines_.clear();
    }
    lines_.emplace_back(line);
}

void EventLog::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::vector<std::string> EventLog::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t EventLog::size() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> formatTx(std::span<const std::uint8_t> frame, std::size_t shown)
{
    std::vector<std::string> out;
    std::string line = "Tx : ";
    bool pending = false;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        appendByte(line, frame[i], i < shown);
        pending = true;
        // Worked width: "Tx : " is 5 characters and each byte adds 3, so the first line breaks
        // after 19 bytes (62 > 60). A continuation line starts with 7 characters and breaks after
        // 18 bytes.
        if (line.size() > 60) {
            out.push_back(std::move(line));
            line = std::string(kContinuation);
            pending = false;
        }
    }
    // An empty frame still gives one "Tx : " line, and no trailing bare continuation line is added
    // after a break.
    if (pending || out.empty()) {
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> formatRx(std::span<const std::uint8_t> block, std::size_t shown)
{
    std::vector<std::string> out;
    std::string line = "Rx: ";
    // The line opens with the block's byte count in hex, followed by at most 9 bytes per line.
    appendHex(line, static_cast<std::uint32_t>(block.size()));
    std::size_t onLine = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (onLine == 9) {
            out.push_back(std::move(line));
            line = std::string(kContinuation);
            onLine = 0;
        }
        appendByte(line, block[i], i < shown);
        ++onLine;
    }
    out.push_back(std::move(line));
    return out;
}

}  // namespace corax::devhub
