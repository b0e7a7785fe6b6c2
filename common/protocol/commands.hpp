// Command bytes of the logger protocol (command number x 4, except the three
// special first bytes 0x41, 0x49 and 0x62) and the sub bytes that select an
// operation where several share one command byte.
#pragma once

#include <cstdint>

namespace corax::protocol::cmd {

inline constexpr std::uint8_t kStartDiagnostics = 0x00;
inline constexpr std::uint8_t kReadFreezeFrame = 0x04;
inline constexpr std::uint8_t kClearDiagnosticInfo = 0x08;
inline constexpr std::uint8_t kReadDtcByStatus = 0x0C;
inline constexpr std::uint8_t kSleepEnable = 0x10;  // also SendEndSession
inline constexpr std::uint8_t kSdFreeSpace = 0x1C;  // sub 0x01; also RequestMode23
inline constexpr std::uint8_t kKeySession = 0x20;
inline constexpr std::uint8_t kStartRoutine = 0x28;
inline constexpr std::uint8_t kRoutineResults = 0x30;
inline constexpr std::uint8_t kDownloadAddress = 0x34;
inline constexpr std::uint8_t kUsage = 0x38;  // sub 0x01; also RequestUpLoad
inline constexpr std::uint8_t kPing = 0x40;   // also RequestTransferExit, GetADCCmmd (sub 0x04)
inline constexpr std::uint8_t kAccel = 0x41;  // sub 0x01 calibrate, 0x02 reset
inline constexpr std::uint8_t kDiagnosticCommand = 0x48;
inline constexpr std::uint8_t kDebug = 0x49;         // 0x01..0x05 debug trace and hardware report
inline constexpr std::uint8_t kEraseVehicle = 0x50;  // also SendRequestPids
inline constexpr std::uint8_t kAddNewPid = 0x54;
inline constexpr std::uint8_t kClearPids = 0x58;
inline constexpr std::uint8_t kGeneral = 0x5C;
inline constexpr std::uint8_t kReprogramStep = 0x62;
inline constexpr std::uint8_t kBusesAndDash = 0x68;  // sub 0x01 free buses, 0x02..0x06 dash
inline constexpr std::uint8_t kFormatStatus = 0x70;
inline constexpr std::uint8_t kFlowControlIdent = 0x74;
inline constexpr std::uint8_t kDataBlock = 0x78;
inline constexpr std::uint8_t kCardEraseStatus = 0x7C;
inline constexpr std::uint8_t kEraseVehicleDirect = 0x80;  // also RequestCalcChecksum
inline constexpr std::uint8_t kEndSequence = 0x84;
inline constexpr std::uint8_t kFrameRead = 0x88;
inline constexpr std::uint8_t kStartSequence = 0x90;
inline constexpr std::uint8_t kDownloadData = 0x94;
inline constexpr std::uint8_t kReprogram = 0x98;
inline constexpr std::uint8_t kSysInfo = 0x9C;  // also SendClearActiveVehicle, RequestFlash
inline constexpr std::uint8_t kRequestVehicleId = 0xA4;
inline constexpr std::uint8_t kSetVehicleId = 0xA8;
inline constexpr std::uint8_t kLogging = 0xAC;
inline constexpr std::uint8_t kCard = 0xB0;
inline constexpr std::uint8_t kRecords = 0xBC;
inline constexpr std::uint8_t kVehicleIdOrKLineInit = 0xC0;
inline constexpr std::uint8_t kKLineWrite = 0xC4;
inline constexpr std::uint8_t kKLineRead = 0xC8;
inline constexpr std::uint8_t kWriteDataByCommonId = 0xCC;
inline constexpr std::uint8_t kDynamicDefine = 0xD0;
inline constexpr std::uint8_t kPeriodicDataIdent = 0xD4;
inline constexpr std::uint8_t kDateTime = 0xD8;
inline constexpr std::uint8_t kFirmwareVersion = 0xDC;

// Sub bytes of the card command 0xB0.
namespace card {
inline constexpr std::uint8_t kFindNextFatEntry = 0x20;
inline constexpr std::uint8_t kVolumeInfo = 0x40;
inline constexpr std::uint8_t kNextEntryCluster = 0x50;
inline constexpr std::uint8_t kFolderExist = 0x60;
inline constexpr std::uint8_t kFormatSd = 0x70;
inline constexpr std::uint8_t kClearCoraxCfg = 0x80;
inline constexpr std::uint8_t kIsLogging = 0x85;
inline constexpr std::uint8_t kGprsLocation = 0x86;
inline constexpr std::uint8_t kReformatEnable = 0x87;
inline constexpr std::uint8_t kDownloadLogData = 0x90;
inline constexpr std::uint8_t kDeleteFile = 0x91;
inline constexpr std::uint8_t kStreamStart = 0x93;
inline constexpr std::uint8_t kStreamStop = 0x94;
inline constexpr std::uint8_t kGprsSettings = 0x96;
inline constexpr std::uint8_t kLiveDataPoll = 0x97;
inline constexpr std::uint8_t kStopLiveData = 0x98;
inline constexpr std::uint8_t kOvsInfo = 0x99;
inline constexpr std::uint8_t kActiveOvdStartCluster = 0x9A;
inline constexpr std::uint8_t kPlayOvd = 0x9B;
}  // namespace card

// Sub bytes of the records command 0xBC.
namespace records {
inline constexpr std::uint8_t kWriteManufacturing = 0x01;
inline constexpr std::uint8_t kReadManufacturing = 0x02;
inline constexpr std::uint8_t kWriteUser = 0x03;
inline constexpr std::uint8_t kReadUser = 0x04;
inline constexpr std::uint8_t kResetAppl = 0x05;
inline constexpr std::uint8_t kReadAppl = 0x06;
inline constexpr std::uint8_t kResetSys = 0x07;
inline constexpr std::uint8_t kReadSys = 0x08;
}  // namespace records

}  // namespace corax::protocol::cmd
