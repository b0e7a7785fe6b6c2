// The C functions of usbbridge: argument conversion only. No exception leaves
// the library; a failure becomes the function's documented failure value.
#include <array>
#include <fstream>
#include <string>

#include "bridge.hpp"
#include "firmware_version.hpp"
#include "usbbridge.h"
#include "cabi/guarded.hpp"

namespace {

using corax::usb::Bridge;

using corax::guarded;
using corax::guardedVoid;

}  // namespace

namespace corax::usb {

// Hands the back-end to the singleton Bridge through reset; the three functions below likewise
// forward straight to the singleton.
void setBackendForTesting(std::shared_ptr<UsbBackend> backend) { Bridge::instance().reset(std::move(backend)); }

void setTimingsForTesting(const Timings& timings) { Bridge::instance().setTimings(timings); }

void setProgramFolderForTesting(const std::string& folder) { Bridge::instance().setProgramFolder(folder); }

std::string lastLoadError() { return Bridge::instance().lastLoadError(); }

}  // namespace corax::usb

extern "C" {

CORAX_API int32_t GetPipes(void)
{
    // The first argument of guarded is the value returned on failure, here 0 pipes.
    return guarded<int32_t>(0, [] { return Bridge::instance().getPipes(); });
}

CORAX_API int32_t SetInterface(void)
{
    // -1 is the failure value for setting the interface.
    return guarded<int32_t>(-1, [] { return Bridge::instance().setInterface(); });
}

CORAX_API uint8_t FindConnectedLoggers(LoggerListEntry* list)
{
    return guarded<uint8_t>(0, [&] { return Bridge::instance().findConnectedLoggers(list); });
}

CORAX_API UsbLoggerHandle GetUSBDeviceHandle(uint8_t* mode)
{
    return guarded<UsbLoggerHandle>(0, [&] { return Bridge::instance().firstHandle(mode); });
}

CORAX_API void CloseUSBDeviceHandle(uint8_t mode, UsbLoggerHandle handle)
{
    guardedVoid([&] { Bridge::instance().closeHandle(mode, handle); });
}

// The first and last arguments are ignored; only length and data reach Bridge::write.
CORAX_API int32_t USBWrite(int32_t, int32_t length, const uint8_t* data, int32_t)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().write(length, data); });
}

// The trailing argument is ignored, and waitMs is passed through as the read's wait.
CORAX_API int32_t USBRead(int32_t waitMs, uint16_t length, uint8_t* out, int32_t)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().read(waitMs, length, out); });
}

// Touches neither the device nor the buffer: a nonzero length comes back as the count read, and a
// zero length gives -1.
CORAX_API int32_t USBRead1(int32_t, int32_t, uint16_t length, uint8_t*) { return length != 0 ? length : -1; }

CORAX_API int32_t USBPing(int32_t, int32_t length, uint8_t* out)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().ping(length, out); });
}

CORAX_API uint8_t USBAbortPipe(uint8_t pipe)
{
    return guarded<uint8_t>(0, [&] { return Bridge::instance().abortPipe(pipe); });
}

CORAX_API uint8_t USBCleaRxBuffer(void)
{
    return guarded<uint8_t>(0, [] { return Bridge::instance().clearRxBuffer(); });
}

CORAX_API int32_t GetUSBSpeed(uint8_t* speed)
{
    // Not guarded: writes the speed code only through a non-null pointer, and returns 1 in every
    // case.
    if (speed)
        *speed = static_cast<uint8_t>(Bridge::instance().speedCode());
    return 1;
}

CORAX_API int32_t GetCoraxHW(void)
{
    // 255 is the failure value for the hardware type.
    return guarded<int32_t>(255, [] { return Bridge::instance().hardwareType(); });
}

CORAX_API int32_t GetCoraxSerialNumber(uint8_t* out)
{
    return guarded<int32_t>(0, [&] { return Bridge::instance().serialNumber(out); });
}

CORAX_API const char* GetCoraxFirmwareVersion(const char* firmwareFilePath)
{
    // One buffer per calling thread, overwritten by that thread's next call.
    thread_local std::array<char, corax::usb::kVersionTextLength + 1> text{};
    // Cleared on every call, so a missing, unreadable or short file yields an empty string rather
    // than the previous version.
    text.fill('\0');
    guardedVoid([&] {
        // A null path returns the empty text.
        if (!firmwareFilePath)
            return;
        std::ifstream file(firmwareFilePath, std::ios::binary);
        if (!file)
            return;
        const std::string version = corax::usb::readFirmwareVersion(file);
        // At most 20 characters go into the 21-byte buffer, so its last byte always stays NUL.
        version.copy(text.data(), corax::usb::kVersionTextLength);
    });
    return text.data();
}

CORAX_API uint8_t GetCallBack(uint32_t p1, uint32_t p2, uint32_t byteCount, StreamCallback callback)
{
    return guarded<uint8_t>(0, [&] { return Bridge::instance().startStream(p1, p2, byteCount, callback); });
}

CORAX_API uint8_t StopReadOVD(void)
{
    return guarded<uint8_t>(0, [] { return Bridge::instance().stopStream(); });
}

CORAX_API uint32_t USB_Start_Live_Data(LiveDataCallback callback)
{
    return guarded<uint32_t>(0, [&] { return Bridge::instance().startLiveData(callback); });
}

CORAX_API int32_t USB_Stop_Live_Data(void)
{
    return guarded<int32_t>(0, [] { return Bridge::instance().stopLiveData(); });
}

CORAX_API int32_t Reset8051(int32_t action)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().reset8051(action); });
}

CORAX_API int32_t LoadFirmware(const char* hexPath)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().loadFirmware(hexPath); });
}

CORAX_API int32_t LoadFile(uint8_t fx2, const char* hexPath)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().loadFile(fx2, hexPath); });
}

CORAX_API void LoadCommunicationFrimware(void)
{
    guardedVoid([] { Bridge::instance().loadCommunicationFirmware(); });
}

CORAX_API void LoadJ2534Firmware(void)
{
    guardedVoid([] { Bridge::instance().loadJ2534Firmware(); });
}

CORAX_API int32_t J2534_USBRead(UsbLoggerHandle handle, int32_t waitMs, uint16_t length, uint8_t* out)
{
    // Both J2534 read functions call j2534Read the same way; their failure value is 0, not -1 as
    // for USBRead.
    return guarded<int32_t>(0, [&] { return Bridge::instance().j2534Read(handle, waitMs, length, out); });
}

CORAX_API int32_t J2534_USBReadFR(UsbLoggerHandle handle, int32_t waitMs, uint16_t length, uint8_t* out)
{
    return guarded<int32_t>(0, [&] { return Bridge::instance().j2534Read(handle, waitMs, length, out); });
}

CORAX_API int32_t J2534_USBWrite(UsbLoggerHandle handle, uint16_t, uint16_t length, const uint8_t* data)
{
    // The second argument is ignored.
    return guarded<int32_t>(-1, [&] { return Bridge::instance().j2534Write(handle, length, data); });
}

CORAX_API int32_t SendCalibrationCmmd(uint8_t first, uint8_t second, uint8_t n, uint8_t* parameters)
{
    // 0 is the failure value for a calibration command.
    return guarded<int32_t>(0, [&] { return Bridge::instance().sendCalibrationCommand(first, second, n, parameters); });
}

CORAX_API uint8_t* GetCalibrationVersion(uint8_t* out)
{
    // Not guarded: a null out is returned as null without calling the bridge.
    if (out)
        *out = Bridge::instance().calibrationVersion();
    return out;
}

CORAX_API int32_t UploadCalibrationHex(const char* hexPath)
{
    return guarded<int32_t>(-1, [&] { return Bridge::instance().uploadCalibrationHex(hexPath); });
}

CORAX_API ReprogrammingStatusProc SendEEPROMStatusCallBack(ReprogrammingStatusProc status)
{
    // The three setters are not guarded, and each returns the procedure it was given.
    return Bridge::instance().setStatusProc(status);
}

CORAX_API ReprogrammingProgressProc SendReprogrammingProgress(ReprogrammingProgressProc progress)
{
    return Bridge::instance().setProgressProc(progress);
}

CORAX_API ReprogrammingQuestionProc SendReprogrammingQuestion(ReprogrammingQuestionProc question)
{
    return Bridge::instance().setQuestionProc(question);
}

CORAX_API int32_t LoadEEPROM(const char* firmwareFile, const char* logFile, uint8_t, uint8_t modelCode)
{
    // The third argument is ignored; 0 means a failure or a job that is already running.
    return guarded<int32_t>(0, [&] { return Bridge::instance().loadEeprom(firmwareFile, logFile, modelCode); });
}

CORAX_API void StopReprogramming(void)
{
    // Sets the abort and stop flags and returns without waiting for the job thread.
    guardedVoid([] { Bridge::instance().stopReprogramming(); });
}

}  // extern "C"
