// usbbridge's device, pipe, query, live-data, stream, J2534 and calibration
// functions, through the exports, against the simulated FX2 logger.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "usb_fixture.hpp"

using namespace usbtest;
using corax::usb::Speed;
using corax::usb::TransferStatus;
using namespace std::chrono_literals;

namespace {

// A 4-byte request. In every message these tests check, the first byte equals the whole message's
// length: 4 here, 7 for the stop message, 16 for the stream request.
const Bytes kReadManufacturing{0x04, 0xBC, 0x02, 0xC2};

// Fills consecutive byte values from first, wrapping at 256: block(3, 0x21) is 21 22 23. Different
// first values keep blocks apart.
Bytes block(std::size_t size, std::uint8_t first = 0)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

std::size_t countOf(const std::vector<Bytes>& messages, const Bytes& wanted)
{
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), wanted));
}

// Sends with a 2000 ms timeout. The tests expect 1 for sent and -1 for failure.
int32_t usbWrite(const Bytes& message)
{
    return USBWrite(2000, static_cast<int32_t>(message.size()), message.data(), 0);
}

// What the live-data and stream callbacks saw (they are plain C functions).
struct CallbackLog {
    // Callbacks run off the test thread, so add, seen and clear take this lock.
    std::mutex mutex;
    std::vector<int32_t> counts;
    std::vector<Bytes> data;

    void add(int32_t count, const uint8_t* bytes)
    {
        std::lock_guard lock(mutex);
        counts.push_back(count);
        data.push_back(bytesOf(bytes, count));
    }
    std::vector<int32_t> seen()
    {
        std::lock_guard lock(mutex);
        return counts;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        counts.clear();
        data.clear();
    }
};
// One global log is used, since the C callbacks take no user pointer. SetUp empties it for each
// test.
CallbackLog callbacks;

void onLiveData(int32_t count, const uint8_t* data) { callbacks.add(count, data); }

// Goes on while data come; the first empty tick stops the stream.
uint8_t onStreamUntilEmpty(int32_t count, const uint8_t* data)
{
    callbacks.add(count, data);
    // Returning 0 asks the bridge to end the stream. The stream test below expects one more call
    // with count 0 after that.
    return count > 0 ? 1 : 0;
}

uint8_t onStreamForever(int32_t count, const uint8_t* data)
{
    // Never asks to stop, so only StopReadOVD or starting live data ends the stream.
    callbacks.add(count, data);
    return 1;
}

class UsbBridge : public UsbFixture {
protected:
    void SetUp() override
    {
        UsbFixture::SetUp();
        callbacks.clear();
    }
    void TearDown() override
    {
        // Stopping both here keeps callbacks from running into the next test's log or devices.
        USB_Stop_Live_Data();
        StopReadOVD();
        UsbFixture::TearDown();
    }
};

}  // namespace

// ---- Opening and discovery ---------------------------------------------------

TEST_F(UsbBridge, OpensOnDemandAndTakesTheReadSizeFromTheSpeed)
{
    struct Case {
        Speed speed;
        uint8_t code;
        std::size_t readSize;
    };
    // The bridge reports speed code 2 for high speed and 1 for full speed. The read size it asks
    // of the device follows the packet size, 512 or 64.
    for (const Case c : {Case{Speed::High, 2, 512}, Case{Speed::Full, 1, 64}}) {
        SCOPED_TRACE(c.code);
        // Clears the previous case's devices before plugging this one.
        devices_.clear();
        auto fx2 = plug({.speed = c.speed});
        EXPECT_EQ(GetPipes(), 2);
        uint8_t speed = 0;
        EXPECT_EQ(GetUSBSpeed(&speed), 1);
        EXPECT_EQ(speed, c.code);
        fx2->queueIn(block(8));
        std::array<uint8_t, 512> out{};
        // Asked for 512, the call returns the 8 bytes the device had, while the transfer itself
        // asked for the speed's read size.
        EXPECT_EQ(USBRead(2000, 512, out.data(), 0), 8);
        EXPECT_EQ(fx2->bulkTransfers().back().length, c.readSize);
        EXPECT_EQ(SetInterface(), 0);
        EXPECT_EQ(fx2->opens(), 1);  // the open device is kept
    }
}

TEST_F(UsbBridge, WithoutADeviceEveryOperationFails)
{
    std::array<uint8_t, 512> out{};
    EXPECT_EQ(GetPipes(), 0);
    EXPECT_EQ(SetInterface(), -1);
    EXPECT_EQ(usbWrite(kReadManufacturing), -1);
    EXPECT_EQ(USBRead(10, 512, out.data(), 0), -1);
    EXPECT_EQ(USBPing(0, 512, out.data()), -1);
    // Without a device, clearing the receive buffer and aborting a pipe give 0 rather than -1. The
    // queries carry their result in the low byte, hence the masks.
    EXPECT_EQ(USBCleaRxBuffer(), 0);
    EXPECT_EQ(USBAbortPipe(1), 0);
    EXPECT_EQ(GetCoraxHW() & 0xFF, 255);
    EXPECT_EQ(GetCoraxSerialNumber(out.data()) & 0xFF, 0);
    EXPECT_EQ(Reset8051(10), -1);
}

TEST_F(UsbBridge, InterfaceWithoutEndpointsCountsAs255AndIsNotKept)
{
    auto fx2 = plug();
    // An interface without endpoints makes GetPipes report 255 instead of a pipe count.
    fx2->setEndpoints(0);
    EXPECT_EQ(GetPipes(), 255);
    EXPECT_EQ(SetInterface(), -1);
    EXPECT_TRUE(fx2->controlTransfers().empty());  // no firmware load: it runs the communication firmware
    EXPECT_EQ(GetPipes(), 255);
    // Each GetPipes opened the device anew, since the failed SetInterface did not keep it.
    EXPECT_EQ(fx2->opens(), 2);  // SetInterface released the device
}

TEST_F(UsbBridge, DeviceWithAnotherSpeedIsNotOpened)
{
    plug({.speed = Speed::Other});
    EXPECT_EQ(GetPipes(), 0);
    EXPECT_EQ(SetInterface(), -1);
}

TEST_F(UsbBridge, IdListDecidesWhetherABareControllerIsTheLogger)
{
    auto bare = plug({.communicationFirmware = false});
    // The list has a comment line and one id that does not match the plugged controller, so the
    // bridge does not even open it.
    writeFile("usbbridge-ids.txt", "# only our bench units\n1234:5678\n");
    EXPECT_EQ(GetPipes(), 0);
    EXPECT_EQ(bare->opens(), 0);
    // With the list gone the FX2 default id counts again.
    std::filesystem::remove(folder_ / "usbbridge-ids.txt");
    EXPECT_EQ(GetPipes(), 0);  // opened, but it has no program: loading fails without the HEX file
    EXPECT_EQ(bare->opens(), 1);
}

TEST_F(UsbBridge, FindConnectedLoggersHandsOutHandlesForTheJ2534Calls)
{
    auto first = plug();
    auto second = plug();
    core_->setBehaviour({.silent = true});  // only the data queued here come back
    std::array<LoggerListEntry, USBBRIDGE_MAX_LOGGERS> list{};
    // Both loggers are found. The first entry's handle is also the one GetUSBDeviceHandle returns
    // in device mode.
    ASSERT_EQ(FindConnectedLoggers(list.data()), 2);
    // The entries use a packed 14-byte layout shared with callers.
    EXPECT_EQ(sizeof(LoggerListEntry), 14u);
    EXPECT_STREQ(list[0].name, "567");
    EXPECT_STREQ(list[1].name, "567");
    const UsbLoggerHandle firstHandle = list[0].handle;  // copied out of the packed entries
    const UsbLoggerHandle secondHandle = list[1].handle;
    EXPECT_NE(firstHandle, 0u);
    EXPECT_NE(firstHandle, secondHandle);
    uint8_t mode = 0;
    EXPECT_EQ(GetUSBDeviceHandle(&mode), firstHandle);
    EXPECT_EQ(mode, USBBRIDGE_MODE_DEVICE);

    const Bytes message{0x04, 0x11, 0x22, 0x33};
    // The handle routes the write to the second logger only.
    EXPECT_EQ(J2534_USBWrite(secondHandle, 5, 4, message.data()), 1);
    EXPECT_EQ(second->messagesOut(), std::vector<Bytes>{message});
    EXPECT_TRUE(first->messagesOut().empty());
    EXPECT_EQ(second->bulkTransfers().back().timeout, 2000ms);  // fixed wait, whatever was passed

    second->queueIn(block(20));
    std::array<uint8_t, 512> out{};
    EXPECT_EQ(J2534_USBRead(secondHandle, 100, 512, out.data()), 20);
    second->queueIn(block(30));
    // 30 bytes were waiting and 10 are returned. The other 20 are not kept for the next read.
    EXPECT_EQ(J2534_USBReadFR(secondHandle, 100, 10, out.data()), 10);  // no more than asked for
    EXPECT_EQ(J2534_USBRead(secondHandle, 100, 512, out.data()), 0);    // nothing left: 0
    // Handles never handed out read 0, not -1.
    EXPECT_EQ(J2534_USBRead(0, 100, 512, out.data()), 0);
    EXPECT_EQ(J2534_USBRead(0xFFFFFFFF, 100, 512, out.data()), 0);

    CloseUSBDeviceHandle(3, secondHandle);  // unknown mode: nothing happens
    EXPECT_EQ(J2534_USBWrite(secondHandle, 0, 4, message.data()), 1);
    // Closing in device mode ends the handle: writes then fail with -1 and reads give 0.
    CloseUSBDeviceHandle(USBBRIDGE_MODE_DEVICE, secondHandle);
    EXPECT_EQ(J2534_USBWrite(secondHandle, 0, 4, message.data()), -1);
    EXPECT_EQ(J2534_USBRead(secondHandle, 100, 512, out.data()), 0);
    // A new search releases the old handles.
    ASSERT_EQ(FindConnectedLoggers(list.data()), 2);
    // The new search hands out handles again, and GetUSBDeviceHandle accepts a null mode pointer.
    EXPECT_EQ(J2534_USBWrite(GetUSBDeviceHandle(nullptr), 0, 4, message.data()), 1);
}

// ---- Messages ------------------------------------------------------------------

TEST_F(UsbBridge, ExchangeAnswersLikeTheLoggerWithTheTrailingStatusReply)
{
    plug();
    ASSERT_EQ(GetPipes(), 2);
    ASSERT_EQ(usbWrite(kReadManufacturing), 1);
    std::array<uint8_t, 512> out{};
    const int32_t count = USBRead(2000, 512, out.data(), 0);
    ASSERT_GT(count, 4);
    // The answer's first byte carries its length in the low 7 bits, so it must equal the byte
    // count read.
    EXPECT_EQ(out[0] & 0x7F, count);
    EXPECT_EQ(out[1], 0xBC);
    // The status reply 04 40 40 00 follows the answer as its own 4-byte read.
    EXPECT_EQ(USBRead(100, 4, out.data(), 0), 4);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x04, 0x40, 0x40, 0x00}));
    EXPECT_EQ(core_->received().back().bytes, kReadManufacturing);
}

// A reply longer than one packet (64 bytes at full speed, 512 at high speed)
// comes in several transfers; a reply that fills whole packets is not run on
// into the status reply that follows it.
TEST_F(UsbBridge, RepliesLongerThanOnePacketArriveWholeAtEitherSpeed)
{
    struct Case {
        const char* name;
        std::size_t size;
        uint16_t asked;
    };
    // The cases cover a reply below one packet, exactly one full-speed packet, several whole
    // packets, and a reply longer than the caller's buffer.
    const std::vector<Case> cases{
        {"message of 100 bytes", 100, 512},
        {"message of exactly one full-speed packet", 64, 512},
        {"hardware report of 4096 bytes", 4096, 4096},
        {"raw block of 1000 bytes", 1000, 4096},
        {"raw block of whole packets, shorter than asked", 1024, 4096},
        {"more than asked for", 700, 600},
    };
    for (const Speed speed : {Speed::Full, Speed::High}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (speed == Speed::Full ? ", full speed" : ", high speed"));
            devices_.clear();
            auto fx2 = plug({.speed = speed});
            ASSERT_EQ(GetPipes(), 2);
            Bytes reply = block(c.size, 0x21);
            // Replies under 128 bytes carry their length in byte 0, matching the length check of
            // the exchange test. Longer replies keep the block's first value.
            reply[0] = static_cast<uint8_t>(c.size < 128 ? c.size : 0x21);
            fx2->setIntercept([&](std::span<const uint8_t>) { return std::optional<std::vector<Bytes>>{{reply}}; });
            ASSERT_EQ(usbWrite(kReadManufacturing), 1);
            std::vector<uint8_t> out(c.asked);
            // The call returns at most what was asked: a 700-byte reply against 600 asked gives
            // 600.
            const std::size_t wanted = std::min<std::size_t>(c.size, c.asked);
            ASSERT_EQ(USBRead(4000, c.asked, out.data(), 0), static_cast<int32_t>(wanted));
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(wanted)),
                      Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(wanted)));
            if (c.size <= c.asked) {  // the status reply comes on its own next
                std::array<uint8_t, 512> status{};
                ASSERT_EQ(USBRead(100, 512, status.data(), 0), 4);
                EXPECT_EQ(Bytes(status.begin(), status.begin() + 4), (Bytes{0x04, 0x40, 0x40, 0x00}));
            }
        }
    }
}

// The rest of a reply longer than one packet is asked for in one transfer,
// not packet by packet: each transfer is a round on the bus.
TEST_F(UsbBridge, LongReplyTakesTwoTransfers)
{
    struct Case {
        Speed speed;
        std::size_t first;
        std::size_t rest;
    };
    // For a 4096-byte reply, the first transfer asks for one packet (512 or 64 bytes). The second
    // asks for the remaining 3584 or 4032 bytes.
    for (const auto& c : {Case{Speed::High, 512, 3584}, Case{Speed::Full, 64, 4032}}) {
        SCOPED_TRACE(c.speed == Speed::Full ? "full speed" : "high speed");
        devices_.clear();
        auto fx2 = plug({.speed = c.speed});
        ASSERT_EQ(GetPipes(), 2);
        const Bytes reply = block(4096, 0x21);
        fx2->setIntercept([&](std::span<const uint8_t>) { return std::optional<std::vector<Bytes>>{{reply}}; });
        ASSERT_EQ(usbWrite(kReadManufacturing), 1);
        // Counting from here leaves the write's transfer out, so only the read's transfers are
        // compared.
        const std::size_t before = fx2->bulkTransfers().size();
        std::vector<uint8_t> out(4096);
        ASSERT_EQ(USBRead(4000, 4096, out.data(), 0), 4096);
        EXPECT_EQ(Bytes(out.begin(), out.end()), reply);
        const auto transfers = fx2->bulkTransfers();
        ASSERT_EQ(transfers.size() - before, 2u);
        EXPECT_EQ(transfers[before].length, c.first);
        EXPECT_EQ(transfers[before + 1].length, c.rest);
    }
}

TEST_F(UsbBridge, QueryAnswersLongerThanOnePacketArriveWholeAtFullSpeed)
{
    // There is no trailing status reply, so each query's answer is the only reply.
    auto fx2 = plug({.speed = Speed::Full, .trailingStatus = false});
    ASSERT_EQ(GetPipes(), 2);
    const Bytes answer = block(100, 7);
    fx2->setIntercept([&](std::span<const uint8_t>) { return std::optional<std::vector<Bytes>>{{answer}}; });
    std::array<uint8_t, 254> out{};
    // At full speed the 100 bytes arrive as a 64-byte and a 36-byte packet, and they are still
    // returned as one answer.
    EXPECT_EQ(GetCoraxSerialNumber(out.data()) & 0xFF, 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), answer);
    EXPECT_EQ(SendCalibrationCmmd(0x01, 0x02, 0, out.data()) & 0xFF, 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), answer);
    // An answer longer than 254 bytes is no answer (and does not overrun the caller's 254 bytes).
    const Bytes tooLong = block(300, 1);
    fx2->setIntercept([&](std::span<const uint8_t>) { return std::optional<std::vector<Bytes>>{{tooLong}}; });
    EXPECT_EQ(GetCoraxSerialNumber(out.data()) & 0xFF, 0);
}

TEST_F(UsbBridge, ReadNeverCopiesMoreThanTheCallerAskedFor)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    fx2->queueIn(block(100, 1));
    // The 16 guard bytes after the 64 asked for show whether anything more was written.
    std::array<uint8_t, 64 + 16> out{};
    out.fill(0xEE);
    EXPECT_EQ(USBRead(2000, 64, out.data(), 0), 64);
    EXPECT_EQ(fx2->bulkTransfers().back().length, 512u);  // the device is still asked for the read size
    // Byte 63 of block(100, 1) is 1 + 63 = 64, so the last byte copied is the 64th.
    EXPECT_EQ(out[63], 64);
    EXPECT_TRUE(std::all_of(out.begin() + 64, out.end(), [](uint8_t b) { return b == 0xEE; }));
    fx2->queueIn(block(100, 1));
    std::array<uint8_t, 512> whole{};
    EXPECT_EQ(USBRead(2000, 512, whole.data(), 0), 100);
    // A zero length is rejected with -1.
    EXPECT_EQ(USBRead(2000, 0, whole.data(), 0), -1);
    EXPECT_EQ(USBRead1(0, 2000, 12, whole.data()), 12);
    EXPECT_EQ(USBRead1(0, 2000, 0, whole.data()), -1);
    EXPECT_EQ(fx2->bulkTransfers().size(), 3u);  // USBRead1 made none
}

TEST_F(UsbBridge, WriteThatNeverCompletesIsReportedSentAfterTwoSeconds)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    // The device accepts writes but never completes them.
    fx2->setWritesNeverComplete(true);
    // Although only 50 ms was passed, the write waits 2000 ms, times out, and still reports 1.
    EXPECT_EQ(USBWrite(50, 4, kReadManufacturing.data(), 0), 1);
    const auto last = fx2->bulkTransfers().back();
    EXPECT_EQ(last.status, TransferStatus::TimedOut);
    EXPECT_EQ(last.timeout, 2000ms);
    // A negative length or a null buffer gives -1.
    EXPECT_EQ(USBWrite(0, -1, kReadManufacturing.data(), 0), -1);
    EXPECT_EQ(USBWrite(0, 4, nullptr, 0), -1);
}

TEST_F(UsbBridge, ReadTimeOutAbortsTheInPipe)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    std::array<uint8_t, 512> out{};
    // With nothing queued, the read times out after the 700 ms passed, and the bridge then aborts
    // the IN pipe 0x86.
    EXPECT_EQ(USBRead(700, 512, out.data(), 0), -1);
    EXPECT_EQ(fx2->bulkTransfers().back().timeout, 700ms);
    EXPECT_EQ(fx2->aborts(), std::vector<uint8_t>{0x86});
}

TEST_F(UsbBridge, PullOutDuringAReadFailsEveryReadUntilTheNextOpen)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    fx2->pullOutDuringNextRead({1, 2, 3});
    std::array<uint8_t, 512> out{};
    EXPECT_EQ(USBRead(2000, 512, out.data(), 0), -1);
    const auto transfers = fx2->bulkTransfers().size();
    EXPECT_EQ(USBRead(2000, 512, out.data(), 0), -1);
    EXPECT_EQ(usbWrite(kReadManufacturing), -1);
    EXPECT_EQ(fx2->bulkTransfers().size(), transfers);  // nothing reached the bus
    EXPECT_EQ(GetPipes(), 0);                           // still gone
    fx2->plugIn();
    EXPECT_EQ(GetPipes(), 2);
    fx2->queueIn(block(5));
    EXPECT_EQ(USBRead(2000, 512, out.data(), 0), 5);
}

TEST_F(UsbBridge, AbortPipeWakesAReadBlockedOnAnotherThread)
{
    // Real time is used, so the reader's 600000 ms read truly blocks until the abort.
    auto fx2 = plug({.realTime = true});
    ASSERT_EQ(GetPipes(), 2);
    std::atomic<int32_t> result{0};
    std::thread reader([&] {
        std::array<uint8_t, 512> out{};
        result = USBRead(600000, 512, out.data(), 0);
    });
    ASSERT_TRUE(eventually([&] { return fx2->waitingTransfers() == 1; }));
    // Pipe 1 is the IN endpoint 0x86 and pipe 0 the OUT endpoint 0x04, as the order of the abort
    // record shows.
    EXPECT_EQ(USBAbortPipe(1), 1);
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fx2->bulkTransfers().back().status, TransferStatus::Aborted);
    EXPECT_EQ(USBAbortPipe(0), 1);
    EXPECT_EQ(fx2->aborts(), (std::vector<uint8_t>{0x86, 0x04}));
}

TEST_F(UsbBridge, PingAndClearRxBufferEndByTheirWatchdog)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    std::array<uint8_t, 512> out{};
    // With no data the ping fails and aborts both pipes, IN first. Clearing the receive buffer
    // then aborts both again, making four in all.
    EXPECT_EQ(USBPing(0, 512, out.data()), -1);
    EXPECT_EQ(fx2->aborts(), (std::vector<uint8_t>{0x86, 0x04}));
    EXPECT_EQ(USBCleaRxBuffer(), 0);
    EXPECT_EQ(fx2->aborts().size(), 4u);

    fx2->clearRecords();
    fx2->queueIn(block(600));
    // Ping returns the 100 bytes asked for out of a 600-byte block, through a 512-byte transfer
    // and without any abort.
    EXPECT_EQ(USBPing(0, 100, out.data()), 100);
    EXPECT_EQ(fx2->bulkTransfers().back().length, 512u);
    EXPECT_TRUE(fx2->aborts().empty());
    fx2->queueIn(block(7));
    EXPECT_EQ(USBCleaRxBuffer(), 1);
}

// ---- Queries ---------------------------------------------------------------------

TEST_F(UsbBridge, HardwareTypeIsAnswerByte2Plus112)
{
    auto fx2 = plug({.hardwareType = 0x83, .secondaryKind = 0xFF, .settingsState = 1});
    ASSERT_EQ(GetPipes(), 2);
    EXPECT_EQ(GetCoraxHW() & 0xFF, 0x83);
    EXPECT_EQ(fx2->messagesOut().back(), (Bytes{0x04, 0x94, 0x98, 0xCC}));
    // The hardware query waits up to 4000 ms for its answer.
    EXPECT_EQ(fx2->bulkTransfers().back().timeout, 4000ms);
    // Drains the trailing status reply so it is not taken as the next query's answer.
    USBRead(100, 4, std::array<uint8_t, 4>{}.data(), 0);  // the trailing status reply
    core_->setBehaviour({.silent = true});
    EXPECT_EQ(GetCoraxHW() & 0xFF, 255);
}

TEST_F(UsbBridge, SerialNumberCopiesTheAnswer)
{
    plug();
    ASSERT_EQ(GetPipes(), 2);
    std::array<uint8_t, 254> out{};
    EXPECT_EQ(GetCoraxSerialNumber(out.data()) & 0xFF, 1);
    EXPECT_EQ(out[1], 0xBC);
    EXPECT_EQ(core_->received().back().bytes, kReadManufacturing);
    USBRead(100, 4, out.data(), 0);
    core_->setBehaviour({.silent = true});
    // Without an answer, the serial number query gives 0 in its low byte.
    EXPECT_EQ(GetCoraxSerialNumber(out.data()) & 0xFF, 0);
}

TEST_F(UsbBridge, FirmwareVersionIsReadAfterTheTwoBlocks)
{
    struct Case {
        const char* name;
        Bytes file;
        std::string text;
    };
    // The header holds two little-endian 32-bit sizes, 10 and 20. The text starts after the 8-byte
    // header and both blocks, at 8 + 10 + 20 = 38.
    Bytes normal{10, 0, 0, 0, 20, 0, 0, 0};
    normal.resize(38, 0xAA);
    for (char c : std::string("L1200 2024-05-01 rel.X"))
        normal.push_back(static_cast<uint8_t>(c));
    Bytes shortText = normal;
    // Keeps five text characters, then adds a NUL that ends the version before the 'Z'.
    shortText.resize(38 + 5);
    shortText.push_back(0);
    shortText.push_back('Z');
    Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<Case> cases{
        {"text at offset 38, cut at 20", normal, "L1200 2024-05-01 rel"},
        {"text ends at its NUL", shortText, "L1200"},
        {"offsets beyond the file", huge, ""},
        {"file shorter than the header", Bytes{1, 2, 3}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = writeFile("fw.frm", std::string(c.file.begin(), c.file.end()));
        // Each case overwrites the same fw.frm in the test folder.
        EXPECT_EQ(std::string(GetCoraxFirmwareVersion(path.c_str())), c.text);
    }
    EXPECT_STREQ(GetCoraxFirmwareVersion((folder_ / "missing.frm").c_str()), "");
    EXPECT_STREQ(GetCoraxFirmwareVersion(nullptr), "");
}

// ---- Live data and the data stream ---------------------------------------------

TEST_F(UsbBridge, LiveDataDeliversOnlyWhole504ByteAnswers)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});  // live and stream data are queued by the test
    // The 300-byte block is not a whole 504-byte answer and is never delivered. Only the 504-byte
    // block reaches the callback.
    fx2->queueIn(block(300));
    fx2->queueIn(block(504, 9));
    EXPECT_NE(USB_Start_Live_Data(onLiveData), 0u);
    ASSERT_TRUE(eventually([] { return !callbacks.seen().empty(); }));
    EXPECT_NE(USB_Stop_Live_Data(), 0);
    // Stopping again while nothing runs returns 1.
    EXPECT_EQ(USB_Stop_Live_Data(), 1);  // already stopped
    EXPECT_EQ(callbacks.seen(), std::vector<int32_t>{504});
    EXPECT_EQ(callbacks.data.front(), block(504, 9));
    EXPECT_EQ(countOf(fx2->messagesOut(), {0x04, 0xB0, 0x97, 0x47}), 1u);
    const auto transfers = fx2->bulkTransfers();
    // The live-data reads ask for exactly 504 bytes, with a 500 ms timeout.
    EXPECT_EQ(transfers[1].length, 504u);
    EXPECT_EQ(transfers[1].timeout, 500ms);
    // The read size goes back to 512 afterwards.
    fx2->queueIn(block(3));
    std::array<uint8_t, 512> out{};
    EXPECT_EQ(USBRead(100, 512, out.data(), 0), 3);
    EXPECT_EQ(fx2->bulkTransfers().back().length, 512u);
}

TEST_F(UsbBridge, StreamDeliversWhole512ByteBlocksAndEndsWithTheStopMessage)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});  // live and stream data are queued by the test
    fx2->queueIn(block(1000, 3));
    ASSERT_EQ(GetCallBack(1, 2, 20000, onStreamUntilEmpty), 1);
    const Bytes stop{0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(eventually([&] { return countOf(fx2->messagesOut(), stop) == 1; }));
    // 1000 bytes: one block of 512 (488 dropped); then an empty read stops it; one more call with 0.
    EXPECT_EQ(callbacks.seen(), (std::vector<int32_t>{512, 0, 0}));
    EXPECT_EQ(callbacks.data.front(), block(512, 3));
    // The stream request is 16 bytes long, then carries the arguments 1, 2 and 20000 as big-endian
    // 32-bit values (20000 = 0x4E20). The sixteenth byte is not checked.
    const Bytes request{0x10, 0xB0, 0x93, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x4E, 0x20};
    const auto first = fx2->messagesOut().front();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 15), request);
    const auto transfers = fx2->bulkTransfers();
    EXPECT_EQ(transfers[1].length, 8192u);  // more than 8192 bytes still to come
    EXPECT_EQ(transfers[1].timeout, 200ms);
    EXPECT_EQ(transfers.back().timeout, 100ms);  // the drain after the stop message
    // Without a callback, GetCallBack refuses to start and returns 0.
    EXPECT_EQ(GetCallBack(1, 2, 3, nullptr), 0);
}

TEST_F(UsbBridge, StreamReadsSmallBlocksNearItsEndAndStopReadOvdSendsNothing)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});  // live and stream data are queued by the test
    // Nothing is queued, yet the callback is called on each tick, so calls come without data.
    ASSERT_EQ(GetCallBack(0, 0, 1000, onStreamForever), 1);
    ASSERT_TRUE(eventually([&] { return callbacks.seen().size() >= 3; }));
    // StopReadOVD ends a running stream with 1 and, unlike the stream ending on its own, sends no
    // stop message.
    EXPECT_EQ(StopReadOVD(), 1);
    EXPECT_EQ(fx2->bulkTransfers()[1].length, 512u);  // fewer than 8192 bytes to come
    EXPECT_EQ(countOf(fx2->messagesOut(), {0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00}), 0u);
    // Starting live data takes the shared timer slot away from the stream.
    ASSERT_EQ(GetCallBack(0, 0, 1000, onStreamForever), 1);
    USB_Start_Live_Data(onLiveData);
    // Live data has already ended the stream, so StopReadOVD finds nothing to stop and returns 0.
    EXPECT_EQ(StopReadOVD(), 0);
    EXPECT_NE(USB_Stop_Live_Data(), 0);
}

TEST_F(UsbBridge, StartingLiveDataEndsARunningStreamAsTheStreamEnds)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});  // live and stream data are queued by the test
    fx2->queueIn(block(512, 1));
    // The stream asks for 1u << 20 bytes, so it cannot end by itself during the test.
    ASSERT_EQ(GetCallBack(0, 0, 1u << 20, onStreamForever), 1);
    ASSERT_TRUE(eventually([] { return !callbacks.seen().empty(); }));
    EXPECT_NE(USB_Start_Live_Data(onLiveData), 0u);
    // The stream's last call (0) came before live data started, and the logger got the stop message.
    const auto seen = callbacks.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0);
    const auto messages = fx2->messagesOut();
    const Bytes stop{0x07, 0xB0, 0x94, 0x00, 0x00, 0x00, 0x00};
    const auto stopAt = std::find(messages.begin(), messages.end(), stop);
    const auto liveAt = std::find(messages.begin(), messages.end(), Bytes{0x04, 0xB0, 0x97, 0x47});
    ASSERT_NE(stopAt, messages.end());
    ASSERT_NE(liveAt, messages.end());
    // The stop message must come before the live-data request in the OUT record.
    EXPECT_LT(stopAt, liveAt);
    // From then on only live data are delivered.
    callbacks.clear();
    fx2->queueIn(block(504, 2));
    ASSERT_TRUE(eventually([] { return !callbacks.seen().empty(); }));
    EXPECT_NE(USB_Stop_Live_Data(), 0);
    EXPECT_EQ(callbacks.seen(), std::vector<int32_t>{504});
}

// A host that frees its state once Stop has returned must get no call after it.
namespace slow {
// These are atomics because the callbacks run on the bridge's thread while the test reads them.
std::atomic<bool> inCallback{false};
std::atomic<bool> stopReturned{false};
std::atomic<bool> calledAfterStop{false};
std::atomic<bool> stopInside{false};
std::atomic<int> calls{0};

void enter()
{
    // A call that starts after Stop has returned is recorded as a failure.
    if (stopReturned)
        calledAfterStop = true;
    inCallback = true;
    ++calls;
}
void leave()
{
    // Each callback lingers 20 ms, so a Stop from the test thread is likely to land while one is
    // running.
    std::this_thread::sleep_for(20ms);
    inCallback = false;
}
void onLive(int32_t, const uint8_t*)
{
    enter();
    // Stopping from inside the callback must neither deadlock nor let another call follow.
    if (stopInside)
        USB_Stop_Live_Data();
    leave();
}
uint8_t onStream(int32_t, const uint8_t*)
{
    enter();
    if (stopInside)
        StopReadOVD();
    leave();
    return 1;
}
}  // namespace slow

TEST_F(UsbBridge, StopReturnsOnlyOnceNoCallbackRunsOrCanStart)
{
    struct Case {
        const char* name;
        bool live;
        bool stopInside;
    };
    for (const Case c : {Case{"live data", true, false}, Case{"stream", false, false},
                         Case{"live data stopped from its callback", true, true},
                         Case{"stream stopped from its callback", false, true}}) {
        SCOPED_TRACE(c.name);
        devices_.clear();
        auto fx2 = plug();
        ASSERT_EQ(GetPipes(), 2);
        core_->setBehaviour({.silent = true});
        slow::stopReturned = false;
        slow::calledAfterStop = false;
        slow::stopInside = c.stopInside;
        slow::calls = 0;
        // 50 blocks keep every tick supplied with data, so any call after Stop would show up.
        for (int i = 0; i < 50; ++i)
            fx2->queueIn(block(c.live ? 504 : 512, static_cast<uint8_t>(i)));
        if (c.live)
            ASSERT_NE(USB_Start_Live_Data(slow::onLive), 0u);
        else
            ASSERT_EQ(GetCallBack(0, 0, 1u << 20, slow::onStream), 1);
        if (c.stopInside) {
            // When stopped from inside, the test waits until a callback has run and returned.
            ASSERT_TRUE(eventually([] { return slow::calls >= 1 && !slow::inCallback; }));
        } else {
            ASSERT_TRUE(eventually([] { return slow::inCallback.load(); }));
            if (c.live)
                USB_Stop_Live_Data();
            else
                StopReadOVD();
            // Stop must have waited for the running callback to leave.
            EXPECT_FALSE(slow::inCallback);
        }
        slow::stopReturned = true;
        const int calls = slow::calls;
        std::this_thread::sleep_for(100ms);  // ticks would have had data meanwhile
        EXPECT_FALSE(slow::calledAfterStop);
        EXPECT_EQ(slow::calls, calls);
        // Both stops run again so the next case starts with nothing running.
        USB_Stop_Live_Data();
        StopReadOVD();
    }
}

// ---- J2534 and calibration --------------------------------------------------------

TEST_F(UsbBridge, J2534ReadReturnsAtOnceWhileTheAbortFlagIsSet)
{
    auto main = plug();
    auto other = plug();
    std::array<LoggerListEntry, USBBRIDGE_MAX_LOGGERS> list{};
    ASSERT_EQ(FindConnectedLoggers(list.data()), 2);
    ASSERT_EQ(GetPipes(), 2);
    // The read cut short by the pull-out leaves the abort flag set. The J2534 read on the other
    // logger then returns 0 at once, with no transfer, although data are queued.
    main->pullOutDuringNextRead();
    std::array<uint8_t, 512> out{};
    EXPECT_EQ(USBRead(100, 512, out.data(), 0), -1);
    other->queueIn(block(4));
    EXPECT_EQ(J2534_USBRead(UsbLoggerHandle{list[1].handle}, 100, 512, out.data()), 0);
    EXPECT_TRUE(other->bulkTransfers().empty());
}

TEST_F(UsbBridge, CalibrationCommandAndVersion)
{
    auto fx2 = plug({.trailingStatus = false});
    ASSERT_EQ(GetPipes(), 2);
    Bytes answer{0x05, 0x01, 0x02, 0x03, 0x07};
    fx2->setIntercept([&](std::span<const uint8_t>) { return std::optional<std::vector<Bytes>>{{answer}}; });
    uint8_t version = 0;
    // No calibration answer has come yet, so the version reads 255.
    EXPECT_EQ(*GetCalibrationVersion(&version), 255);  // nothing asked yet

    std::array<uint8_t, 254> buffer{};
    EXPECT_EQ(SendCalibrationCmmd(0x01, 0x02, 0, buffer.data()) & 0xFF, 1);
    // The message is the length 4, the two command bytes, then the low byte of the sum of command
    // and data bytes: 0x01 + 0x02 = 0x03.
    EXPECT_EQ(fx2->messagesOut().back(), (Bytes{0x04, 0x01, 0x02, 0x03}));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), answer);
    // A 5-byte answer sets the version from its last byte, 0x07.
    EXPECT_EQ(*GetCalibrationVersion(&version), 0x07);

    answer = {0x06, 0x01, 0x02, 0x03, 0x09, 0x0F};
    buffer = {0xAA, 0xBB};
    EXPECT_EQ(SendCalibrationCmmd(0x10, 0x20, 2, buffer.data()) & 0xFF, 1);
    // The sum is 0x10 + 0x20 + 0xAA + 0xBB = 0x195, so the last byte is 0x95. The length 6 counts
    // the whole message.
    EXPECT_EQ(fx2->messagesOut().back(), (Bytes{0x06, 0x10, 0x20, 0xAA, 0xBB, 0x95}));
    EXPECT_EQ(*GetCalibrationVersion(&version), 0x07);  // 6 bytes: unchanged

    // An empty reply list means the command gets no answer.
    fx2->setIntercept([](std::span<const uint8_t>) { return std::optional<std::vector<Bytes>>{std::vector<Bytes>{}}; });
    EXPECT_EQ(SendCalibrationCmmd(0x01, 0x02, 0, buffer.data()) & 0xFF, 0);
    // A command without an answer resets the version to 255.
    EXPECT_EQ(*GetCalibrationVersion(&version), 255);

    const auto sent = fx2->messagesOut().size();
    EXPECT_EQ(SendCalibrationCmmd(0x01, 0x02, 252, buffer.data()) & 0xFF, 0);  // would not fit the length byte
    EXPECT_EQ(fx2->messagesOut().size(), sent);
}
