// LoggerLink over devhub's exports (include/devhub.h). Links against
// whichever devhub the program or test links: the shared library or its
// in-process static form.
#pragma once

#include "logger/logger_link.hpp"

namespace corax::cardmate {

class DevhubLoggerLink : public LoggerLink {
public:
    bool checkConnections(std::uint8_t& interfaceCode) override;
    bool openSettings(std::uint8_t page) override;
    bool readWriteDateTime(ClockRecord& record) override;
    std::uint8_t requestFormatSd() override;
    bool requestFormatStatus(std::uint32_t& total, std::uint32_t& done) override;
    void requestEraseVehicle(bool erase) override;
    bool readFirmwareVersion(std::span<std::uint8_t, 30> buffer) override;
};

}  // namespace corax::cardmate
