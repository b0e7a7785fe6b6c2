// usbbridge's handling of what the device sends back on the IN pipe, through
// the UsbBackend seam: a simulated device whose every transfer (status, byte
// count within what was asked, the bytes) comes from the input, driven
// through reads, the controller queries, J2534 reads, ping, and live-data
// and stream ticks. Caller buffers are exactly as large as each call's
// contract says, so an overrun shows under the sanitizers; counts handed
// back or to the callbacks must stay within what the contract allows.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bridge.hpp"

namespace corax::usb {

// Runs ticks as the timer would, on this thread.
struct TickAccess {
    // Sets the flag and the gate that a live tick works with, so liveTick can run on this thread
    // without a timer; the callback goes to the gate unchanged.
    static void startLive(Bridge& bridge, LiveDataCallback callback)
    {
        bridge.liveOn_ = true;
        bridge.liveGate_.open(callback);
    }
    static void live(Bridge& bridge) { bridge.liveTick(); }
    // Prepares a stream the same way, with every field changed while io_ is held, so the received
    // count, target size, read size and flags are set together before the gate opens.
    static void startStream(Bridge& bridge, std::uint32_t byteCount, StreamCallback callback)
    {
        std::lock_guard io(bridge.io_);
        bridge.streamReceived_ = 0;
        bridge.streamByteCount_ = byteCount;
        bridge.setReadSize(kReadBufferSize);
        bridge.goOn_ = true;
        bridge.streamOn_ = true;
        bridge.streamGate_.open(callback);
    }
    static void stream(Bridge& bridge) { bridge.streamTick(); }
};

}  // namespace corax::usb

namespace {

using namespace corax::usb;

// Cursor over the fuzz input, shared by the device, the callbacks and the driver loop; once used
// up it yields zero bytes instead of failing, so every draw still has a value.
struct Input {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;

    bool empty() const { return at >= size; }
    std::uint8_t byte() { return empty() ? 0 : data[at++]; }
    std::size_t upTo(std::size_t limit)  // 0 ... limit
    {
        // Two bytes, most significant first, give 0..65535, folded into 0..limit; for example 0x01
        // 0x2C is 300, and with limit 251 that becomes 300 % 252 = 48.
        const std::size_t value = std::size_t{byte()} << 8 | byte();
        return limit == 0 ? 0 : value % (limit + 1);
    }
};

// Global because FuzzDevice and the callbacks take no context argument; it points at the current
// run's Input and is cleared when the run ends.
Input* input = nullptr;

class FuzzDevice final : public UsbDevice {
public:
    TransferResult bulkWrite(std::uint8_t, std::span<const std::uint8_t> data, std::chrono::milliseconds) override
    {
        // Each write uses one input byte: a multiple of 8 reports a timeout, anything else the
        // full length.
        return {input->byte() % 8 == 0 ? TransferStatus::TimedOut : TransferStatus::Completed, data.size()};
    }
    TransferResult bulkRead(std::uint8_t, std::span<std::uint8_t> data, std::chrono::milliseconds) override
    {
        // With the input used up the device goes quiet: every read times out with no bytes.
        if (input->empty())
            return {TransferStatus::TimedOut, 0};
        static constexpr TransferStatus kStatuses[] = {
            TransferStatus::Completed, TransferStatus::Completed, TransferStatus::Completed, TransferStatus::TimedOut,
            TransferStatus::Aborted,   TransferStatus::Stall,     TransferStatus::Error,     TransferStatus::NoDevice};
        // Three draws in eight complete; each of the other five statuses comes up once in eight.
        const TransferStatus status = kStatuses[input->byte() % 8];
        // Mostly whole packets or short ones, sometimes any count.
        std::size_t count = 0;
        // Draw 0 fills the whole buffer, 1 gives at most 4 bytes, and 2 or 3 pick any count from 0
        // to the buffer size.
        switch (input->byte() % 4) {
        case 0: count = data.size(); break;
        case 1: count = std::min<std::size_t>(data.size(), 4); break;
        default: count = input->upTo(data.size()); break;
        }
        for (std::size_t i = 0; i < count; ++i)
            data[i] = input->byte();
        return {status, count};
    }
    TransferResult controlWrite(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t,
                                std::span<const std::uint8_t> data, std::chrono::milliseconds) override
    {
        return {TransferStatus::Completed, data.size()};
    }
    bool abortPipe(std::uint8_t) override { return true; }
    // Speed and endpoint count also come from the input, so full speed and an endpoint count of -1
    // both turn up.
    Speed speed() override { return input->byte() % 5 == 0 ? Speed::Full : Speed::High; }
    int endpointCount() override { return input->byte() % 16 == 0 ? -1 : 2; }
    bool loggerEndpoints() override { return true; }
};

class FuzzBackend final : public UsbBackend {
public:
    std::vector<std::unique_ptr<UsbDevice>> openAll(const DeviceMatch&) override
    {
        std::vector<std::unique_ptr<UsbDevice>> devices;
        devices.push_back(std::make_unique<FuzzDevice>());
        return devices;
    }
    std::unique_ptr<UsbDevice> openFirst(const DeviceMatch&) override { return std::make_unique<FuzzDevice>(); }
};

// Touches every byte the callback was handed, through a volatile sink so the reads stay; a buffer
// shorter than count shows under the sanitizers.
void readAll(const std::uint8_t* data, std::size_t count)
{
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < count; ++i)
        sink = sink ^ data[i];
}

void onLive(std::int32_t count, const std::uint8_t* data)
{
    // Each live-data callback must hand over exactly 504 bytes.
    if (count != 504)
        std::abort();
    readAll(data, 504);
}

std::uint8_t onStream(std::int32_t count, const std::uint8_t* data)
{
    // Stream chunks must be whole 512-byte blocks, 0 to 16 of them, so at most 8192 bytes.
    if (count < 0 || count % 512 != 0 || count > 8192)
        std::abort();
    readAll(data, static_cast<std::size_t>(count));
    // Returns 1 for three input bytes in four and 0 for the rest, so both answers reach the stream
    // tick.
    return input->byte() % 4 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size, 0};
    input = &in;
    Bridge bridge;
    bridge.reset(std::make_shared<FuzzBackend>());
    bridge.setTimings({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    bridge.setProgramFolder("/nonexistent");
    UsbLoggerHandle handle = 0;
    // At most 64 steps, fewer if the input runs out; each step picks one of 11 actions from a
    // byte.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        switch (in.byte() % 11) {
        case 0: bridge.getPipes(); break;
        case 1: {
            const auto length = static_cast<std::uint16_t>(in.upTo(5000));
            std::vector<std::uint8_t> out(length);
            const int32_t got = bridge.read(2000, length, out.data());
            // The buffer is exactly the requested 0..5000 bytes; any result other than -1 must lie
            // in 1..length.
            if (got != -1 && (got < 1 || got > length))
                std::abort();
            break;
        }
        case 2: {
            const int32_t type = bridge.hardwareType();
            if (type < 0 || type > 255)
                std::abort();
            break;
        }
        case 3: {
            std::vector<std::uint8_t> out(254);
            bridge.serialNumber(out.data());
            break;
        }
        case 4: {
            std::vector<std::uint8_t> parameters(254);
            // The parameter count drawn is 0..251, within the 254-byte buffer.
            bridge.sendCalibrationCommand(in.byte(), in.byte(), static_cast<std::uint8_t>(in.upTo(251)),
                                          parameters.data());
            break;
        }
        case 5: {
            const auto length = static_cast<int32_t>(in.upTo(600));
            std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
            // With length 0 the buffer is empty and only -1 passes, since any other result must be
            // 1..length.
            const int32_t got = bridge.ping(length, out.data());
            if (got != -1 && (got < 1 || got > length))
                std::abort();
            break;
        }
        case 6: bridge.clearRxBuffer(); break;
        case 7: {
            // A handle is looked up once, from the first listed logger, and kept for later J2534
            // reads; with none found the read goes with handle 0.
            if (handle == 0) {
                std::array<LoggerListEntry, USBBRIDGE_MAX_LOGGERS> list{};
                if (bridge.findConnectedLoggers(list.data()) > 0)
                    handle = list[0].handle;
            }
            const auto length = static_cast<std::uint16_t>(in.upTo(5000));
            std::vector<std::uint8_t> out(length);
            const int32_t got = bridge.j2534Read(handle, 100, length, out.data());
            // Unlike read, a J2534 read may return 0 but never a negative count.
            if (got < 0 || got > length)
                std::abort();
            break;
        }
        case 8:
            TickAccess::startLive(bridge, onLive);
            // The count runs from byte % 4 down to 0 inclusive, so one to four ticks happen before
            // live data stops.
            for (int i = in.byte() % 4; i >= 0; --i)
                TickAccess::live(bridge);
            bridge.stopLiveData();
            break;
        case 9:
            // A byte count of 0..40000 is asked for, then one to three ticks before the stream
            // stops.
            TickAccess::startStream(bridge, static_cast<std::uint32_t>(in.upTo(40000)), onStream);
            for (int i = in.byte() % 3; i >= 0; --i)
                TickAccess::stream(bridge);
            bridge.stopStream();
            break;
        // Action 10 writes four zero bytes.
        default: {
            std::vector<std::uint8_t> out(4);
            bridge.write(4, out.data());
            break;
        }
        }
    }
    // Cleared so no pointer to this run's local Input is left behind.
    input = nullptr;
    return 0;
}
