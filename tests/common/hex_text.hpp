// Intel HEX text for tests: data records and the end record, each with its
// checksum, as a controller program file holds them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corax::testing {

struct HexRecord {
    std::uint16_t address;
    std::vector<std::uint8_t> data;
};

inline std::string hexText(const std::vector<HexRecord>& records)
{
    std::string text;
    char field[16];
    for (const auto& r : records) {
        unsigned sum = static_cast<unsigned>(r.data.size()) + (r.address >> 8) + (r.address & 0xFF);
        std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(r.data.size()), r.address);
        text += field;
        for (const std::uint8_t b : r.data) {
            std::snprintf(field, sizeof field, "%02X", b);
            text += field;
            sum += b;
        }
        std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += field;
    }
    return text + ":00000001FF\n";
}

// A program whose image is `text` at address 0 (the simulated controller
// recognises a program by such a text).
inline std::string hexProgram(const std::string& text)
{
    return hexText({{0x0000, std::vector<std::uint8_t>(text.begin(), text.end())}});
}

}  // namespace corax::testing
