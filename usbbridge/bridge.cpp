#include "bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "intel_hex.hpp"
#include "paths/program_paths.hpp"
#include "protocol/envelope.hpp"
#include "protocol/netframe.hpp"
#include "usb_ids.hpp"

#ifndef CORAX_DATADIR
#define CORAX_DATADIR "/usr/local/share/corax"
#endif

namespace corax::usb {
namespace {

using std::chrono::milliseconds;

constexpr std::array<uint8_t, 4> kHardwareTypeRequest{0x04, 0x94, 0x98, 0xCC};
constexpr std::array<uint8_t, 4> kSerialNumberRequest{0x04, 0xBC, 0x02, 0xC2};
constexpr std::size_t kLiveReadSize = 504;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kLargeRead = 8192;
constexpr std::size_t kMaxAnswer = 254;  // longer "answers" are not logger messages
constexpr std::size_t kStatusSize = 4;
constexpr std::size_t kFullSpeedPacket = 64;
constexpr std::size_t kHighSpeedPacket = 512;
constexpr uint8_t kHardwareTypeOffset = 112;
constexpr int kStreamReadsPerTick = 10;
constexpr int kMaxDrainReads = 4096;  // a logger that never stops sending must not hang us
constexpr std::size_t kMaxHexFileSize = 8 * 1024 * 1024;
constexpr uint8_t kMaxCalibrationParameters = 251;  // n + 4 must fit the length byte

constexpr milliseconds kHardwareTypeWait{4000};
constexpr milliseconds kSerialNumberWait{1000};
constexpr milliseconds kCalibrationWait{2000};
constexpr milliseconds kLiveFirst{20};
constexpr milliseconds kLivePeriod{10};
constexpr milliseconds kLiveReadWait{500};
constexpr milliseconds kStreamFirst{50};
constexpr milliseconds kStreamPeriod{10};
constexpr milliseconds kStreamReadWait{200};
constexpr milliseconds kDrainReadWait{100};
// The packets of one reply follow each other at once; this bounds the wait
// for a further part of a reply that filled its packets exactly.
constexpr milliseconds kPartWait{500};
constexpr milliseconds kNoTimeout{0};

constexpr char kCommunicationHex[] = "HEX/Communication.hex";
constexpr char kUnlockModel1Hex[] = "HEX/unlock1.hex";
constexpr char kUnlockHex[] = "HEX/unlock2.hex";
constexpr char kBootLoaderHex[] = "HEX/bootloader.hex";
constexpr uint8_t kFirstArmModel = 0x80;
constexpr char kLoggerName[] = "567";

std::filesystem::path executableFolder()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::current_path(error);
    return exe.parent_path();
}

// The process's working directory when the library was loaded (set while
// the library's globals are initialised): relative names that a host gives
// LoadFirmware and UploadCalibrationHex are taken from there, as the
// controller-loading interface has always done. The process's directory is
// never changed for it.
std::filesystem::path currentDirectory()
{
    std::error_code error;
    return std::filesystem::current_path(error);
}
const std::filesystem::path kLoadDirectory = currentDirectory();

std::filesystem::path fromLoadDirectory(const char* path)
{
    const std::filesystem::path given(path);
    return given.is_absolute() || kLoadDirectory.empty() ? given : kLoadDirectory / given;
}

milliseconds waitOf(int32_t waitMs) { return milliseconds(std::max<int32_t>(waitMs, 1)); }

}  // namespace

Bridge& Bridge::instance()
{
    static Bridge bridge;
    return bridge;
}

Bridge::Bridge() = default;

Bridge::~Bridge()
{
    stopReprogramming();
    joinJob();
    timer_.stop(TickTimer::Job::Live);
    timer_.stop(TickTimer::Job::Stream);
}

void Bridge::reset(std::shared_ptr<UsbBackend> backend)
{
    if (jobRunning())
        stopReprogramming();
    joinJob();
    stopStream();
    haltLiveData();
    std::lock_guard io(io_);
    {
        std::lock_guard lock(state_);
        backend_ = std::move(backend);
        device_.reset();
        handles_.clear();
        lastSearch_.clear();
        lastLoadError_.clear();
    }
    abort_ = false;
    speedCode_ = 1;
    speedChecked_ = false;
    setReadSize(64);
    calibrationVersion_ = 255;
    secondaryKind_ = 0;
    settingsState_ = 0;
    expectedHardwareType_ = 0;
}

void Bridge::setTimings(const Timings& timings)
{
    std::lock_guard lock(state_);
    timings_ = timings;
}

void Bridge::setProgramFolder(const std::string& folder)
{
    std::lock_guard lock(state_);
    programFolder_ = folder;
}

std::string Bridge::lastLoadError() const
{
    std::lock_guard lock(state_);
    return lastLoadError_;
}

UsbBackend& Bridge::backend()
{
    std::lock_guard lock(state_);
    if (!backend_)
        backend_ = makeLibusbBackend();
    return *backend_;
}

DeviceMatch Bridge::match()
{
    DeviceMatch result;
    result.ids = loadIdList(programFolder());
    return result;
}

std::filesystem::path Bridge::programFolder() const
{
    std::lock_guard lock(state_);
    return programFolder_.empty() ? executableFolder() : std::filesystem::path(programFolder_);
}

// The library's own programs ("HEX/Communication.hex", the unlock and boot
// loader programs) ship with the program that uses the library: beside it in
// a portable install, in the prefix's share/corax when installed (the one
// rule of common/paths), whatever the current directory is. Names a host
// passes in are not: see fromLoadDirectory and LoadFile.
std::filesystem::path Bridge::builtIn(const char* name) const
{
    {
        std::lock_guard lock(state_);
        if (!programFolder_.empty())
            return std::filesystem::path(programFolder_) / name;
    }
    return paths::programPaths().dataDir / name;
}

std::shared_ptr<UsbDevice> Bridge::device() const
{
    std::lock_guard lock(state_);
    return device_;
}

void Bridge::setDevice(std::shared_ptr<UsbDevice> device)
{
    heldStatus_.reset();  // callers hold io_
    std::lock_guard lock(state_);
    device_ = std::move(device);
}

std::shared_ptr<UsbDevice> Bridge::handleDevice(UsbLoggerHandle handle)
{
    std::lock_guard lock(state_);
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second;
}

// ---- Opening ---------------------------------------------------------------

bool Bridge::checkSpeed(UsbDevice& device)
{
    const Speed speed = device.speed();
    if (speed != Speed::Full && speed != Speed::High)
        return false;
    speedCode_ = static_cast<int32_t>(speed);
    readSize_ = speed == Speed::High ? 512 : 64;
    speedChecked_ = true;
    return true;
}

bool Bridge::open(bool loadFirmwareIfBare)
{
    std::shared_ptr<UsbDevice> opened = backend().openFirst(match());
    if (!opened || !checkSpeed(*opened))
        return false;
    setDevice(opened);
    // Found by its id without the logger's bulk endpoints: the controller
    // runs no program of ours yet (a bare FX2 shows no endpoints at all).
    if (loadFirmwareIfBare && !opened->loggerEndpoints())
        loadAndRelease(builtIn(kCommunicationHex));
    abort_ = false;
    return device() != nullptr;
}

int32_t Bridge::pipesLocked()
{
    if (!device() && !open(true))
        return 0;
    const auto current = device();
    const int count = current->endpointCount();
    if (count < 0 || (!speedChecked_ && !checkSpeed(*current))) {
        setDevice(nullptr);
        speedChecked_ = false;
        return 0;
    }
    return count == 0 ? 255 : count;
}

int32_t Bridge::getPipes()
{
    std::lock_guard io(io_);
    return pipesLocked();
}

int32_t Bridge::setInterface()
{
    std::lock_guard io(io_);
    if (pipesLocked() == 2)
        return 0;
    setDevice(nullptr);
    return -1;
}

uint8_t Bridge::findConnectedLoggers(LoggerListEntry* list)
{
    std::lock_guard io(io_);
    {
        std::lock_guard lock(state_);
        for (const auto handle : lastSearch_)
            handles_.erase(handle);
        lastSearch_.clear();
    }
    auto devices = backend().openAll(match());
    uint8_t count = 0;
    for (auto& opened : devices) {
        if (count == USBBRIDGE_MAX_LOGGERS || list == nullptr)
            break;
        std::lock_guard lock(state_);
        const UsbLoggerHandle handle = nextHandle_++;
        if (nextHandle_ == 0)
            nextHandle_ = 1;
        handles_[handle] = std::move(opened);
        lastSearch_.push_back(handle);
        LoggerListEntry& entry = list[count++];
        entry.handle = handle;
        std::memset(entry.name, 0, sizeof entry.name);
        std::memcpy(entry.name, kLoggerName, sizeof kLoggerName);
    }
    return count;
}

UsbLoggerHandle Bridge::firstHandle(uint8_t* mode)
{
    if (mode)
        *mode = USBBRIDGE_MODE_DEVICE;
    std::lock_guard lock(state_);
    return lastSearch_.empty() ? 0 : lastSearch_.front();
}

void Bridge::closeHandle(uint8_t mode, UsbLoggerHandle handle)
{
    if (mode != USBBRIDGE_MODE_DEVICE && mode != USBBRIDGE_MODE_INTERFACE)
        return;
    std::lock_guard io(io_);
    std::lock_guard lock(state_);
    handles_.erase(handle);
    std::erase(lastSearch_, handle);
}

// ---- Transfers -------------------------------------------------------------

void Bridge::deviceGone(bool ownDevice)
{
    abort_ = true;
    if (ownDevice)
        setDevice(nullptr);
}

int32_t Bridge::writeLocked(UsbDevice* device, std::span<const uint8_t> data, bool ownDevice)
{
    if (!device)
        return -1;
    const auto result = device->bulkWrite(kEndpointOut, data, kWriteWait);
    if (result.status == TransferStatus::NoDevice) {
        deviceGone(ownDevice);
        return -1;
    }
    // Completed, timed out (the write may still reach the logger) or refused
    // by the pipe: a lost write shows as a missing answer.
    return 1;
}

std::size_t Bridge::readLocked(UsbDevice* device, milliseconds wait, bool ownDevice, std::size_t offset,
                               std::size_t size)
{
    if (abort_ || !device || offset >= readBuffer_.size())
        return 0;
    size = std::min(size == 0 ? readSize_ : size, readBuffer_.size() - offset);
    const auto result = device->bulkRead(kEndpointIn, std::span(readBuffer_).subspan(offset, size), wait);
    const std::size_t moved = std::min(result.transferred, size);
    switch (result.status) {
    case TransferStatus::Completed:
    case TransferStatus::Aborted: return moved;
    case TransferStatus::TimedOut: device->abortPipe(kEndpointIn); return moved;
    case TransferStatus::NoDevice: deviceGone(ownDevice); return 0;
    case TransferStatus::Stall:
    case TransferStatus::Error: break;
    }
    return 0;
}

// A transfer of the read size (one packet: 64 bytes at full speed, 512 at
// high speed) ends with the packet, so a longer reply takes more: while the
// transfers come back full and fewer than `limit` bytes are in. With the read
// size at one packet, the rest of the reply is asked for in one transfer of
// the packets still wanted (a 4096-byte block: two transfers, not eight),
// which ends with a short packet as the separate ones would. A reply that
// fills its packets exactly has no short packet to end it: a status reply
// coming right behind it belongs to no reply of ours and is kept as the
// answer of the next read.
std::size_t Bridge::readReply(UsbDevice* device, milliseconds wait, std::size_t limit, bool ownDevice)
{
    if (ownDevice && heldStatus_) {
        std::copy(heldStatus_->begin(), heldStatus_->end(), readBuffer_.begin());
        heldStatus_.reset();
        return kStatusSize;
    }
    limit = std::min(limit, readBuffer_.size());
    const std::size_t transfer = std::min(readSize_, readBuffer_.size());
    std::size_t total = readLocked(device, wait, ownDevice);
    bool full = total == transfer;
    const bool onePacket = transfer == kFullSpeedPacket || transfer == kHighSpeedPacket;
    while (full && total < limit && !abort_) {
        const std::size_t packets = onePacket ? (limit - total + transfer - 1) / transfer : 1;
        const std::size_t asked = std::min(packets * transfer, readBuffer_.size() - total);
        const std::size_t got = readLocked(device, std::min(wait, kPartWait), ownDevice, total, asked);
        // Only the last packet of a transfer can be short: a status reply
        // behind whole packets is that last packet.
        const std::size_t whole = got - got % transfer;
        const auto tail = std::span(readBuffer_).subspan(total + whole, got - whole);
        if (ownDevice && protocol::classifyBlock(tail) == protocol::BlockKind::Status) {
            heldStatus_.emplace();
            std::copy(tail.begin(), tail.end(), heldStatus_->begin());
            total += whole;
            break;
        }
        total += got;
        full = got == asked;
    }
    return total;
}

void Bridge::setReadSize(std::size_t size)
{
    readSize_ = size;
    heldStatus_.reset();
}

int32_t Bridge::write(int32_t length, const uint8_t* data)
{
    if (length < 0 || (length > 0 && data == nullptr))
        return -1;
    std::lock_guard io(io_);
    const auto current = device();
    return writeLocked(current.get(), {data, static_cast<std::size_t>(length)}, true);
}

int32_t Bridge::read(int32_t waitMs, uint16_t length, uint8_t* out)
{
    if (out == nullptr)
        return -1;
    std::lock_guard io(io_);
    const auto current = device();
    const std::size_t got = readReply(current.get(), waitOf(waitMs), length, true);
    const std::size_t placed = std::min<std::size_t>(got, length);
    if (placed == 0)
        return -1;
    std::memcpy(out, readBuffer_.data(), placed);
    return static_cast<int32_t>(placed);
}

int32_t Bridge::ping(int32_t length, uint8_t* out)
{
    if (out == nullptr || length <= 0)
        return -1;
    std::lock_guard io(io_);
    const auto current = device();
    if (abort_ || !current)
        return -1;
    Watchdog watchdog(timings_.watchdog, [current] {
        current->abortPipe(kEndpointIn);
        current->abortPipe(kEndpointOut);
    });
    const auto result = current->bulkRead(kEndpointIn, std::span(readBuffer_).first(kBlock), kNoTimeout);
    watchdog.cancel();
    if (result.status == TransferStatus::NoDevice) {
        deviceGone(true);
        return -1;
    }
    const std::size_t placed = std::min<std::size_t>({result.transferred, kBlock, static_cast<std::size_t>(length)});
    if (placed == 0)
        return -1;
    std::memcpy(out, readBuffer_.data(), placed);
    return static_cast<int32_t>(placed);
}

uint8_t Bridge::abortPipe(uint8_t pipe)
{
    auto current = device();
    if (!current) {
        std::lock_guard io(io_);
        if (!device())
            open(true);
        current = device();
        if (!current)
            return 0;
    }
    return current->abortPipe(pipe == 1 ? kEndpointIn : kEndpointOut) ? 1 : 0;
}

uint8_t Bridge::clearRxBuffer()
{
    std::lock_guard io(io_);
    const auto current = device();
    if (!current)
        return 0;
    Watchdog watchdog(timings_.watchdog, [current] {
        current->abortPipe(kEndpointIn);
        current->abortPipe(kEndpointOut);
    });
    const std::size_t got = readLocked(current.get(), kNoTimeout, true);
    watchdog.cancel();
    return got > 0 ? 1 : 0;
}

// ---- Queries ---------------------------------------------------------------

int32_t Bridge::hardwareType()
{
    std::lock_guard io(io_);
    const auto current = device();
    writeLocked(current.get(), kHardwareTypeRequest, true);
    const std::size_t got = readReply(current.get(), kHardwareTypeWait, kMaxAnswer + 1, true);
    // Byte 2 is the type; a shorter block is no answer.
    if (got < 3 || got > kMaxAnswer)
        return 255;
    if (got > 3)
        secondaryKind_ = readBuffer_[3];
    if (got > 4)
        settingsState_ = readBuffer_[4];
    return static_cast<uint8_t>(readBuffer_[2] + kHardwareTypeOffset);
}

int32_t Bridge::serialNumber(uint8_t* out)
{
    if (out == nullptr)
        return 0;
    std::lock_guard io(io_);
    const auto current = device();
    writeLocked(current.get(), kSerialNumberRequest, true);
    const std::size_t got = readReply(current.get(), kSerialNumberWait, kMaxAnswer + 1, true);
    if (got < 1 || got > kMaxAnswer)
        return 0;
    std::memcpy(out, readBuffer_.data(), got);
    return 1;
}

// ---- Live data -------------------------------------------------------------
//
// The callbacks run behind gates (cabi/callback_gate.hpp): once a stop has
// returned no callback runs or starts, and a callback may stop its own
// timer. liveOn_/streamOn_ mirror the gates for checks made with io_ held,
// since a gate is never taken under io_ (lock order: stream gate, live
// gate, io_; the host side never holds both gates).

uint32_t Bridge::startLiveData(LiveDataCallback callback)
{
    // The shared timer slot goes to live data: a running stream ends first as
    // it ends by itself, or the logger would go on streaming into live reads.
    finishStream();
    liveOn_ = true;
    liveGate_.open(callback);
    {
        std::lock_guard io(io_);
        heldStatus_.reset();
        const auto current = device();
        writeLocked(current.get(), protocol::kLiveDataRequest, true);
    }
    return timer_.start(TickTimer::Job::Live, kLiveFirst, [this] { return liveTick(); });
}

std::optional<milliseconds> Bridge::liveTick()
{
    if (!liveOn_ || abort_)
        return std::nullopt;
    std::size_t got = 0;
    {
        std::lock_guard io(io_);
        if (!liveOn_)
            return std::nullopt;  // stopped while this tick waited for the device
        liveBuffer_.fill(0);
        readSize_ = kLiveReadSize;
        const auto current = device();
        got = readLocked(current.get(), kLiveReadWait, true);
        if (got == kLiveReadSize)
            std::memcpy(liveBuffer_.data(), readBuffer_.data(), got);
        readSize_ = kBlock;
    }
    if (got == kLiveReadSize)
        liveGate_.withCallback(
            [&](LiveDataCallback callback) { callback(static_cast<int32_t>(got), liveBuffer_.data()); });
    if (!liveGate_.isOpen())
        return std::nullopt;
    return kLivePeriod;
}

bool Bridge::haltLiveData()
{
    liveOn_ = false;
    const bool wasOpen = liveGate_.close();  // waits for a callback in progress
    const bool stopped = timer_.stop(TickTimer::Job::Live);
    return wasOpen && stopped;
}

int32_t Bridge::stopLiveData()
{
    if (!liveOn_.exchange(false) && !liveGate_.isOpen())
        return 1;
    const bool stopped = haltLiveData();
    std::lock_guard io(io_);
    readSize_ = kBlock;
    return stopped ? 1 : 0;
}

// ---- Data stream -----------------------------------------------------------

uint8_t Bridge::startStream(uint32_t p1, uint32_t p2, uint32_t byteCount, StreamCallback callback)
{
    if (!callback) {
        streamOn_ = false;
        streamGate_.close();  // the host may free its state next
        timer_.stop(TickTimer::Job::Stream);
        return 0;
    }
    finishStream();  // a stream already running ends as it ends by itself
    haltLiveData();  // the shared timer slot now belongs to the stream
    {
        std::lock_guard io(io_);
        const auto request = protocol::streamRequest(p1, p2, byteCount);
        const auto current = device();
        writeLocked(current.get(), request, true);
        streamReceived_ = 0;
        streamByteCount_ = byteCount;
        setReadSize(kReadBufferSize);
        goOn_ = true;
    }
    streamOn_ = true;
    streamGate_.open(callback);
    timer_.start(TickTimer::Job::Stream, kStreamFirst, [this] { return streamTick(); });
    return 1;
}

bool Bridge::deliverStream(std::size_t count)
{
    return streamGate_.withCallback(
        [&](StreamCallback callback) { goOn_ = callback(static_cast<int32_t>(count), streamBuffer_.data()) != 0; });
}

std::optional<milliseconds> Bridge::streamTick()
{
    if (!streamOn_)
        return std::nullopt;
    for (int i = 0; i < kStreamReadsPerTick && streamOn_; ++i) {
        std::size_t got = 0;
        std::size_t size = 0;
        {
            std::lock_guard io(io_);
            if (!streamOn_)
                return std::nullopt;  // stopped while this tick waited for the device
            readSize_ = streamByteCount_ - streamReceived_ < static_cast<int64_t>(kLargeRead) ? kBlock : kLargeRead;
            size = readSize_;
            const auto current = device();
            got = readLocked(current.get(), kStreamReadWait, true);
            const std::size_t whole = got / kBlock * kBlock;  // a remainder is dropped
            std::memcpy(streamBuffer_.data(), readBuffer_.data(), std::min(whole, size));
        }
        if (got == 0 || got > size) {
            if (goOn_ && !deliverStream(0))
                return std::nullopt;
            break;
        }
        streamReceived_ += static_cast<int64_t>(got);
        if (!goOn_)
            break;
        if (!deliverStream(got / kBlock * kBlock))
            return std::nullopt;
        if (!goOn_)
            break;
    }
    if (!streamOn_)
        return std::nullopt;
    if (abort_ && !deliverStream(0))
        return std::nullopt;
    if (goOn_)
        return kStreamPeriod;
    finishStream();
    return std::nullopt;
}

// The end of a stream that was not stopped with StopReadOVD: one more call
// with 0, the stop message, and the IN pipe drained of what the logger had
// sent meanwhile. It runs inside the gate, so whoever comes second finds the
// gate closed, and only after the drain is over.
void Bridge::finishStream()
{
    streamGate_.withCallback([&](StreamCallback callback) {
        streamOn_ = false;
        streamGate_.close();
        timer_.stop(TickTimer::Job::Stream);
        callback(0, streamBuffer_.data());
        std::lock_guard io(io_);
        const auto current = device();
        writeLocked(current.get(), protocol::kStreamStopRequest, true);
        setReadSize(kBlock);
        for (int i = 0; i < kMaxDrainReads; ++i)
            if (readLocked(device().get(), kDrainReadWait, true) == 0)
                break;
    });
}

uint8_t Bridge::stopStream()
{
    streamOn_ = false;
    streamGate_.close();  // waits for a callback in progress
    return timer_.stop(TickTimer::Job::Stream) ? 1 : 0;
}

// ---- Controller firmware -----------------------------------------------------

Bridge::LoadOutcome Bridge::loadHexFile(const std::filesystem::path& path, LoaderKind loader)
{
    auto failLoad = [&](const std::string& reason) {
        const std::string text = path.string() + ": " + reason;
        std::fprintf(stderr, "usbbridge: %s\n", text.c_str());
        std::lock_guard lock(state_);
        lastLoadError_ = text;
        return LoadOutcome::FileError;
    };
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return failLoad("cannot be opened");
    std::string text;
    std::array<char, 4096> chunk{};
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxHexFileSize)
            return failLoad("is too large for a controller program");
    }
    const auto parsed = parseIntelHex(text);
    if (!parsed.image)
        return failLoad(parsed.error.line ? "line " + std::to_string(parsed.error.line) + ": " + parsed.error.message
                                          : parsed.error.message);
    {
        std::lock_guard lock(state_);
        lastLoadError_.clear();
    }
    const auto current = device();
    if (!current)
        return LoadOutcome::ResetFailed;
    const auto report = downloadImage(*current, *parsed.image, loader);
    if (!report.loaderOk)
        return LoadOutcome::LoaderFailed;
    return report.resetsOk ? LoadOutcome::Loaded : LoadOutcome::ResetFailed;
}

void Bridge::loadAndRelease(const std::filesystem::path& path)
{
    loadHexFile(path, LoaderKind::Fx2);
    // The controller restarts with the new program and comes back as another
    // device: this one is of no use any more.
    setDevice(nullptr);
    milliseconds pause;
    {
        std::lock_guard lock(state_);
        pause = timings_.afterLoadPause;
    }
    std::this_thread::sleep_for(pause);
}

int32_t Bridge::reset8051(int32_t action)
{
    std::lock_guard io(io_);
    const auto current = device();
    if (!current)
        return -1;
    return resetCpu(*current, action == 10) ? 1 : -1;
}

int32_t Bridge::loadFirmware(const char* hexPath)
{
    if (!hexPath)
        return -1;
    std::lock_guard io(io_);
    return loadHexFile(fromLoadDirectory(hexPath), LoaderKind::Fx2) == LoadOutcome::FileError ? -1 : 1;
}

int32_t Bridge::loadFile(uint8_t fx2, const char* hexPath)
{
    if (!hexPath)
        return -1;
    std::lock_guard io(io_);
    if (setInterface() != 0)
        return -1;
    // The name as given: relative to the current directory.
    const auto outcome = loadHexFile(std::filesystem::path(hexPath), fx2 ? LoaderKind::Fx2 : LoaderKind::An21xx);
    return outcome == LoadOutcome::Loaded ? 0 : -1;
}

void Bridge::loadCommunicationFirmware()
{
    std::lock_guard io(io_);
    if (!device())
        open(false);
    loadAndRelease(builtIn(kCommunicationHex));
}

void Bridge::loadJ2534Firmware()
{
    std::lock_guard io(io_);
    if (!device())
        open(false);
    loadAndRelease(std::filesystem::path(CORAX_DATADIR) / "J2534" / "J2534.hex");
}

int32_t Bridge::uploadCalibrationHex(const char* hexPath)
{
    if (!hexPath)
        return -1;
    std::lock_guard io(io_);
    return loadHexFile(fromLoadDirectory(hexPath), LoaderKind::Fx2) == LoadOutcome::FileError ? -1 : 1;
}

// Both programs restart the controller, which comes back as another device:
// the old one is released at once, so the next open finds the new one.
int32_t Bridge::loadUnlockProgram(uint8_t modelCode)
{
    const bool model1 = modelCode == 1;
    expectedHardwareType_ = modelCode >= kFirstArmModel ? modelCode : model1 ? 0x71 : 0x70;
    std::lock_guard io(io_);
    if (!device())
        open(false);
    const auto outcome = loadHexFile(builtIn(model1 ? kUnlockModel1Hex : kUnlockHex), LoaderKind::Fx2);
    setDevice(nullptr);
    return outcome == LoadOutcome::FileError ? -1 : 1;
}

int32_t Bridge::switchToBootLoader()
{
    std::lock_guard io(io_);
    if (!device())
        open(false);
    const auto outcome = loadHexFile(builtIn(kBootLoaderHex), LoaderKind::Fx2);
    setDevice(nullptr);
    return outcome == LoadOutcome::Loaded ? 1 : -1;
}

// ---- J2534 and calibration ---------------------------------------------------

int32_t Bridge::j2534Read(UsbLoggerHandle handle, int32_t waitMs, uint16_t length, uint8_t* out)
{
    if (out == nullptr)
        return 0;
    std::lock_guard io(io_);
    if (abort_)
        return 0;
    const auto target = handleDevice(handle);
    const std::size_t got = readReply(target.get(), waitOf(waitMs), length, false);
    const std::size_t placed = std::min<std::size_t>(got, length);
    std::memcpy(out, readBuffer_.data(), placed);
    return static_cast<int32_t>(placed);
}

int32_t Bridge::j2534Write(UsbLoggerHandle handle, uint16_t length, const uint8_t* data)
{
    if (length > 0 && data == nullptr)
        return -1;
    std::lock_guard io(io_);
    const auto target = handleDevice(handle);
    return writeLocked(target.get(), {data, length}, false);
}

int32_t Bridge::sendCalibrationCommand(uint8_t first, uint8_t second, uint8_t n, uint8_t* parameters)
{
    if (n > kMaxCalibrationParameters || parameters == nullptr) {
        calibrationVersion_ = 255;
        return 0;
    }
    std::array<uint8_t, kMaxCalibrationParameters + 4> command{};
    command[0] = static_cast<uint8_t>(n + 4);
    command[1] = first;
    command[2] = second;
    std::memcpy(command.data() + 3, parameters, n);
    command[3 + n] = protocol::checksum(std::span(command).subspan(1, 2 + n));

    std::lock_guard io(io_);
    const auto current = device();
    if (writeLocked(current.get(), std::span(command).first(n + 4u), true) != 1) {
        calibrationVersion_ = 255;
        return 0;
    }
    const std::size_t got = readReply(current.get(), kCalibrationWait, kMaxAnswer + 1, true);
    if (got < 1 || got > kMaxAnswer) {
        calibrationVersion_ = 255;
        return 0;
    }
    std::memcpy(parameters, readBuffer_.data(), got);
    if (got == 5)
        calibrationVersion_ = readBuffer_[4];
    return 1;
}

}  // namespace corax::usb
