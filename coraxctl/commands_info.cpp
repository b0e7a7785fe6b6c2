// info, time: the logger's records, firmware, hardware type and clock.
#include <array>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "app.hpp"
#include "devhub.h"

namespace coraxctl::info_commands {
namespace {

// The hardware-version codes of the manufacturing record's byte 0.
std::string hardwareVersionText(std::uint8_t code)
{
    // Codes 0, 1, 2 and any code above 9 fall to the default and give an empty string, which then
    // reaches both the JSON field and the human line unchanged.
    switch (code) {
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

// An unknown type maps to an empty name. That includes the 0 that info uses when the link is not
// USB. The human output then prints the number without a model in parentheses.
std::string modelText(std::uint8_t type)
{
    switch (type) {
    case 0x70: return "Corax 2";
    case 0x71: return "Corax 1";
    case 0x80:
    case 0x81: return "Corax ARM 2";
    case 0x82: return "Corax ARM 3";
    case 0x83: return "Corax ARM 4";
    default: return "";
    }
}

// Copies bytes up to the first zero or up to size bytes, whichever ends first, then strips
// trailing spaces. For example, {'A','B',' ',' ',0,'X'} with size 6 gives "AB". Bytes are copied
// as they are, without any check.
std::string text(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size && data[i] != 0; ++i)
        out += static_cast<char>(data[i]);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Pads with a leading zero to at least two digits: 7 gives "07" and 12 stays "12". A value of 100
// or more keeps all its digits, so 123 stays "123".
std::string twoDigits(unsigned v)
{
    std::ostringstream o;
    o << std::setw(2) << std::setfill('0') << v;
    return o.str();
}

template <std::size_t N>
bool readRecord(std::uint8_t (*read)(std::uint8_t*, int32_t), std::array<std::uint8_t, N>& record)
{
    // Zeroing first means any byte the reader leaves unwritten stays 0, so text() stops there
    // instead of reading stale contents.
    record.fill(0);
    // The reader gets the buffer and its capacity. A zero return counts as failure and any other
    // value as success.
    return read(record.data(), static_cast<int32_t>(record.size())) != 0;
}

void info(Context& context)
{
    // The session is opened before any read. The five reads then run in a fixed order, and each
    // failure is passed to session.failed with its own description.
    Session session(context);
    std::array<std::uint8_t, 17> manufacturing{};
    std::array<std::uint8_t, 25> user{};
    std::array<std::uint8_t, 7> system{};
    std::array<std::uint8_t, 8> application{};
    // The buffer holds 64 bytes, but only its first 23 are taken as the firmware text below.
    std::array<std::uint8_t, 64> firmware{};
    if (!readRecord(&GetReadManufactoringInfo, manufacturing))
        session.failed("reading the manufacturing record");
    if (!readRecord(&GetReadUserInfo, user))
        session.failed("reading the user record");
    if (!readRecord(&GetReadSysInfo, system))
        session.failed("reading the system record");
    if (!readRecord(&GetReadApplInfo, application))
        session.failed("reading the application record");
    if (GetReadFirmwareVersion(firmware.data(), static_cast<int32_t>(firmware.size())) == 0)
        session.failed("reading the firmware version");
    // The hardware type is asked from the USB controller: only there.
    const bool usb = session.interfaceCode() == DEVHUB_INTERFACE_USB;
    // On any other interface the type stays 0. modelText turns that into an empty name, and the
    // JSON reports null instead of a number.
    const std::uint8_t type = usb ? HXUGetCoraxType() : 0;

    // The serial number is the last ten bytes of the 17-byte record (offsets 7 to 16). Bytes 1 to
    // 3 become the date as dot-joined two-digit fields, so 5, 3, 21 gives "05.03.21".
    const std::string serial = text(manufacturing.data() + 7, 10);
    const std::string made =
        twoDigits(manufacturing[1]) + "." + twoDigits(manufacturing[2]) + "." + twoDigits(manufacturing[3]);
    // The JSON and the human text are built from the same values. The human block also prints the
    // hex dumps, so nothing in the JSON is absent from the text.
    Json out{{"firmware", text(firmware.data(), 23)},
             {"hardwareType", usb ? Json(type) : Json(nullptr)},
             {"model", modelText(type)},
             {"manufacturing",
              {{"serialNumber", serial},
               {"hardwareVersion", hardwareVersionText(manufacturing[0])},
               {"date", made},
               {"bytes", hex(manufacturing.data(), manufacturing.size())}}},
             {"user", {{"name", text(user.data(), user.size())}, {"bytes", hex(user.data(), user.size())}}},
             {"system", {{"bytes", hex(system.data(), system.size())}}},
             {"application", {{"bytes", hex(application.data(), application.size())}}}};
    std::ostringstream h;
    // Each label is padded to the same width so that the values line up in one column.
    h << "firmware          " << out["firmware"].get<std::string>() << "\n"
      << "hardware type     "
      << (usb ? (std::to_string(type) + (modelText(type).empty() ? "" : " (" + modelText(type) + ")"))
              : std::string("(USB only)"))
      << "\n"
      << "serial number     " << serial << "\n"
      << "hardware version  " << hardwareVersionText(manufacturing[0]) << "\n"
      << "manufactured      " << made << "\n"
      << "user              " << text(user.data(), user.size()) << "\n"
      << "manufacturing     " << hex(manufacturing.data(), manufacturing.size()) << "\n"
      << "user record       " << hex(user.data(), user.size()) << "\n"
      << "system record     " << hex(system.data(), system.size()) << "\n"
      << "application rec.  " << hex(application.data(), application.size()) << "\n";
    context.emit(out, h.str());
}

// The date-and-time record: marker, seconds, minutes, hours, weekday
// (Monday 1), day, month, year % 100.
using ClockRecord = std::array<std::uint8_t, 8>;

ClockRecord readClock(Session& session)
{
    // The export always reports success; a record still holding the marker
    // fill shows that no answer came.
    ClockRecord record{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SendReadWriteDateTime(record.data());
    // Only byte 1 (seconds) and byte 6 (month) are tested. If both still hold 0xFF, the logger
    // wrote nothing back. Byte 0 keeps the 1 that is sent as the marker.
    if (record[1] == 0xFF && record[6] == 0xFF)
        session.failed("reading the logger's clock");
    return record;
}

Json clockJson(const ClockRecord& r, std::string& human)
{
    std::ostringstream iso;
    // Builds "20YY-MM-DD HH:MM:SS" from bytes 7, 6, 5, 3, 2 and 1, with the century fixed at 20.
    // For example, year 24, month 3, day 9 at 14:05:00 gives "2024-03-09 14:05:00".
    iso << "20" << twoDigits(r[7]) << "-" << twoDigits(r[6]) << "-" << twoDigits(r[5]) << " " << twoDigits(r[3]) << ":"
        << twoDigits(r[2]) << ":" << twoDigits(r[1]);
    human = iso.str();
    // The weekday byte goes into the JSON as its number. The string is also handed back through
    // human, for the text output.
    return Json{{"time", iso.str()}, {"weekday", r[4]}};
}

void timeGet(Context& context)
{
    Session session(context);
    std::string human;
    const Json out = clockJson(readClock(session), human);
    context.emit(out, human);
}

void timeSet(Context& context, const std::string& at)
{
    // Zero-initialised, so fields that get_time does not parse start at 0 and not at indeterminate
    // values.
    std::tm fields{};
    if (at.empty()) {
        const std::time_t now = std::time(nullptr);
        // Without --at, the PC's current local time is broken down by the POSIX localtime_r, which
        // also fills tm_wday.
        localtime_r(&now, &fields);
    } else {
        std::istringstream in(at);
        in >> std::get_time(&fields, "%Y-%m-%d %H:%M:%S");
        if (in.fail())
            throw Failure(kUsage, "--at wants \"YYYY-MM-DD HH:MM:SS\"");
        // tm_isdst -1 lets mktime decide daylight saving by itself. mktime normalises the fields
        // and computes tm_wday, which get_time leaves unset.
        fields.tm_isdst = -1;
        std::mktime(&fields);  // fills the weekday
    }
    // The session is opened only once the time to send is known.
    Session session(context);
    ClockRecord record = clockSetRecord(fields);
    // The send's result is not checked. Instead the clock is read back, so the reported time is
    // what the logger holds afterwards.
    SendReadWriteDateTime(record.data());
    std::string human;
    Json out = clockJson(readClock(session), human);
    context.emit(out, "logger clock set: " + human);
}

const Registration registration(20, [](CLI::App& app, Context& context) {
    app.add_subcommand("info", "records (manufacturing, user, system, application), firmware, hardware type")
        ->callback([&context] { run(context, [&] { info(context); }); });

    auto* time = app.add_subcommand("time", "the logger's clock");
    // Exactly one of get or set must follow, so `time` on its own is a usage error.
    time->require_subcommand(1);
    time->add_subcommand("get", "read the logger's clock")->callback([&context] {
        run(context, [&] { timeGet(context); });
    });
    auto* set = time->add_subcommand("set", "set the logger's clock from the PC's local time (or --at)");
    // The shared_ptr keeps the --at string alive after this lambda returns. The set callback holds
    // its own copy and reads the parsed value when it runs.
    auto at = std::make_shared<std::string>();
    set->add_option("--at", *at, "\"YYYY-MM-DD HH:MM:SS\" instead of the PC's clock");
    set->callback([&context, at] { run(context, [&] { timeSet(context, *at); }); });
});

}  // namespace
}  // namespace coraxctl::info_commands
