// Device information: the logger's identity and information records, its
// firmware version and hardware type, and a few counters and measurements.
// Each operation is one exchange through the engine, except the hardware
// type (asked from usbbridge) and the hardware report (straight to the USB
// pipe).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace corax::devhub {
class TFormSerialCommunication;
}

namespace corax::devhub::services {

using Engine = TFormSerialCommunication;

enum class InfoRecord { Manufacturing, User, Application, System };

struct InfoRecordLayout {
    std::uint8_t writeSub;  // write or reset
    std::uint8_t readSub;
    std::size_t length;
    std::uint16_t timeoutMs;
};

InfoRecordLayout layoutOf(InfoRecord record);

// BC writeSub + the first `length` bytes of `data` (which must hold them:
// false, nothing sent, otherwise).
bool writeInfoRecord(Engine& engine, InfoRecord record, std::span<const std::uint8_t> data);
// BC readSub + the buffer's bytes; on success the buffer := R[2] ...
// `buffer` must hold the record.
bool readInfoRecord(Engine& engine, InfoRecord record, std::span<std::uint8_t> buffer);

// B0 87 mode b[0..3]; mode 0 and success: b := R[2..5].
bool reformatEnableStatus(Engine& engine, std::uint8_t mode, std::array<std::uint8_t*, 4> options);

// DC 00; on success up to 23 bytes of the text (R[2] ...) into `out`.
bool readFirmwareVersionInto(Engine& engine, std::span<std::uint8_t> out);

// 9C code without the mark; status and the announced frame count from the
// reply buffer as it stands afterwards.
bool requestSysInfo(Engine& engine, std::uint8_t code, std::int32_t& status);

// usbbridge's hardware type, 0 for no answer; logged with the model's name.
std::uint8_t coraxType(Engine& engine);
// Text logged after "Connected Corax is " for a hardware type.
std::string_view modelText(std::uint8_t hardwareType);

inline constexpr std::size_t kAdcBufferLength = 14;
bool adcCommand(Engine& engine, std::span<std::uint8_t, kAdcBufferLength> buffer);

bool ovsInfo(Engine& engine, std::uint32_t& a, std::uint32_t& b);

// 68 01; `out` bounds the bytes copied.
bool loggerFreeBuses(Engine& engine, std::uint8_t& count, std::span<std::uint8_t> out);

bool coraxUsage(Engine& engine, std::uint8_t& a, std::uint8_t& b);

// The Diagnostics page's hardware report: fills the engine's hardware
// settings memo. Returns true when the logger's report arrived.
bool hardwareReport(Engine& engine);

}  // namespace corax::devhub::services
