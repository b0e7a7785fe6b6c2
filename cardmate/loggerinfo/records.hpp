// The records the logger information window exchanges with a logger, built
// and read without a window: the manufacturing record (17 bytes read, 20
// written), the user record (25), the four card-option bytes with their
// list texts, and the 120-byte GPRS settings record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corax::cardmate::loggerinfo {

inline constexpr std::size_t kManInfoReadSize = 17;
inline constexpr std::size_t kManInfoWriteSize = 20;
inline constexpr std::size_t kUserRecordSize = 25;
inline constexpr std::size_t kGprsRecordSize = 120;
inline constexpr std::size_t kSerialLength = 10;

// The alternative interface choice of "Manufacturing Info".
enum class AltInterface { None, GprsDevice, WiFiDevice, BluetoothDevice, WiFiGprsDevice };

// What the manufacturing record shows on "Manufacturing Info".
struct ManInfoFields {
    std::string hardwareVersion;
    std::string day;
    std::string month;
    std::string year;
    std::string serial;
    bool bluetooth = false;
    bool gprs = false;
    bool gps = false;
    std::string gpsCaption = "GPS";
    bool wifi = false;
    bool flexRay = false;
    std::string processor;  // "LPC1788" or "Cypress" once a record was read
    bool lan = false;
    bool accelerometer = false;
    AltInterface alternative = AltInterface::BluetoothDevice;
};

// "4.38", "5.9", ... for the record's code; "" for an unknown code.
std::string hardwareVersionText(std::uint8_t code);

// Fills `fields` from a read record: texts replaced (the serial number
// appended), option boxes set from their bits; the three bits of byte 5 only
// ever check their box.
void showManInfo(std::span<const std::uint8_t, kManInfoReadSize> record, ManInfoFields& fields);

// A field that is no decimal number (Day, Month or Year).
class ConversionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The record written by "Update Man Info". Throws ConversionError for a
// Day, Month or Year that is not a number from 0 to 255.
std::array<std::uint8_t, kManInfoWriteSize> manInfoWriteRecord(const ManInfoFields& fields);

// The user name in 25 zero bytes (cut to 25 characters), and back: the text
// up to the first zero byte.
std::array<std::uint8_t, kUserRecordSize> userRecord(std::string_view userName);
std::string userNameOf(std::span<const std::uint8_t> record);

// Card options in the order the logger exchanges them.
struct CardOptions {
    std::uint8_t remoteFormat = 0;
    std::uint8_t maxLogTime = 0;
    std::uint8_t maxFileSize = 0;
    std::uint8_t deleteOldest = 0;
    bool operator==(const CardOptions&) const = default;
};

// The lists of "User Info" as they stand when the window opens.
const std::vector<std::string>& logTimeEntries();
const std::vector<std::string>& fileSizeEntries();
inline constexpr int kDefaultLogTimeIndex = 3;   // "6 hours"
inline constexpr int kDefaultFileSizeIndex = 3;  // "500 Mbyte"
// Entry selected when a stored value matches no entry.
inline constexpr int kUnmatchedIndex = 3;

// Only loggers of type 130 and 131 from firmware 1027 take minute log times.
bool keepsMinuteEntries(std::uint8_t coraxType, int firmwareVersion);
// The log-time list without its two minute entries.
void removeMinuteEntries(std::vector<std::string>& entries);

// The entry text a stored byte stands for: "1 hour", "12 hours",
// "5 minutes"; "500 Mbyte" for a size byte of 250.
std::string logTimeText(std::uint8_t value);
std::string fileSizeText(std::uint8_t value);
// Index of the entry equal to `text` without regard to letter case; -1.
int findEntry(const std::vector<std::string>& entries, std::string_view text);
// The entry a stored byte selects: the matching one, else kUnmatchedIndex.
int logTimeIndex(const std::vector<std::string>& entries, std::uint8_t value);
int fileSizeIndex(const std::vector<std::string>& entries, std::uint8_t value);

// The byte written for a selected entry: the number before the first blank
// (6 when none), plus 200 for a minute entry; 25, 50, 100 for the first three
// sizes and 250 for any other.
std::uint8_t logTimeByte(std::string_view entryText);
std::uint8_t fileSizeByte(int index);

// The GPRS settings the window sends.
struct GprsSettings {
    std::string apn;
    std::string user;
    std::string password;
    std::string serverAddress;  // as the field shows it, blanks of the mask included
};

// The longest value each slot of the record holds.
inline constexpr std::size_t kMaxApn = 31;
inline constexpr std::size_t kMaxGprsUser = 26;
inline constexpr std::size_t kMaxGprsPassword = 26;
inline constexpr std::size_t kMaxServerAddress = 15;

std::string withoutBlanks(std::string_view text);

// Which value does not fit its slot, if any ("APN", "User", "Password",
// "Server IP").
std::optional<std::string> gprsValueTooLong(const GprsSettings& settings);

// The 120-byte record: each value quoted in its slot, the server address
// without blanks followed by a comma and the port's digits. A value that does
// not fit its slot is left out (call gprsValueTooLong first).
std::array<std::uint8_t, kGprsRecordSize> gprsRecord(const GprsSettings& settings, std::uint16_t linkPort);

}  // namespace corax::cardmate::loggerinfo
