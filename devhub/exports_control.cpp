// C exports of the logger settings and control. Argument conversion and
// exception catching only; devhub/services/control.cpp does the work.
#include <span>

#include "devhub.h"
#include "services/control.hpp"
#include "services/export_frame.hpp"

namespace {

namespace svc = corax::devhub::services;
using corax::devhub::TFormSerialCommunication;
using svc::flag;
using svc::onEngine;

// Lets a bare service function such as svc::sleepEnable be passed straight in, because the action
// is only ever called as action(engine). Its result goes through flag, so the host only ever sees
// 0 or 1 from it, and 0 is the fallback handed to onEngine.
template <typename Action>
std::uint8_t boolean(Action&& action)
{
    // The action is captured by reference and called only inside this call, so a temporary lambda
    // passed by a caller stays alive for as long as it is used.
    return onEngine<std::uint8_t>(0, [&](TFormSerialCommunication& engine) { return flag(action(engine)); });
}

}  // namespace

extern "C" {

CORAX_API uint8_t CoraxSleepEnable(void) { return boolean(svc::sleepEnable); }

CORAX_API uint8_t IsCoraxLogging(void) { return boolean(svc::isLogging); }

CORAX_API uint8_t GetCardEraseStatus(void)
{
    // The erase status is returned as the service gives it, without flag, so values other than 0
    // and 1 can reach the host.
    return onEngine<std::uint8_t>(0, [](TFormSerialCommunication& engine) { return svc::cardEraseStatus(engine); });
}

CORAX_API uint8_t GetRequestEraseVehicle(uint8_t mode)
{
    // The result of onEngine is thrown away, so the service's outcome is never passed on to the
    // host.
    onEngine<std::uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return flag(svc::requestEraseVehicle(engine, mode)); });
    // The host gets 1 in every case, including a failed request or a fallback from onEngine.
    return 1;
}

CORAX_API uint8_t SendReadWriteDateTime(uint8_t* record)
{
    // A null record is turned away with 0 before any engine is looked up.
    if (record == nullptr) {
        return 0;
    }
    return boolean([&](TFormSerialCommunication& engine) {
        // The span has a fixed extent built from the raw pointer, so the host's array must hold
        // kDateTimeLength bytes; the length is not checked against anything the host passes.
        return svc::readWriteDateTime(engine,
                                      std::span<std::uint8_t, svc::kDateTimeLength>(record, svc::kDateTimeLength));
    });
}

CORAX_API uint8_t SendSetVehicleId(uint8_t a, uint8_t n, const uint8_t* record)
{
    // A null record is accepted when n is 0, which gives setVehicleId an empty span; any n above 0
    // needs a real array of at least n bytes.
    if (record == nullptr && n > 0) {
        return 0;
    }
    return boolean([&](TFormSerialCommunication& engine) {
        return svc::setVehicleId(engine, a, std::span<const std::uint8_t>(record, n));
    });
}

CORAX_API uint8_t SendRequestVehicleId(uint8_t code, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    // The host's DiagReplyRecord is handed to requestVehicleId by reference, so the service works
    // directly on the caller's record.
    return boolean([&](TFormSerialCommunication& engine) { return svc::requestVehicleId(engine, code, *record); });
}

CORAX_API uint8_t SendGetCoraxVehID(uint8_t* buffer, int32_t /*size*/)
{
    // The size argument is ignored; the buffer must hold kCoraxVehicleIdLength bytes, because that
    // many are always spanned.
    if (buffer == nullptr) {
        return 0;
    }
    return boolean([&](TFormSerialCommunication& engine) {
        return svc::getCoraxVehicleId(
            engine, std::span<std::uint8_t, svc::kCoraxVehicleIdLength>(buffer, svc::kCoraxVehicleIdLength));
    });
}

CORAX_API uint8_t SendClearActiveVehicle(void) { return boolean(svc::clearActiveVehicle); }

CORAX_API uint8_t SendRequestClearCoraxCfg(void) { return boolean(svc::requestClearCoraxCfg); }

CORAX_API uint8_t SendStartDataLogging(uint8_t a)
{
    return boolean([&](TFormSerialCommunication& engine) { return svc::startDataLogging(engine, a); });
}

CORAX_API uint8_t StartStopLogging(uint8_t mode, uint16_t value, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    // The mode and value pass through unchanged, and the caller's record is handed over by
    // reference.
    return boolean(
        [&](TFormSerialCommunication& engine) { return svc::startStopLogging(engine, mode, value, *record); });
}

CORAX_API uint8_t SendCoraxGPRSLocation(uint8_t a)
{
    return boolean([&](TFormSerialCommunication& engine) { return svc::gprsLocation(engine, a); });
}

CORAX_API uint8_t SendCoraxGPRSSettings(const uint8_t* record)
{
    if (record == nullptr) {
        return 0;
    }
    // The host array must hold kGprsSettingsLength bytes; the span's fixed extent is the only
    // length used.
    return boolean([&](TFormSerialCommunication& engine) {
        return svc::gprsSettings(
            engine, std::span<const std::uint8_t, svc::kGprsSettingsLength>(record, svc::kGprsSettingsLength));
    });
}

CORAX_API uint8_t SendWiFiSettings(const uint8_t* buffer, int32_t highIndex)
{
    // The second argument is the highest index, not a count, so a negative value is rejected and
    // an empty array cannot be sent.
    if (buffer == nullptr || highIndex < 0) {
        return 0;
    }
    return boolean([&](TFormSerialCommunication& engine) {
        // The length is highIndex + 1, taken after the cast to size_t; for example, highIndex 9
        // sends 10 bytes.
        return svc::sendWiFiSettings(engine, std::span(buffer, static_cast<std::size_t>(highIndex) + 1));
    });
}

CORAX_API uint8_t GetWiFiSettings(uint8_t* buffer, int32_t size)
{
    if (buffer == nullptr) {
        return 0;
    }
    // A size of 0 or less falls back to kWiFiBufferLength, which the buffer must then hold; size
    // 64 gives a 64-byte span.
    const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : svc::kWiFiBufferLength;
    return boolean(
        [&](TFormSerialCommunication& engine) { return svc::getWiFiSettings(engine, std::span(buffer, capacity)); });
}

CORAX_API uint8_t CalibrateAccel(void) { return boolean(svc::calibrateAccel); }

CORAX_API uint8_t ResetAccel(void) { return boolean(svc::resetAccel); }

CORAX_API uint8_t SendRequestStartSequence(uint8_t a, uint32_t b, uint32_t c)
{
    return boolean([&](TFormSerialCommunication& engine) { return svc::requestStartSequence(engine, a, b, c); });
}

// The single argument is ignored; only the engine decides the outcome.
CORAX_API uint8_t SendRequestEndSequence(uint8_t /*notSent*/) { return boolean(svc::requestEndSequence); }

CORAX_API uint8_t SendRequestFormatStatus(uint32_t* total, uint32_t* done)
{
    // Both counters are written by requestFormatStatus through references, so both pointers are
    // required.
    if (total == nullptr || done == nullptr) {
        return 0;
    }
    return boolean([&](TFormSerialCommunication& engine) { return svc::requestFormatStatus(engine, *total, *done); });
}

CORAX_API uint8_t SendRequestFormatSD(void)
{
    // Here 255, not 0, is the fallback, and the service's byte is returned without flag, so 255 is
    // this export's failure value.
    return onEngine<std::uint8_t>(255, [](TFormSerialCommunication& engine) { return svc::requestFormatSd(engine); });
}

CORAX_API uint8_t SendRequestFolderExist(const uint8_t* data, int32_t /*notUsed*/, uint8_t n)
{
    // A null array with a non-zero count also gives 255, the same as the fallback, so the host
    // cannot tell the two apart. n limits the folder data to at most 255 bytes.
    if (data == nullptr && n > 0) {
        return 255;
    }
    return onEngine<std::uint8_t>(255, [&](TFormSerialCommunication& engine) {
        return svc::requestFolderExist(engine, std::span<const std::uint8_t>(data, n));
    });
}

}  // extern "C"
