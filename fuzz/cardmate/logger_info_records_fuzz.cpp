// What a logger answers to the information window: the manufacturing record,
// the user record and the card options, shown and written back; and the GPRS
// record built from any field texts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "loggerinfo/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::cardmate::loggerinfo;
    const std::span<const std::uint8_t> bytes(data, size);

    if (size >= kManInfoReadSize) {
        ManInfoFields fields;
        showManInfo(bytes.first<kManInfoReadSize>(), fields);
        if (fields.day.size() < 2 || fields.serial.size() != kSerialLength)
            std::abort();
        // What was shown goes back as a record of its own size.
        const auto record = manInfoWriteRecord(fields);
        if (record[1] != data[1] || record[2] != data[2] || record[3] != data[3])
            std::abort();
    }
    if (size >= kUserRecordSize) {
        const std::string name = userNameOf(bytes.first<kUserRecordSize>());
        if (name.size() > kUserRecordSize || userNameOf(userRecord(name)) != name)
            std::abort();
    }
    if (size >= 2) {
        auto entries = logTimeEntries();
        if (size % 2 == 0)
            removeMinuteEntries(entries);
        const int index = logTimeIndex(entries, data[0]);
        if (index < 0 || index >= static_cast<int>(entries.size()))
            std::abort();
        const int sizeIndex = fileSizeIndex(fileSizeEntries(), data[1]);
        if (sizeIndex < 0 || sizeIndex > 3)
            std::abort();
    }

    // Four texts split at zero bytes: APN, user, password, server address.
    std::array<std::string, 4> fields;
    std::size_t field = 0;
    for (std::uint8_t b : bytes) {
        if (b == 0 && field < 3)
            ++field;
        else
            fields[field].push_back(static_cast<char>(b));
    }
    const GprsSettings settings{fields[0], fields[1], fields[2], fields[3]};
    const auto record = gprsRecord(settings, static_cast<std::uint16_t>(size * 257));
    // The slots' quotes stand where they must, whatever the values.
    if (record[7] != '"' || record[40] != '"' || record[68] != '"' || record[96] != '"')
        std::abort();
    if (!gprsValueTooLong(settings)) {
        const auto apnEnd = static_cast<std::ptrdiff_t>(8 + settings.apn.size());
        const auto sameByte = [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; };
        if (!std::equal(settings.apn.begin(), settings.apn.end(), record.begin() + 8, sameByte) ||
            record[apnEnd] != '"')
            std::abort();
    }
    return 0;
}
