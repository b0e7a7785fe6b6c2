/*
 * Simulates the USB controller in front of the logger core; every transfer made through an opened
 * Handle is forwarded to SimFx2 with the generation it was opened in, and all state sits under one
 * mutex. Bulk writes to the OUT pipe go to an intercept, the unlock program or LoggerCore::handle,
 * and the reply blocks they produce queue in in_ until bulk reads take them in packets of the
 * speed's size. Control writes model firmware loading: holding CPUCS in reset, writing memory and
 * then releasing the reset starts the program that the written signatures point to. Unplugging, a
 * dropped connection or a new program raises the generation, so older handles get NoDevice; the
 * other methods let a test steer failures and read what was recorded.
 */
#include "sim_fx2.hpp"

#include "fx2_descriptors.hpp"

#include <algorithm>
#include <string_view>

#include "protocol/envelope.hpp"

namespace corax::sim {

using corax::usb::Speed;
using corax::usb::TransferResult;
using corax::usb::TransferStatus;

namespace {

constexpr std::uint8_t kVendorOut = 0x40;
// 0xA0 writes memory directly at any time; 0xA3 is accepted only while a program carrying
// kLoaderSignature runs (see controlWrite).
constexpr std::uint8_t kFirmwareLoad = 0xA0;
constexpr std::uint8_t kLoaderWrite = 0xA3;
constexpr std::uint16_t kCpucs = 0xE600;
constexpr std::string_view kLoaderSignature = "CORAX-A3-LOADER";
// Queued after each data block when Options::trailingStatus is set.
const Bytes kTrailingStatus{0x04, 0x40, 0x40, 0x00};
constexpr std::uint8_t kHardwareTypeCommand = 0x94;
constexpr std::uint8_t kHardwareTypeSub = 0x98;

// Memory the controller's core writes with 0xA0: program/data RAM and the
// scratch RAM; the registers (CPUCS among them) are handled apart.
bool internalMemory(std::uint32_t address, std::size_t length)
{
    // Example: 0x3FF0 with 16 bytes ends at 0x4000 and is accepted; 0xE1F0 with 32 bytes ends at
    // 0xE210 and is refused.
    const std::uint32_t end = address + static_cast<std::uint32_t>(length);
    return end <= 0x4000 || (address >= 0xE000 && end <= 0xE200);
}

}  // namespace

// A handle keeps only the device and the generation it was opened in; once that generation is
// gone, its transfers, aborts and endpoint count report the device as absent, while the shared_ptr
// keeps the SimFx2 itself alive.
class SimFx2::Handle final : public corax::usb::UsbDevice {
public:
    Handle(std::shared_ptr<SimFx2> device, std::uint64_t generation)
        : device_(std::move(device)), generation_(generation)
    {
    }
    TransferResult bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                             std::chrono::milliseconds timeout) override
    {
        return device_->bulkWrite(generation_, endpoint, data, timeout);
    }
    TransferResult bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> data,
                            std::chrono::milliseconds timeout) override
    {
        return device_->bulkRead(generation_, endpoint, data, timeout);
    }
    TransferResult controlWrite(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::span<const std::uint8_t> data,
                                std::chrono::milliseconds) override
    {
        // The time-out is dropped because control writes finish at once.
        return device_->controlWrite(generation_, requestType, request, value, index, data);
    }
    bool abortPipe(std::uint8_t endpoint) override { return device_->abortPipe(generation_, endpoint); }
    Speed speed() override
    {
        std::lock_guard lock(device_->mutex_);
        return device_->speed_;
    }
    int endpointCount() override
    {
        std::lock_guard lock(device_->mutex_);
        if (!device_->alive(generation_))
            return -1;
        if (device_->endpointOverride_ >= 0)
            return device_->endpointOverride_;
        // Otherwise the count is taken from the interface that chooseInterface picks for the
        // device's current id, 0 when none fits.
        const auto choice =
            corax::usb::chooseInterface(device_->descriptorsLocked(), {{device_->descriptorsLocked().id}});
        return choice ? choice->endpoints : 0;
    }
    bool loggerEndpoints() override
    {
        std::lock_guard lock(device_->mutex_);
        return device_->communicationFirmware_;
    }

private:
    std::shared_ptr<SimFx2> device_;
    std::uint64_t generation_;
};

SimFx2::SimFx2(std::shared_ptr<LoggerCore> core, Options options)
    : core_(std::move(core)),
      options_(options),
      speed_(options.speed),
      communicationFirmware_(options.communicationFirmware),
      program_(options.communicationFirmware ? Program::Communication : Program::None)
{
    ReprogramScript script;
    script.hardwareType = options.hardwareType;
    script.secondaryKind = options.secondaryKind;
    script.settingsState = options.settingsState;
    reprogram_.setScript(script);
    // The controller answers 94 98 itself, with data fixed here from the options: type less 112,
    // secondary kind, settings state (type 0x82 gives 0x12). A later setReprogramScript does not
    // change this reply.
    const Bytes hardware{static_cast<std::uint8_t>(options.hardwareType - 112), options.secondaryKind,
                         options.settingsState};
    core_->registerSubHandler(kHardwareTypeCommand, kHardwareTypeSub, [hardware](std::span<const std::uint8_t>) {
        return makeReply(kHardwareTypeCommand, hardware);
    });
}

void SimFx2::setIntercept(Intercept intercept)
{
    std::lock_guard lock(mutex_);
    // An intercept that returns a value replaces the normal handling of an OUT message; returning
    // nothing lets the message through.
    intercept_ = std::move(intercept);
}

void SimFx2::queueIn(Bytes block)
{
    std::lock_guard lock(mutex_);
    in_.push_back(std::move(block));
    changed_.notify_all();
}

void SimFx2::setWritesNeverComplete(bool never)
{
    std::lock_guard lock(mutex_);
    writesNeverComplete_ = never;
}

// The next bulk read returns these bytes, cut to its buffer, and then the device disappears as in
// unplug().
void SimFx2::pullOutDuringNextRead(Bytes partial)
{
    std::lock_guard lock(mutex_);
    pullOutPartial_ = std::move(partial);
}

void SimFx2::unplug()
{
    std::lock_guard lock(mutex_);
    present_ = false;
    // Raising the generation makes every open handle stale; plugIn raises it again, so handles
    // opened before a pull-out stay dead after the device returns.
    ++generation_;
    in_.clear();
    changed_.notify_all();
}

void SimFx2::plugIn()
{
    std::lock_guard lock(mutex_);
    present_ = true;
    ++generation_;
    changed_.notify_all();
}

void SimFx2::setSpeed(Speed speed)
{
    std::lock_guard lock(mutex_);
    speed_ = speed;
}

// A negative count goes back to the descriptors' count; programStarted sets -1 after every new
// program.
void SimFx2::setEndpoints(int endpoints)
{
    std::lock_guard lock(mutex_);
    endpointOverride_ = endpoints;
}

void SimFx2::refuseControlRequests(bool refuse)
{
    std::lock_guard lock(mutex_);
    refuseControl_ = refuse;
}

void SimFx2::setReprogramScript(const ReprogramScript& script)
{
    std::lock_guard lock(mutex_);
    reprogram_.setScript(script);
}

ReprogramScript SimFx2::reprogramScript() const
{
    std::lock_guard lock(mutex_);
    return reprogram_.script();
}

ReprogramRecord SimFx2::reprogramRecord() const
{
    std::lock_guard lock(mutex_);
    return reprogram_.record();
}

SimFx2::Program SimFx2::program() const
{
    std::lock_guard lock(mutex_);
    return program_;
}

std::vector<SimFx2::Program> SimFx2::programsStarted() const
{
    std::lock_guard lock(mutex_);
    return programsStarted_;
}

std::vector<SimFx2::ControlTransfer> SimFx2::controlTransfers() const
{
    std::lock_guard lock(mutex_);
    return control_;
}

std::vector<SimFx2::BulkTransfer> SimFx2::bulkTransfers() const
{
    std::lock_guard lock(mutex_);
    return bulk_;
}

std::vector<Bytes> SimFx2::messagesOut() const
{
    std::lock_guard lock(mutex_);
    std::vector<Bytes> messages;
    // Only completed writes keep their data, so stalled, timed-out and aborted writes are left
    // out.
    for (const auto& transfer : bulk_)
        if (transfer.endpoint == corax::usb::kEndpointOut && transfer.status == TransferStatus::Completed)
            messages.push_back(transfer.data);
    return messages;
}

std::vector<std::uint8_t> SimFx2::aborts() const
{
    std::lock_guard lock(mutex_);
    return aborts_;
}

int SimFx2::opens() const
{
    std::lock_guard lock(mutex_);
    return opens_;
}

int SimFx2::waitingTransfers() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool SimFx2::present() const
{
    std::lock_guard lock(mutex_);
    return present_;
}

int SimFx2::endpoints() const
{
    std::lock_guard lock(mutex_);
    const corax::usb::DeviceMatch any{{descriptorsLocked().id}};
    const auto choice = corax::usb::chooseInterface(descriptorsLocked(), any);
    return choice ? choice->endpoints : 0;
}

bool SimFx2::communicationFirmware() const
{
    std::lock_guard lock(mutex_);
    return communicationFirmware_;
}

corax::usb::DeviceDescriptors SimFx2::descriptors() const
{
    std::lock_guard lock(mutex_);
    return descriptorsLocked();
}

corax::usb::DeviceDescriptors SimFx2::descriptorsLocked() const
{
    return communicationFirmware_ ? loggerDescriptors(options_.loggerId, speed_) : fx2DefaultDescriptors(speed_);
}

// Called with mutex_ held. An unlock program started with endpointOverride_ 1 therefore stalls
// every bulk transfer although it counts as communication firmware.
bool SimFx2::pipesUsable() const { return communicationFirmware_ && (endpointOverride_ < 0 || endpointOverride_ >= 2); }

bool SimFx2::cpuHeldInReset() const
{
    std::lock_guard lock(mutex_);
    return cpuReset_;
}

bool SimFx2::loaderRunning() const
{
    std::lock_guard lock(mutex_);
    return loaderRunning_;
}

std::vector<std::uint8_t> SimFx2::memory(std::uint16_t address, std::size_t length) const
{
    std::lock_guard lock(mutex_);
    // The length is cut at the end of memory_.
    const std::size_t end = std::min<std::size_t>(address + length, memory_.size());
    return {memory_.begin() + address, memory_.begin() + static_cast<std::ptrdiff_t>(end)};
}

void SimFx2::clearRecords()
{
    std::lock_guard lock(mutex_);
    control_.clear();
    bulk_.clear();
    aborts_.clear();
}

bool SimFx2::matches(const corax::usb::DeviceMatch& match) const
{
    std::lock_guard lock(mutex_);
    return present_ && corax::usb::chooseInterface(descriptorsLocked(), match).has_value();
}

std::unique_ptr<corax::usb::UsbDevice> SimFx2::open()
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return nullptr;
    ++opens_;
    // The handle is tied to the current generation, so any later unplug or restart makes it stale.
    return std::make_unique<Handle>(shared_from_this(), generation_);
}

// Called with mutex_ held.
bool SimFx2::alive(std::uint64_t generation) const { return present_ && generation == generation_; }

TransferStatus SimFx2::wait(std::unique_lock<std::mutex>& lock, std::uint64_t generation, std::uint8_t endpoint,
                            std::chrono::milliseconds timeout, const std::function<bool()>& ready)
{
    // Waits under the caller's lock until ready() holds, the handle goes stale, or a pipe of the
    // same direction is aborted. Aborts are found by comparing the direction's counter with its
    // value at entry, so an abort made before the call does not end it.
    const int direction = endpoint & 0x80 ? 1 : 0;
    const auto abortsAtStart = abortCount_[direction];
    auto ended = [&] { return ready() || !alive(generation) || abortCount_[direction] != abortsAtStart; };
    if (!ended()) {
        // Without realTime, a nonzero time-out ends at once so tests never sleep; a zero time-out
        // waits without limit in both modes.
        if (timeout.count() != 0 && !options_.realTime)
            return TransferStatus::TimedOut;  // as if the time-out had passed
        ++waiting_;
        if (timeout.count() == 0)
            changed_.wait(lock, ended);
        else
            changed_.wait_for(lock, timeout, ended);
        --waiting_;
    }
    // A stale handle wins over an abort, and an abort wins over data that arrived in the meantime.
    if (!alive(generation))
        return TransferStatus::NoDevice;
    if (abortCount_[direction] != abortsAtStart)
        return TransferStatus::Aborted;
    return ready() ? TransferStatus::Completed : TransferStatus::TimedOut;
}

TransferResult SimFx2::bulkWrite(std::uint64_t generation, std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                 std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The record starts as NoDevice, and every path appends it before returning.
    BulkTransfer record{endpoint, data.size(), timeout, TransferStatus::NoDevice, {}};
    if (!alive(generation)) {
        bulk_.push_back(record);
        return {TransferStatus::NoDevice, 0};
    }
    if (endpoint != corax::usb::kEndpointOut || !pipesUsable()) {
        record.status = TransferStatus::Stall;
        bulk_.push_back(record);
        return {TransferStatus::Stall, 0};
    }
    if (writesNeverComplete_) {
        // A hanging write ends only by time-out, abort or pull-out, and the message never reaches
        // the core.
        record.status = wait(lock, generation, endpoint, timeout, [] { return false; });
        bulk_.push_back(record);
        return {record.status, 0};
    }
    record.status = TransferStatus::Completed;
    record.data.assign(data.begin(), data.end());
    bulk_.push_back(record);
    // The reply is queued before the write returns, so a read issued afterwards already finds it.
    handleMessage(data);
    return {TransferStatus::Completed, data.size()};
}

TransferResult SimFx2::bulkRead(std::uint64_t generation, std::uint8_t endpoint, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    BulkTransfer record{endpoint, data.size(), timeout, TransferStatus::NoDevice, {}};
    if (!alive(generation)) {
        bulk_.push_back(record);
        return {TransferStatus::NoDevice, 0};
    }
    if (endpoint != corax::usb::kEndpointIn || !pipesUsable()) {
        record.status = TransferStatus::Stall;
        bulk_.push_back(record);
        return {TransferStatus::Stall, 0};
    }
    if (pullOutPartial_) {
        const Bytes partial = std::move(*pullOutPartial_);
        pullOutPartial_.reset();
        const std::size_t n = std::min(partial.size(), data.size());
        std::copy_n(partial.begin(), n, data.begin());
        // Same pull-out as unplug(); the read reports NoDevice together with the number of bytes
        // it delivered.
        present_ = false;
        ++generation_;
        in_.clear();
        changed_.notify_all();
        record.data.assign(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(n));
        bulk_.push_back(record);
        return {TransferStatus::NoDevice, n};
    }
    // Packets until the transfer is full or a short packet ends it; while
    // neither happened the transfer waits for more (or its time-out).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t n = 0;
    for (;;) {
        auto left = timeout;
        // In real time each round waits only for what is left of the whole time-out, at least 1
        // ms, so repeated partial packets cannot stretch it.
        if (timeout.count() != 0 && options_.realTime) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            left = std::max(left, std::chrono::milliseconds(1));
        }
        record.status = wait(lock, generation, endpoint, left, [this] { return !in_.empty(); });
        // The read goes on only while takePackets emptied the queue without filling the buffer or
        // meeting a short packet.
        if (record.status != TransferStatus::Completed || takePackets(data, n))
            break;
    }
    record.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    bulk_.push_back(record);
    return {record.status, n};
}

bool SimFx2::takePackets(std::span<std::uint8_t> data, std::size_t& offset)
{
    // Reply blocks are split into packets of the speed's size. At full speed, a 100-byte block
    // read into 512 bytes gives 64 bytes and then a 36-byte short packet, which ends the transfer.
    // A block of exactly 64 bytes ends on a full packet, so the read keeps waiting for more.
    const std::size_t packetSize = bulkPacketSize(speed_);
    while (!in_.empty()) {
        Bytes& reply = in_.front();
        const std::size_t packet = std::min(reply.size(), packetSize);
        // A packet larger than the room left is cut; its rest comes first in
        // the next transfer.
        const std::size_t take = std::min(packet, data.size() - offset);
        std::copy_n(reply.begin(), take, data.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += take;
        reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(take));
        if (reply.empty())
            in_.pop_front();
        if (offset == data.size() || take < packetSize)
            return true;
    }
    return false;
}

void SimFx2::handleMessage(std::span<const std::uint8_t> message)
{
    std::vector<Bytes> blocks;
    bool drop = false;
    std::optional<std::vector<Bytes>> intercepted;
    // The intercept runs under the device's mutex, so calling back into this SimFx2 from it would
    // deadlock.
    if (intercept_)
        intercepted = intercept_(message);
    if (intercepted) {
        blocks = std::move(*intercepted);
    } else if (program_ == Program::Unlock) {
        // The unlock program answers for itself, without the status reply
        // the communication firmware adds.
        for (auto& block : reprogram_.handle(message))
            in_.push_back(std::move(block));
        changed_.notify_all();
        return;
    } else {
        Response response = core_->handle(message);
        blocks = std::move(response.blocks);
        drop = response.dropConnection;
    }
    for (auto& block : blocks) {
        // Classified before the move, which leaves block empty.
        const bool data = corax::protocol::classifyBlock(block) == corax::protocol::BlockKind::Data;
        in_.push_back(std::move(block));
        if (data && options_.trailingStatus)
            in_.push_back(kTrailingStatus);
    }
    // Unlike unplug(), present_ stays true: open() gives a new handle at once, while handles
    // opened before are stale.
    if (drop) {  // the logger went away: a pull-out and a new plug-in
        ++generation_;
        in_.clear();
    }
    changed_.notify_all();
}

TransferResult SimFx2::controlWrite(std::uint64_t generation, std::uint8_t requestType, std::uint8_t request,
                                    std::uint16_t value, std::uint16_t index, std::span<const std::uint8_t> data)
{
    std::lock_guard lock(mutex_);
    if (!alive(generation))
        return {TransferStatus::NoDevice, 0};
    control_.push_back({requestType, request, value, index, Bytes(data.begin(), data.end())});
    if (refuseControl_ || requestType != kVendorOut)
        return {TransferStatus::Stall, 0};
    // Only bit 0 of a one-byte write to CPUCS counts. Setting it starts a hold and forgets which
    // bytes were written; clearing it ends the hold and starts a program. Writing the state
    // already in force does nothing.
    if (request == kFirmwareLoad && value == kCpucs && data.size() == 1) {
        const bool hold = (data[0] & 0x01) != 0;
        if (hold && !cpuReset_) {
            cpuReset_ = true;
            loaderRunning_ = false;
            writtenThisHold_.assign(memory_.size(), false);
        } else if (!hold && cpuReset_) {
            cpuReset_ = false;
            programStarted();
        }
        return {TransferStatus::Completed, 0};
    }
    // 0xA0 writes only the internal RAM ranges, even while the CPU runs; 0xA3 may write anywhere
    // in memory_, but only while the loader runs and the CPU is not held.
    const bool accepted =
        (request == kFirmwareLoad && internalMemory(value, data.size())) ||
        (request == kLoaderWrite && loaderRunning_ && !cpuReset_ && value + data.size() <= memory_.size());
    if (!accepted)
        return {TransferStatus::Stall, 0};
    std::copy(data.begin(), data.end(), memory_.begin() + value);
    // Only bytes written during a hold count as program code for programStarted.
    if (cpuReset_)
        std::fill_n(writtenThisHold_.begin() + value, data.size(), true);
    return {TransferStatus::Completed, data.size()};
}

bool SimFx2::writtenWithSignature(std::string_view signature) const
{
    // Only an occurrence whose bytes were all written during the current hold counts, so a
    // signature left in memory from an earlier load is ignored.
    for (auto found = memory_.begin();; ++found) {
        found = std::search(found, memory_.end(), signature.begin(), signature.end());
        if (found == memory_.end())
            return false;
        const auto at = found - memory_.begin();
        if (std::all_of(writtenThisHold_.begin() + at,
                        writtenThisHold_.begin() + at + static_cast<std::ptrdiff_t>(signature.size()),
                        [](bool written) { return written; }))
            return true;
    }
}

void SimFx2::programStarted()
{
    // Checked first: the loader does not restart the device, so the generation, endpoints and
    // descriptors stay as they were.
    if (writtenWithSignature(kLoaderSignature)) {
        loaderRunning_ = true;  // the loader keeps the device as it is
        return;
    }
    // Releasing the reset without having written anything leaves the program and the device
    // unchanged.
    if (std::find(writtenThisHold_.begin(), writtenThisHold_.end(), true) == writtenThisHold_.end())
        return;
    // A new program restarted the controller: it comes back as another device.
    endpointOverride_ = -1;
    if (writtenWithSignature(kUnlockSignature)) {
        program_ = Program::Unlock;
        communicationFirmware_ = true;
        if (!reprogram_.script().unlockShowsPipes)
            endpointOverride_ = 1;
        // The reprogram state learns that the controller restarted with the unlock program.
        reprogram_.restarted();
    } else {
        // Any other written program counts as communication firmware unless it carries the
        // boot-loader signature. Whether the restarted device shows the logger's descriptors
        // follows Options::communicationFirmwareAfterLoad, not the program.
        program_ = writtenWithSignature(kBootLoaderSignature) ? Program::BootLoader : Program::Communication;
        communicationFirmware_ = options_.communicationFirmwareAfterLoad;
    }
    programsStarted_.push_back(program_);
    ++generation_;
    in_.clear();
    changed_.notify_all();
}

bool SimFx2::abortPipe(std::uint64_t generation, std::uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    if (!alive(generation))
        return false;
    aborts_.push_back(endpoint);
    // Counted per direction, so a pending read ends only on an IN-side abort and a pending write
    // only on an OUT-side one.
    ++abortCount_[endpoint & 0x80 ? 1 : 0];
    changed_.notify_all();
    return true;
}

std::vector<std::unique_ptr<corax::usb::UsbDevice>> SimUsbBackend::openAll(const corax::usb::DeviceMatch& match)
{
    std::vector<std::unique_ptr<corax::usb::UsbDevice>> opened;
    // Opens every present device that matches, in devices_ order; a device that refuses to open is
    // skipped.
    for (const auto& device : devices_)
        if (device->matches(match))
            if (auto handle = device->open())
                opened.push_back(std::move(handle));
    return opened;
}

std::unique_ptr<corax::usb::UsbDevice> SimUsbBackend::openFirst(const corax::usb::DeviceMatch& match)
{
    // Returns the first device in devices_ order that matches and opens, or null when there is
    // none.
    for (const auto& device : devices_)
        if (device->matches(match))
            if (auto handle = device->open())
                return handle;
    return nullptr;
}

}  // namespace corax::sim
