#include "engine/event_log.hpp"

#include <cstdio>

namespace corax::devhub {

namespace {

constexpr std::string_view kContinuation = ".... : ";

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

}  // namespace

void EventLog::add(std::string_view line)
{
    std::lock_guard lock(mutex_);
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

std::vector<std::string> formatTx(std::span<const std::uint8_t> frame)
{
    std::vector<std::string> out;
    std::string line = "Tx : ";
    bool pending = false;
    for (const std::uint8_t byte : frame) {
        appendHex(line, byte);
        pending = true;
        if (line.size() > 60) {
            out.push_back(std::move(line));
            line = std::string(kContinuation);
            pending = false;
        }
    }
    if (pending || out.empty()) {
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> formatRx(std::span<const std::uint8_t> block)
{
    std::vector<std::string> out;
    std::string line = "Rx: ";
    appendHex(line, static_cast<std::uint32_t>(block.size()));
    std::size_t onLine = 0;
    for (const std::uint8_t byte : block) {
        if (onLine == 9) {
            out.push_back(std::move(line));
            line = std::string(kContinuation);
            onLine = 0;
        }
        appendHex(line, byte);
        ++onLine;
    }
    out.push_back(std::move(line));
    return out;
}

}  // namespace corax::devhub
