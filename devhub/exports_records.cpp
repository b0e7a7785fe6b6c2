// C exports of the device information records. Argument conversion and
// exception catching only; devhub/services/records.cpp does the work.
#include <span>

#include "devhub.h"
#include "services/export_frame.hpp"
#include "services/firmware_version.hpp"
#include "services/records.hpp"

namespace {

namespace svc = corax::devhub::services;
using corax::devhub::TFormSerialCommunication;
using svc::flag;
using svc::InfoRecord;
using svc::onEngine;

// A host byte array given as address and highest index.
std::span<const std::uint8_t> hostArray(const std::uint8_t* data, std::int32_t highIndex)
{
    // A null pointer or a negative index gives an empty span. There is no separate validity flag,
    // so writers cannot tell a bad array from an empty one.
    if (data == nullptr || highIndex < 0) {
        return {};
    }
    return {data, static_cast<std::size_t>(highIndex) + 1};
}

std::uint8_t writeRecord(InfoRecord record, const std::uint8_t* data, std::int32_t highIndex)
{
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) {
        // writeInfoRecord is always called, even when hostArray returned an empty span for bad
        // input; the outcome is left to the service.
        return flag(svc::writeInfoRecord(engine, record, hostArray(data, highIndex)));
    });
}

// The buffer must hold the record; the size the host passes is not used.
std::uint8_t readRecord(InfoRecord record, std::uint8_t* buffer)
{
    // Only a null buffer is rejected here; its size is never compared with the record's length.
    if (buffer == nullptr) {
        return 0;
    }
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) {
        // The span length is layoutOf(record).length, so each record type decides how many bytes
        // the buffer must hold.
        return flag(svc::readInfoRecord(engine, record, std::span(buffer, svc::layoutOf(record).length)));
    });
}

}  // namespace

extern "C" {

CORAX_API uint8_t GetWriteManufactoringInfo(const uint8_t* data, int32_t highIndex)
{
    // The record type is the only thing separating the four write exports; all four route through
    // writeRecord.
    return writeRecord(InfoRecord::Manufacturing, data, highIndex);
}

CORAX_API uint8_t GetReadManufactoringInfo(uint8_t* buffer, int32_t /*size*/)
{
    // The host's size argument is ignored, as in every read export here.
    return readRecord(InfoRecord::Manufacturing, buffer);
}

CORAX_API uint8_t GetWriteUserInfo(const uint8_t* data, int32_t highIndex)
{
    return writeRecord(InfoRecord::User, data, highIndex);
}

CORAX_API uint8_t GetReadUserInfo(uint8_t* buffer, int32_t /*size*/) { return readRecord(InfoRecord::User, buffer); }

CORAX_API uint8_t GetResetApplInfo(const uint8_t* data, int32_t highIndex)
{
    return writeRecord(InfoRecord::Application, data, highIndex);
}

CORAX_API uint8_t GetReadApplInfo(uint8_t* buffer, int32_t /*size*/)
{
    return readRecord(InfoRecord::Application, buffer);
}

CORAX_API uint8_t GetResetSysInfo(const uint8_t* data, int32_t highIndex)
{
    return writeRecord(InfoRecord::System, data, highIndex);
}

CORAX_API uint8_t GetReadSysInfo(uint8_t* buffer, int32_t /*size*/) { return readRecord(InfoRecord::System, buffer); }

CORAX_API uint8_t ReadWriteReformatEnableStatus(uint8_t mode, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4)
{
    // All four pointers are required, because reformatEnableStatus gets all of them together.
    if (b1 == nullptr || b2 == nullptr || b3 == nullptr || b4 == nullptr) {
        return 0;
    }
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) {
        // The four pointers are passed as one braced list, in argument order.
        return flag(svc::reformatEnableStatus(engine, mode, {b1, b2, b3, b4}));
    });
}

CORAX_API uint8_t GetReadFirmwareVersion(uint8_t* buffer, int32_t size)
{
    if (buffer == nullptr) {
        return 0;
    }
    // A size of 0 or less falls back to kFirmwareTextLength, which the buffer must then hold.
    const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : svc::kFirmwareTextLength;
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) {
        return flag(svc::readFirmwareVersionInto(engine, std::span(buffer, capacity)));
    });
}

CORAX_API uint8_t SendRequestSysInfo(uint8_t code, int32_t* status)
{
    if (status == nullptr) {
        return 0;
    }
    // The status is written through the reference, and the result goes through flag.
    return onEngine<std::uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return flag(svc::requestSysInfo(engine, code, *status)); });
}

CORAX_API uint8_t HXUGetCoraxType(void)
{
    // The type byte is returned as is, without flag, so its value is not limited to 0 or 1.
    return onEngine<std::uint8_t>(0, [](TFormSerialCommunication& engine) { return svc::coraxType(engine); });
}

CORAX_API uint8_t GetADCCmmd(uint8_t* buffer, int32_t /*size*/)
{
    if (buffer == nullptr) {
        return 0;
    }
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) {
        // The size is ignored; the buffer must hold kAdcBufferLength bytes.
        return flag(
            svc::adcCommand(engine, std::span<std::uint8_t, svc::kAdcBufferLength>(buffer, svc::kAdcBufferLength)));
    });
}

CORAX_API uint8_t GetOVSInfo(uint32_t* a, uint32_t* b)
{
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Both values are written through references, so both pointers are required.
    return onEngine<std::uint8_t>(0,
                                  [&](TFormSerialCommunication& engine) { return flag(svc::ovsInfo(engine, *a, *b)); });
}

CORAX_API uint8_t GetWeightInfo(uint8_t* value)
{
    // The logger has no weight measurement; nothing is asked.
    if (value != nullptr) {
        *value = 255;
    }
    // The result is 0 in every case, and value, if given, is set to 255.
    return 0;
}

CORAX_API uint8_t HXUGetLoggerFreeBuses(uint8_t* count, uint8_t* buffer, int32_t size)
{
    if (count == nullptr || buffer == nullptr) {
        return 0;
    }
    // Without a size the buffer must hold what the cleared reply area can give.
    constexpr std::size_t kDefaultCapacity = 254;
    // With size 0 or less, the buffer must hold 254 bytes; size 32 limits the span to 32.
    const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : kDefaultCapacity;
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) {
        return flag(svc::loggerFreeBuses(engine, *count, std::span(buffer, capacity)));
    });
}

CORAX_API uint8_t VantorGetCoraxUsage(uint8_t* a, uint8_t* b)
{
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Both bytes are written through references, and the result goes through flag.
    return onEngine<std::uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return flag(svc::coraxUsage(engine, *a, *b)); });
}

}  // extern "C"
