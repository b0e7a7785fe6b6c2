// The library's one device and everything done with it. The export file
// only converts arguments and calls these members.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cabi/callback_gate.hpp"
#include "fx2_download.hpp"
#include "reprogram_job.hpp"
#include "tick_timer.hpp"
#include "usb_backend.hpp"
#include "usbbridge.h"

namespace corax::usb {

using corax::CallbackGate;

inline constexpr std::size_t kReadBufferSize = 16384;
inline constexpr std::chrono::milliseconds kWriteWait{2000};

class Bridge {
public:
    static Bridge& instance();

    Bridge();
    ~Bridge();

    void reset(std::shared_ptr<UsbBackend> backend);  // back to the state at load
    void setTimings(const Timings& timings);
    void setProgramFolder(const std::string& folder);
    std::string lastLoadError() const;

    // Discovery, pipes, messages.
    int32_t getPipes();
    int32_t setInterface();
    uint8_t findConnectedLoggers(LoggerListEntry* list);
    UsbLoggerHandle firstHandle(uint8_t* mode);
    void closeHandle(uint8_t mode, UsbLoggerHandle handle);
    int32_t write(int32_t length, const uint8_t* data);
    int32_t read(int32_t waitMs, uint16_t length, uint8_t* out);
    int32_t ping(int32_t length, uint8_t* out);
    uint8_t abortPipe(uint8_t pipe);
    uint8_t clearRxBuffer();
    int32_t speedCode() const { return speedCode_.load(); }

    // Queries.
    int32_t hardwareType();
    int32_t serialNumber(uint8_t* out);

    // Live data and the data stream.
    uint8_t startStream(uint32_t p1, uint32_t p2, uint32_t byteCount, StreamCallback callback);
    uint8_t stopStream();
    uint32_t startLiveData(LiveDataCallback callback);
    int32_t stopLiveData();

    // Controller firmware.
    int32_t reset8051(int32_t action);
    int32_t loadFirmware(const char* hexPath);
    int32_t loadFile(uint8_t fx2, const char* hexPath);
    void loadCommunicationFirmware();
    void loadJ2534Firmware();
    int32_t uploadCalibrationHex(const char* hexPath);
    // For the reprogramming job: the unlock program for a model ("HEX/unlock1.hex"
    // for model 1, else "HEX/unlock2.hex"), which also fixes the hardware type
    // the job expects (0x71, 0x70, or the model code itself from 128 on);
    // -1 when the file cannot be used, else 1. And the controller's boot loader
    // ("HEX/bootloader.hex"); 1 when it went in, -1 otherwise.
    int32_t loadUnlockProgram(uint8_t modelCode);
    int32_t switchToBootLoader();
    uint8_t expectedHardwareType() const { return expectedHardwareType_.load(); }

    // J2534 and calibration.
    int32_t j2534Read(UsbLoggerHandle handle, int32_t waitMs, uint16_t length, uint8_t* out);
    int32_t j2534Write(UsbLoggerHandle handle, uint16_t length, const uint8_t* data);
    int32_t sendCalibrationCommand(uint8_t first, uint8_t second, uint8_t n, uint8_t* parameters);
    uint8_t calibrationVersion() const { return calibrationVersion_.load(); }

    // The reprogramming job (bridge_reprogram.cpp): one at a time, on a
    // thread of its own.
    int32_t loadEeprom(const char* firmwareFile, const char* logFile, uint8_t modelCode);
    void stopReprogramming();
    ReprogrammingStatusProc setStatusProc(ReprogrammingStatusProc proc);
    ReprogrammingProgressProc setProgressProc(ReprogrammingProgressProc proc);
    ReprogrammingQuestionProc setQuestionProc(ReprogrammingQuestionProc proc);
    void setJobTimings(const reprogram::JobTimings& timings);
    // Waits until the job thread (if any) has ended; for tests and unloading.
    void joinJob();
    bool jobRunning() const;

    // Kept for the reprogramming job: bytes 3 and 4 of the last hardware-type answer.
    uint8_t secondaryKind() const { return secondaryKind_.load(); }
    uint8_t settingsState() const { return settingsState_.load(); }

private:
    // The device-reply fuzz target runs live and stream ticks on its own
    // thread, without the timer.
    friend struct TickAccess;

    enum class LoadOutcome { FileError, LoaderFailed, ResetFailed, Loaded };

    UsbBackend& backend();
    DeviceMatch match();
    std::filesystem::path programFolder() const;
    std::filesystem::path builtIn(const char* name) const;
    std::shared_ptr<UsbDevice> device() const;
    void setDevice(std::shared_ptr<UsbDevice> device);
    std::shared_ptr<UsbDevice> handleDevice(UsbLoggerHandle handle);

    // Callers hold io_.
    bool open(bool loadFirmwareIfBare);
    bool checkSpeed(UsbDevice& device);
    int32_t pipesLocked();
    int32_t writeLocked(UsbDevice* device, std::span<const uint8_t> data, bool ownDevice);
    // One transfer of the read size into the read buffer from `offset` on.
    // `size` 0: the read size.
    std::size_t readLocked(UsbDevice* device, std::chrono::milliseconds wait, bool ownDevice, std::size_t offset = 0,
                           std::size_t size = 0);
    // One reply of up to `limit` bytes into the read buffer (see bridge.cpp).
    std::size_t readReply(UsbDevice* device, std::chrono::milliseconds wait, std::size_t limit, bool ownDevice);
    void setReadSize(std::size_t size);  // also drops a held status reply
    void deviceGone(bool ownDevice);
    LoadOutcome loadHexFile(const std::filesystem::path& path, LoaderKind loader);
    void loadAndRelease(const std::filesystem::path& path);

    std::optional<std::chrono::milliseconds> liveTick();
    bool haltLiveData();  // stops live data without touching the device; false when stopped already
    std::optional<std::chrono::milliseconds> streamTick();
    bool deliverStream(std::size_t count);  // false when the stream was stopped meanwhile
    void finishStream();

    class JobLinkImpl;
    void runJobThread(std::thread previous, std::string firmwareFile, std::string logFile, uint8_t modelCode);
    void reportStatus(int32_t status);

    // Guards the device for a whole exchange; recursive so that a library
    // function may use another one (SetInterface calls GetPipes).
    std::recursive_mutex io_;
    // Guards the pointers below, so USBAbortPipe can reach the device while
    // another thread is blocked in a transfer under io_.
    mutable std::mutex state_;
    std::shared_ptr<UsbBackend> backend_;
    std::shared_ptr<UsbDevice> device_;
    std::map<UsbLoggerHandle, std::shared_ptr<UsbDevice>> handles_;
    std::vector<UsbLoggerHandle> lastSearch_;
    UsbLoggerHandle nextHandle_ = 1;
    Timings timings_;
    std::string programFolder_;
    std::string lastLoadError_;

    std::atomic<bool> abort_{false};
    std::atomic<int32_t> speedCode_{1};
    bool speedChecked_ = false;
    std::size_t readSize_ = 64;
    // A status reply that came right behind a reply filling whole packets:
    // the answer of the next read of the library's device.
    std::optional<std::array<uint8_t, 4>> heldStatus_;
    std::array<uint8_t, kReadBufferSize> readBuffer_{};
    std::atomic<uint8_t> calibrationVersion_{255};
    std::atomic<uint8_t> secondaryKind_{0};
    std::atomic<uint8_t> settingsState_{0};
    std::atomic<uint8_t> expectedHardwareType_{0};

    // Live data. The callback runs behind its gate (see bridge.cpp).
    CallbackGate<LiveDataCallback> liveGate_;
    std::atomic<bool> liveOn_{false};
    std::array<uint8_t, 512> liveBuffer_{};

    // Data stream.
    CallbackGate<StreamCallback> streamGate_;
    std::atomic<bool> streamOn_{false};
    std::atomic<bool> goOn_{false};
    std::atomic<int64_t> streamReceived_{0};
    std::atomic<int64_t> streamByteCount_{0};
    std::array<uint8_t, kReadBufferSize> streamBuffer_{};

    // Reprogramming job. jobMutex_ guards jobThread_, jobRunning_ and
    // jobTimings_; stopMutex_ with stopChanged_ lets a stop end the job's
    // pauses at once.
    mutable std::mutex jobMutex_;
    std::thread jobThread_;
    bool jobRunning_ = false;
    reprogram::JobTimings jobTimings_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopRequested_ = false;
    std::atomic<ReprogrammingStatusProc> statusProc_{nullptr};
    std::atomic<ReprogrammingProgressProc> progressProc_{nullptr};
    std::atomic<ReprogrammingQuestionProc> questionProc_{nullptr};

    TickTimer timer_;  // last member: its thread stops before the rest goes
};

}  // namespace corax::usb
