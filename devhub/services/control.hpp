// Logger settings and control: clock, vehicle identifiers, GPRS and WiFi
// settings, logging, card formatting, configuration erase, accelerometer,
// configuration upload brackets. One exchange each through the engine,
// except the direct configuration erase.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>

#include "protocol/reply_record.hpp"

namespace corax::devhub {
class TFormSerialCommunication;
}

namespace corax::devhub::services {

using Engine = TFormSerialCommunication;

inline constexpr std::size_t kDateTimeLength = 8;
inline constexpr std::size_t kVehicleIdRecordLength = 117;
inline constexpr std::size_t kCoraxVehicleIdLength = 8;
inline constexpr std::size_t kGprsSettingsLength = 120;
inline constexpr std::size_t kWiFiBufferLength = 1024;
// B0 60 n + n bytes + sum must fit the largest frame.
inline constexpr std::size_t kMaxFolderBytes = 122;

inline constexpr std::uint8_t kDateTimeRead = 1;
inline constexpr std::uint8_t kDateTimeSet = 2;

bool sleepEnable(Engine& engine);
bool isLogging(Engine& engine);
std::uint8_t cardEraseStatus(Engine& engine);
// Always true.
bool requestEraseVehicle(Engine& engine, std::uint8_t mode);
// Always true; on a reply the record := R[2..9].
bool readWriteDateTime(Engine& engine, std::span<std::uint8_t, kDateTimeLength> record);
// Marker 2 and the fields of `local` (seconds .. two-digit year).
std::array<std::uint8_t, kDateTimeLength> dateTimeRecord(const std::tm& local);
// The engine's time setting: the PC's local time sent with marker 2.
bool setNewTime(Engine& engine);
bool setVehicleId(Engine& engine, std::uint8_t a, std::span<const std::uint8_t> characters);
bool requestVehicleId(Engine& engine, std::uint8_t code, DiagReplyRecord& record);
bool getCoraxVehicleId(Engine& engine, std::span<std::uint8_t, kCoraxVehicleIdLength> out);
bool clearActiveVehicle(Engine& engine);
bool requestClearCoraxCfg(Engine& engine);
bool startDataLogging(Engine& engine, std::uint8_t a);
bool startStopLogging(Engine& engine, std::uint8_t mode, std::uint16_t value, DiagReplyRecord& record);
bool gprsLocation(Engine& engine, std::uint8_t a);
bool gprsSettings(Engine& engine, std::span<const std::uint8_t, kGprsSettingsLength> record);
// `message`: the caller's WiFi message buffer (byte 0 = N).
bool sendWiFiSettings(Engine& engine, std::span<const std::uint8_t> message);
bool getWiFiSettings(Engine& engine, std::span<std::uint8_t> message);
bool calibrateAccel(Engine& engine);
bool resetAccel(Engine& engine);
bool requestStartSequence(Engine& engine, std::uint8_t a, std::uint32_t b, std::uint32_t c);
// Always true.
bool requestEndSequence(Engine& engine);
bool requestFormatStatus(Engine& engine, std::uint32_t& total, std::uint32_t& done);
std::uint8_t requestFormatSd(Engine& engine);
std::uint8_t requestFolderExist(Engine& engine, std::span<const std::uint8_t> data);

}  // namespace corax::devhub::services
