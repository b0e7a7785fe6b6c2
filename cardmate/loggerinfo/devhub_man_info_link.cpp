/*
 * Forwards each ManInfoLink call to its devhub export and turns a nonzero result into true. Reads
 * pass the buffer size, while writes pass the record's last index.
 */
#include "devhub.h"
#include "loggerinfo/man_info_link.hpp"

namespace corax::cardmate::loggerinfo {

namespace {

// The last index of an array: 9 for an array of 10 bytes.
template <std::size_t N>
std::int32_t highIndex(const std::array<std::uint8_t, N>&)
{
    return static_cast<std::int32_t>(N - 1);
}

}  // namespace

bool DevhubManInfoLink::readManInfo(std::span<std::uint8_t, kManInfoReadSize> buffer)
{
    return GetReadManufactoringInfo(buffer.data(), static_cast<std::int32_t>(buffer.size())) != 0;
}

bool DevhubManInfoLink::writeManInfo(const std::array<std::uint8_t, kManInfoWriteSize>& record)
{
    return GetWriteManufactoringInfo(record.data(), highIndex(record)) != 0;
}

bool DevhubManInfoLink::readUserInfo(std::span<std::uint8_t, kUserRecordSize> buffer)
{
    return GetReadUserInfo(buffer.data(), static_cast<std::int32_t>(buffer.size())) != 0;
}

bool DevhubManInfoLink::writeUserInfo(const std::array<std::uint8_t, kUserRecordSize>& record)
{
    return GetWriteUserInfo(record.data(), highIndex(record)) != 0;
}

std::uint8_t DevhubManInfoLink::coraxType() { return HXUGetCoraxType(); }

// The direction goes to devhub as 1 for write and 0 for read; the same four fields are filled or
// sent.
void DevhubManInfoLink::readWriteCardOptions(bool write, CardOptions& options)
{
    ReadWriteReformatEnableStatus(write ? 1 : 0, &options.remoteFormat, &options.maxLogTime, &options.maxFileSize,
                                  &options.deleteOldest);
}

void DevhubManInfoLink::sendGprsLocation(std::uint8_t location) { SendCoraxGPRSLocation(location); }

bool DevhubManInfoLink::sendGprsSettings(const std::array<std::uint8_t, kGprsRecordSize>& record)
{
    return SendCoraxGPRSSettings(record.data()) != 0;
}

}  // namespace corax::cardmate::loggerinfo
