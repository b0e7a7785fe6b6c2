/*
 * Forwards each LoggerLink call to the devhub export of the same job. A nonzero integer result
 * becomes true, requestFormatSd passes the byte answer back unchanged, and requestEraseVehicle
 * sends 1 or 0.
 */
#include "logger/devhub_link.hpp"

#include "devhub.h"

namespace corax::cardmate {

bool DevhubLoggerLink::checkConnections(std::uint8_t& interfaceCode)
{
    return SendCheckConnections(&interfaceCode) != 0;
}

bool DevhubLoggerLink::openSettings(std::uint8_t page) { return OpenSettings(page) != 0; }

bool DevhubLoggerLink::readWriteDateTime(ClockRecord& record) { return SendReadWriteDateTime(record.data()) != 0; }

std::uint8_t DevhubLoggerLink::requestFormatSd() { return SendRequestFormatSD(); }

bool DevhubLoggerLink::requestFormatStatus(std::uint32_t& total, std::uint32_t& done)
{
    return SendRequestFormatStatus(&total, &done) != 0;
}

void DevhubLoggerLink::requestEraseVehicle(bool erase) { GetRequestEraseVehicle(erase ? 1 : 0); }

// The span's fixed extent of 30 is passed as the length, so devhub is given the whole buffer's
// size.
bool DevhubLoggerLink::readFirmwareVersion(std::span<std::uint8_t, 30> buffer)
{
    return GetReadFirmwareVersion(buffer.data(), static_cast<std::int32_t>(buffer.size())) != 0;
}

}  // namespace corax::cardmate
