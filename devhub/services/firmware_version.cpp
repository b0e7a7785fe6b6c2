/*
 * Reads the logger's firmware version with one DC 00 exchange and turns the reply into the number
 * the version gates compare against. firmwareVersionNumber runs the exchange, then
 * firmwareTextOfReply cuts the text out of the engine's ReplyBuffer and ReplyLength, and
 * parseFirmwareVersionNumber reads its hex digits. The two helpers read those engine fields only
 * after the exchange has just filled them.
 */
#include "services/firmware_version.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "engine/serial_communication.hpp"
#include "protocol/commands.hpp"

namespace corax::devhub::services {

namespace {
constexpr std::uint16_t kVersionTimeoutMs = 5000;
constexpr std::size_t kNumberDigits = 4;
}  // namespace

std::optional<std::uint32_t> parseFirmwareVersionNumber(std::string_view text)
{
    const auto underscore = text.find('_');
    // The text must reach two places past the "_" plus four digits: for "x_y00A3", the underscore
    // is at 1, so it needs at least 7 characters.
    if (underscore == std::string_view::npos || text.size() < underscore + 2 + kNumberDigits) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(underscore + 2, kNumberDigits);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // Checking `end` rejects a partial parse, so "10G5" gives nullopt rather than 0x10.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view firmwareTextOfReply(std::span<const std::uint8_t> replyBuffer, std::int32_t replyLength)
{
    // R[0] and R[1] hold no text, so a reply of two bytes or fewer gives an empty view.
    if (replyLength <= 2 || replyBuffer.size() <= 2) {
        return {};
    }
    // The text is bounded by both the reply and the buffer: with replyLength 13 and a 300-byte
    // buffer, 11 characters are available from R[2].
    const auto available = std::min<std::size_t>(static_cast<std::size_t>(replyLength) - 2, replyBuffer.size() - 2);
    const auto chars = replyBuffer.subspan(2, available);
    // With no zero byte, every available character is taken.
    const auto zero = std::find(chars.begin(), chars.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(chars.data()), static_cast<std::size_t>(zero - chars.begin())};
}

bool readFirmwareVersion(TFormSerialCommunication& engine)
{
    const std::array<std::uint8_t, 2> body{protocol::cmd::kFirmwareVersion, 0x00};
    return engine.sendAndWait(body, kVersionTimeoutMs, true);
}

std::optional<std::uint32_t> firmwareVersionNumber(TFormSerialCommunication& engine)
{
    if (!readFirmwareVersion(engine)) {
        return std::nullopt;
    }
    return parseFirmwareVersionNumber(firmwareTextOfReply(engine.ReplyBuffer, engine.ReplyLength));
}

}  // namespace corax::devhub::services
