/*
 * Converts between the logger's raw byte records and the texts, boxes and list choices of the
 * logger information window. Reads go through showManInfo, userNameOf and the index lookups.
 * Writes build zero-filled fixed-size arrays through manInfoWriteRecord, userRecord and
 * gprsRecord, the last after gprsValueTooLong has checked each value. Log-time and file-size bytes
 * pass through entry texts: a stored byte becomes a text that is matched against the current list,
 * and a chosen entry becomes a byte again. Numbers are parsed with std::from_chars, so blanks and
 * signs are not accepted.
 */
#include "loggerinfo/records.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corax::cardmate::loggerinfo {

namespace {

constexpr std::uint8_t kQuote = 34;
constexpr std::uint8_t kComma = 44;

// Pads a single digit with one leading zero: 7 gives "07", while 12 stays "12" and 123 stays
// "123".
std::string twoDigits(std::uint8_t value)
{
    std::string text = std::to_string(value);
    return text.size() == 1 ? "0" + text : text;
}

bool bit(std::uint8_t value, int n) { return ((value >> n) & 1U) != 0; }

// Accepts only a whole, nonempty run of decimal digits worth 0 to 255. "07" gives 7, while "", "
// 7", "12a" and "300" throw ConversionError naming the field.
std::uint8_t decimalField(std::string_view text, const char* name)
{
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > 255) {
        throw ConversionError("'" + std::string(text) + "' is not a valid " + name);
    }
    return static_cast<std::uint8_t>(value);
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    // Lengths must match first. The unsigned char casts keep bytes above 127 from reaching
    // std::tolower as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Quote, value, quote at `offset`; the caller checked that it fits.
std::size_t putQuoted(std::span<std::uint8_t> record, std::size_t offset, std::string_view value)
{
    // Writes value.size() + 2 bytes and returns the offset just past the closing quote, which
    // gprsRecord uses to place the comma.
    record[offset++] = kQuote;
    for (char c : value) {
        record[offset++] = static_cast<std::uint8_t>(c);
    }
    record[offset++] = kQuote;
    return offset;
}

}  // namespace

std::string hardwareVersionText(std::uint8_t code)
{
    switch (code) {
    // Codes 4 and 5 share "5.9"; any code not listed gives the empty text.
    case 3: return "4.38";
    case 4:
    case 5: return "5.9";
    case 6: return "5.12";
    case 7: return "5.14";
    case 8: return "3 3.3";
    case 9: return "4 3.7";
    default: return "";
    }
}

void showManInfo(std::span<const std::uint8_t, kManInfoReadSize> record, ManInfoFields& fields)
{
    // Record layout: byte 0 is the hardware code, bytes 1 to 3 are day, month and year, 4 and 5
    // hold option bits, 6 is the interface code and 7 to 16 are the serial characters.
    fields.hardwareVersion = hardwareVersionText(record[0]);
    fields.day = twoDigits(record[1]);
    fields.month = twoDigits(record[2]);
    fields.year = twoDigits(record[3]);

    // Bits from the top are Bluetooth, GPRS, two GPS bits, WiFi, FlexRay and processor. For
    // example, 0xC8 checks Bluetooth, GPRS and WiFi, leaves GPS unchecked and gives "Cypress".
    const std::uint8_t options = record[4];
    fields.bluetooth = bit(options, 7);
    fields.gprs = bit(options, 6);
    const unsigned gps = (options >> 4) & 3U;
    fields.gps = gps != 0;
    // A GPS value of 0 leaves gpsCaption as it was.
    if (gps == 2) {
        fields.gpsCaption = "GPS: CMS-1613";
    } else if (gps == 1) {
        fields.gpsCaption = "GPS: IT321";
    } else if (gps == 3) {
        fields.gpsCaption = "GPS";
    }
    fields.wifi = bit(options, 3);
    fields.flexRay = bit(options, 2);
    fields.processor = bit(options, 1) ? "LPC1788" : "Cypress";

    const std::uint8_t further = record[5];
    // These bits are ORed in, so a box that is already checked stays checked when its bit is
    // clear. FlexRay can be set by either byte.
    fields.lan = fields.lan || bit(further, 0);
    fields.accelerometer = fields.accelerometer || bit(further, 1);
    fields.flexRay = fields.flexRay || bit(further, 2);

    // In code 1 Bluetooth wins over WiFi because it is tested second. Codes 1 and 2 leave the
    // choice unchanged when the fitted options do not allow it, and codes of 3 and above clear it.
    switch (record[6]) {
    case 0: fields.alternative = AltInterface::GprsDevice; break;
    case 1:
        if (fields.wifi) {
            fields.alternative = AltInterface::WiFiDevice;
        }
        if (fields.bluetooth) {
            fields.alternative = AltInterface::BluetoothDevice;
        }
        break;
    case 2:
        if (fields.wifi && fields.gprs) {
            fields.alternative = AltInterface::WiFiGprsDevice;
        }
        break;
    default: fields.alternative = AltInterface::None; break;
    }

    // Appends all ten bytes, zero bytes included, so a serial that was not cleared beforehand
    // keeps its old text in front.
    for (std::size_t i = 7; i < kManInfoReadSize; ++i) {
        fields.serial.push_back(static_cast<char>(record[i]));
    }
}

std::array<std::uint8_t, kManInfoWriteSize> manInfoWriteRecord(const ManInfoFields& fields)
{
    // Bytes 0 and 4 are never set and stay zero. Day is converted before month and year, so the
    // first bad field is the one named. Day "5", month "12" and year "24" give bytes 5, 12, 24.
    std::array<std::uint8_t, kManInfoWriteSize> record{};
    record[1] = decimalField(fields.day, "day");
    record[2] = decimalField(fields.month, "month");
    record[3] = decimalField(fields.year, "year");
    record[5] = fields.lan ? 1 : 0;
    // This mirrors showManInfo's codes: Bluetooth and WiFi both send 1 and WiFi+GPRS sends 2. None
    // and GprsDevice send 0.
    switch (fields.alternative) {
    case AltInterface::BluetoothDevice:
    case AltInterface::WiFiDevice: record[6] = 1; break;
    case AltInterface::WiFiGprsDevice: record[6] = 2; break;
    default: record[6] = 0; break;
    }
    // A serial longer than ten characters is cut. A shorter one leaves zero bytes up to byte 16.
    const std::size_t n = std::min(fields.serial.size(), kSerialLength);
    std::copy_n(fields.serial.begin(), n, record.begin() + 7);
    return record;
}

std::array<std::uint8_t, kUserRecordSize> userRecord(std::string_view userName)
{
    std::array<std::uint8_t, kUserRecordSize> record{};
    // A name of 25 or more characters leaves no zero byte, and userNameOf then reads it to the end
    // of the span.
    std::copy_n(userName.begin(), std::min(userName.size(), kUserRecordSize), record.begin());
    return record;
}

std::string userNameOf(std::span<const std::uint8_t> record)
{
    const auto end = std::find(record.begin(), record.end(), std::uint8_t{0});
    return std::string(record.begin(), end);
}

const std::vector<std::string>& logTimeEntries()
{
    static const std::vector<std::string> entries{"5 minutes", "30 minutes", "1 hour",   "6 hours", "8 hours",
                                                  "10 hours",  "12 hours",   "24 hours", "48 hours"};
    return entries;
}

const std::vector<std::string>& fileSizeEntries()
{
    static const std::vector<std::string> entries{"50 Mbyte", "100 Mbyte", "200 Mbyte", "500 Mbyte"};
    return entries;
}

bool keepsMinuteEntries(std::uint8_t coraxType, int firmwareVersion)
{
    return (coraxType == 130 || coraxType == 131) && firmwareVersion >= 1027;
}

void removeMinuteEntries(std::vector<std::string>& entries)
{
    // Once per window: a list already cut holds 7 entries.
    if (entries.size() > 7) {
        // This drops the two minute entries at the front, so "1 hour" becomes entry 0.
        entries.erase(entries.begin(), entries.begin() + 2);
    }
}

std::string logTimeText(std::uint8_t value)
{
    // Values above 200 are minutes: 205 gives "5 minutes" and 230 gives "30 minutes". 200 and
    // below are hours: 1 gives "1 hour" and 24 gives "24 hours".
    if (value > 200) {
        return std::to_string(value - 200) + " minutes";
    }
    return std::to_string(value) + (value == 1 ? " hour" : " hours");
}

// The byte counts in 2-Mbyte units: 25 gives "50 Mbyte" and 250 gives "500 Mbyte". The byte is
// promoted to int, so doubling cannot wrap.
std::string fileSizeText(std::uint8_t value) { return std::to_string(value * 2) + " Mbyte"; }

int findEntry(const std::vector<std::string>& entries, std::string_view text)
{
    // Returns the first match, so "1 HOUR" finds "1 hour".
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (equalNoCase(entries[i], text)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int logTimeIndex(const std::vector<std::string>& entries, std::uint8_t value)
{
    // A byte whose text is not in the current list selects kUnmatchedIndex instead of -1. An
    // example is 205 after the minute entries were removed.
    const int index = findEntry(entries, logTimeText(value));
    return index >= 0 ? index : kUnmatchedIndex;
}

int fileSizeIndex(const std::vector<std::string>& entries, std::uint8_t value)
{
    const int index = findEntry(entries, fileSizeText(value));
    return index >= 0 ? index : kUnmatchedIndex;
}

std::uint8_t logTimeByte(std::string_view entryText)
{
    // "30 minutes" gives 30 + 200 = 230 and "48 hours" gives 48. Both give back the same text
    // through logTimeText.
    const std::string_view number = entryText.substr(0, entryText.find(' '));
    unsigned value = 0;
    const auto* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value);
    if (number.empty() || ec != std::errc{} || ptr != end) {
        value = 6;
    }
    if (entryText.find("minutes") != std::string_view::npos) {
        value += 200;
    }
    return static_cast<std::uint8_t>(value);
}

std::uint8_t fileSizeByte(int index)
{
    // Indexes follow fileSizeEntries: 0 gives 25, which shows as "50 Mbyte". An index of -1 or
    // past 2 gives 250.
    switch (index) {
    case 0: return 25;
    case 1: return 50;
    case 2: return 100;
    default: return 250;
    }
}

std::string withoutBlanks(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> gprsValueTooLong(const GprsSettings& settings)
{
    // Checks run in slot order, so only the first value that is too long is reported. The address
    // is measured without blanks, so a masked address with padding can still fit.
    if (settings.apn.size() > kMaxApn) {
        return "APN";
    }
    if (settings.user.size() > kMaxGprsUser) {
        return "User";
    }
    if (settings.password.size() > kMaxGprsPassword) {
        return "Password";
    }
    if (withoutBlanks(settings.serverAddress).size() > kMaxServerAddress) {
        return "Server IP";
    }
    return std::nullopt;
}

std::array<std::uint8_t, kGprsRecordSize> gprsRecord(const GprsSettings& settings, std::uint16_t linkPort)
{
    std::array<std::uint8_t, kGprsRecordSize> record{};
    // Slots start at 7, 40, 68 and 96. With its quotes, a 31-character APN fills bytes 7 to 39,
    // and user and password fill up to 67 and 95, so no slot spills into the next. A value that is
    // too long is written as empty but still gets its two quotes.
    const auto slot = [&record](std::size_t offset, std::size_t maxLength, std::string_view value) {
        return putQuoted(record, offset, value.size() <= maxLength ? value : std::string_view{});
    };
    slot(7, kMaxApn, settings.apn);
    slot(40, kMaxGprsUser, settings.user);
    slot(68, kMaxGprsPassword, settings.password);
    // A full server slot ends before byte 113. The comma and at most five port digits then fill
    // bytes 113 to 118, port 1433 giving ",1433", and the rest stays zero.
    std::size_t at = slot(96, kMaxServerAddress, withoutBlanks(settings.serverAddress));
    record[at++] = kComma;
    for (char c : std::to_string(linkPort)) {
        record[at++] = static_cast<std::uint8_t>(c);
    }
    return record;
}

}  // namespace corax::cardmate::loggerinfo
