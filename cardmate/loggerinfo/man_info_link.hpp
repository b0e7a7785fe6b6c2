// The calls the logger information window makes into devhub, behind a small
// interface so that its logic runs against devhub over a simulated logger in
// tests and the window stays thin.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "loggerinfo/records.hpp"

namespace corax::cardmate::loggerinfo {

class ManInfoLink {
public:
    virtual ~ManInfoLink() = default;
    virtual bool readManInfo(std::span<std::uint8_t, kManInfoReadSize> buffer) = 0;
    virtual bool writeManInfo(const std::array<std::uint8_t, kManInfoWriteSize>& record) = 0;
    virtual bool readUserInfo(std::span<std::uint8_t, kUserRecordSize> buffer) = 0;
    virtual bool writeUserInfo(const std::array<std::uint8_t, kUserRecordSize>& record) = 0;
    // The logger's type code (130, 131, ...); 0 when unknown.
    virtual std::uint8_t coraxType() = 0;
    // Reads into `options` or writes them; the result tells nothing useful.
    virtual void readWriteCardOptions(bool write, CardOptions& options) = 0;
    // 5: "Europe, Asia, Africa, Australia"; 4: the Americas.
    virtual void sendGprsLocation(std::uint8_t location) = 0;
    virtual bool sendGprsSettings(const std::array<std::uint8_t, kGprsRecordSize>& record) = 0;
};

// ManInfoLink over devhub's exports.
class DevhubManInfoLink final : public ManInfoLink {
public:
    bool readManInfo(std::span<std::uint8_t, kManInfoReadSize> buffer) override;
    bool writeManInfo(const std::array<std::uint8_t, kManInfoWriteSize>& record) override;
    bool readUserInfo(std::span<std::uint8_t, kUserRecordSize> buffer) override;
    bool writeUserInfo(const std::array<std::uint8_t, kUserRecordSize>& record) override;
    std::uint8_t coraxType() override;
    void readWriteCardOptions(bool write, CardOptions& options) override;
    void sendGprsLocation(std::uint8_t location) override;
    bool sendGprsSettings(const std::array<std::uint8_t, kGprsRecordSize>& record) override;
};

}  // namespace corax::cardmate::loggerinfo
