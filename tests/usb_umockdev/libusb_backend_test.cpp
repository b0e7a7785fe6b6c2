// usbbridge's real libusb back-end, driven through the exported functions,
// against EZ-USB devices emulated at the usbdevfs interface: discovery by
// interface layout and by id, a message exchange, a read that times out and
// one that is aborted, the controller's firmware load, and a device pulled
// out in the middle of a read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bridge.hpp"
#include "sim_reprogram.hpp"
#include "usb_backend.hpp"
#include "usbbridge.h"
#include "usbfs_logger.hpp"

namespace {

using namespace std::chrono_literals;
using usbfs::Bytes;
using usbfs::ControlRequest;
using usbfs::EmulatedDevice;

constexpr std::uint8_t kCommand = 0x74;
constexpr std::uint8_t kLongCommand = 0x75;  // answers request[2] * 20 + 5 bytes

// One Intel HEX data record (checksum included) for `data` at `address`.
std::string hexRecord(std::uint16_t address, const Bytes& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
    char text[8];
    std::snprintf(text, sizeof text, ":%02zX%04X", data.size(), address);
    std::string line = std::string(text) + "00";
    for (const auto byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte);
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

Bytes counting(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

class LibusbBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "usbfs-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        core_->registerHandler(kCommand, [](std::span<const std::uint8_t> request) {
            const std::uint8_t value = request.size() > 2 ? request[2] : 0;
            return Bytes{0x06, kCommand, 0x00, value, 0x5A, static_cast<std::uint8_t>(kCommand + value + 0x5A)};
        });
        core_->registerHandler(kLongCommand, [](std::span<const std::uint8_t> request) {
            const std::size_t size = std::size_t{request.size() > 2 ? request[2] : 0u} * 20 + 5;
            Bytes answer = counting(size, 0x30);
            answer[0] = static_cast<std::uint8_t>(size < 128 ? size : 0x30);
            return answer;
        });
        bus_ = std::make_unique<usbfs::Bus>();
        corax::usb::setProgramFolderForTesting(folder_.string());
        corax::usb::setTimingsForTesting({200ms, 0ms});
        // A libusb context of its own, created now that the testbed exists.
        corax::usb::setBackendForTesting(corax::usb::makeLibusbBackend());
    }

    void TearDown() override
    {
        corax::usb::setBackendForTesting(nullptr);  // closes every handle and the context
        corax::usb::setProgramFolderForTesting("");
        corax::usb::setTimingsForTesting({});
        bus_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::shared_ptr<EmulatedDevice> plug(usbfs::DeviceLayout layout, std::string* sysfs = nullptr)
    {
        auto device = std::make_shared<EmulatedDevice>(std::move(layout), core_);
        const std::string path = bus_->plug(device);
        if (sysfs)
            *sysfs = path;
        return device;
    }

    void writeFile(const std::string& relative, const std::string& text)
    {
        const auto path = folder_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // Hot-plug events reach libusb on its own thread: poll, bounded.
    static bool eventuallyPipes(int32_t expected)
    {
        for (int i = 0; i < 500; ++i) {
            if (GetPipes() == expected)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static Bytes request(std::uint8_t value)
    {
        return {0x04, kCommand, value, static_cast<std::uint8_t>(kCommand + value)};
    }

    // One write and one read through the exports; the bytes read.
    static Bytes exchange(std::uint8_t value, int32_t waitMs = 2000)
    {
        const Bytes message = request(value);
        EXPECT_EQ(USBWrite(2000, static_cast<int32_t>(message.size()), message.data(), 0), 1);
        std::array<std::uint8_t, 16384> in{};
        const int32_t got = USBRead(waitMs, 64, in.data(), 0);
        return got > 0 ? Bytes(in.begin(), in.begin() + got) : Bytes{};
    }

    static Bytes reply(std::uint8_t value)
    {
        return {0x06, kCommand, 0x00, value, 0x5A, static_cast<std::uint8_t>(kCommand + value + 0x5A)};
    }

    std::filesystem::path folder_;
    std::shared_ptr<corax::sim::LoggerCore> core_ = std::make_shared<corax::sim::LoggerCore>("USBFS");
    std::unique_ptr<usbfs::Bus> bus_;
};

TEST_F(LibusbBackend, FindsTheLoggerByItsInterfaceLayout)
{
    // A memory stick comes first on the bus and is passed over.
    plug(usbfs::otherLayout({0x0781, 0x5567}, 0x08, {0x81, 0x02}, 480));
    auto logger = plug(usbfs::loggerLayout());
    EXPECT_EQ(GetPipes(), 2);
    EXPECT_EQ(SetInterface(), 0);
    uint8_t speed = 0;
    EXPECT_EQ(GetUSBSpeed(&speed), 1);
    EXPECT_EQ(speed, 2);

    std::array<LoggerListEntry, USBBRIDGE_MAX_LOGGERS> list{};
    EXPECT_EQ(FindConnectedLoggers(list.data()), 1);
    EXPECT_STREQ(list[0].name, "567");
    EXPECT_GE(logger->claims(), 1);
}

TEST_F(LibusbBackend, ListedIdFindsADeviceAndWithoutTheLoggerEndpointsItGetsTheFirmware)
{
    writeFile("HEX/Communication.hex", hexRecord(0x0000, counting(16, 0x10)) + ":00000001FF\n");
    struct Case {
        const char* idFile;  // nullptr: no usbbridge-ids.txt
        int32_t pipes;
        bool firmwareSent;
    };
    // Not vendor-specific, but with the logger's endpoints: only its id makes it the logger.
    auto massStorageLike = plug(usbfs::otherLayout({0x1234, 0xABCD}, 0x08, {0x04, 0x86}, 12));
    // Other endpoints: a listed id makes it a controller that still needs its program.
    auto other = plug(usbfs::otherLayout({0x1234, 0xABCE}, 0xFF, {0x02, 0x88}, 12));
    for (const Case& c :
         {Case{nullptr, 0, false}, Case{"# test rig\n1234:abcd\n", 2, false}, Case{"1234:abce\n", 0, true}}) {
        SCOPED_TRACE(c.idFile ? c.idFile : "no id file");
        corax::usb::setBackendForTesting(corax::usb::makeLibusbBackend());  // nothing open yet
        std::filesystem::remove(folder_ / "usbbridge-ids.txt");
        if (c.idFile)
            writeFile("usbbridge-ids.txt", c.idFile);
        EXPECT_EQ(GetPipes(), c.pipes);
        if (c.pipes == 2) {
            uint8_t speed = 0;
            GetUSBSpeed(&speed);
            EXPECT_EQ(speed, 1);  // 12 Mbit/s: full speed
        }
        EXPECT_EQ(!other->controlRequests().empty(), c.firmwareSent);
        EXPECT_TRUE(massStorageLike->controlRequests().empty());
    }
}

TEST_F(LibusbBackend, ExchangesMessagesBare)
{
    auto logger = plug(usbfs::loggerLayout());
    ASSERT_EQ(GetPipes(), 2);
    EXPECT_EQ(exchange(0x33), reply(0x33));
    EXPECT_EQ(exchange(0x34), reply(0x34));
    // USB adds no framing: the controller receives the messages as written.
    EXPECT_EQ(logger->messagesOut(), (std::vector<Bytes>{request(0x33), request(0x34)}));
    EXPECT_EQ(logger->discards(), 0);
}

TEST_F(LibusbBackend, LongRepliesArriveWholeAtFullAndHighSpeed)
{
    for (const int mbps : {12, 480}) {
        SCOPED_TRACE(mbps);
        corax::usb::setBackendForTesting(corax::usb::makeLibusbBackend());
        std::string path;
        auto logger = plug(usbfs::loggerLayout(mbps), &path);
        ASSERT_EQ(GetPipes(), 2);
        uint8_t speed = 0;
        GetUSBSpeed(&speed);
        EXPECT_EQ(speed, mbps == 12 ? 1 : 2);
        const std::size_t packet = mbps == 12 ? 64 : 512;
        for (const std::uint8_t value : {std::uint8_t{5}, std::uint8_t{75}}) {  // 105 and 1505 bytes
            const std::size_t size = std::size_t{value} * 20 + 5;
            const Bytes message{0x04, kLongCommand, value, static_cast<std::uint8_t>(kLongCommand + value)};
            ASSERT_EQ(USBWrite(2000, 4, message.data(), 0), 1);
            std::vector<std::uint8_t> in(4096);
            ASSERT_EQ(USBRead(2000, 4096, in.data(), 0), static_cast<int32_t>(size));
            EXPECT_EQ(in[size - 1], static_cast<std::uint8_t>(0x30 + size - 1));
        }
        // A reply starts with a transfer of one packet of the bus speed; the
        // rest of a longer one is asked for in one transfer of whole packets.
        const std::vector<int> lengths = logger->inLengths();
        ASSERT_FALSE(lengths.empty());
        EXPECT_EQ(static_cast<std::size_t>(lengths.front()), packet);
        for (const int length : lengths)
            EXPECT_EQ(static_cast<std::size_t>(length) % packet, 0u) << length;
        EXPECT_LE(lengths.size(), 4u);  // two replies, at most two transfers each
        EXPECT_EQ(logger->discards(), 0);
        corax::usb::setBackendForTesting(nullptr);
        logger->pullOut();
        bus_->unplug(path);
    }
}

TEST_F(LibusbBackend, ReadTimeOutCancelsTheTransferAndTheNextExchangeWorks)
{
    auto logger = plug(usbfs::loggerLayout());
    ASSERT_EQ(GetPipes(), 2);
    logger->setSilent(true);
    EXPECT_EQ(exchange(0x41, 30), Bytes{});
    EXPECT_EQ(logger->discards(), 1);  // the pending IN transfer was taken back
    logger->setSilent(false);
    EXPECT_EQ(exchange(0x42), reply(0x42));
}

TEST_F(LibusbBackend, AbortPipeEndsAReadWaitingOnAnotherThread)
{
    auto logger = plug(usbfs::loggerLayout());
    ASSERT_EQ(GetPipes(), 2);
    logger->setSilent(true);
    auto reading = std::async(std::launch::async, [] {
        std::array<std::uint8_t, 16384> in{};
        return USBRead(60000, 64, in.data(), 0);
    });
    ASSERT_TRUE(logger->waitForPendingRead(10s));
    EXPECT_EQ(USBAbortPipe(1), 1);
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "the abort did not end the read";
    EXPECT_EQ(reading.get(), -1);
    EXPECT_EQ(logger->discards(), 1);
    logger->setSilent(false);
    EXPECT_EQ(exchange(0x43), reply(0x43));
}

TEST_F(LibusbBackend, BareControllerGetsTheCommunicationFirmwareUnderCpuReset)
{
    const Bytes low = counting(16, 0x10);
    const Bytes next = counting(16, 0x20);
    const Bytes far = counting(8, 0x30);
    writeFile("HEX/Communication.hex",
              hexRecord(0x0000, low) + hexRecord(0x0010, next) + hexRecord(0x0100, far) + ":00000001FF\n");
    std::string barePath;
    // The chip's factory descriptors: found by its id, no endpoints on the interface in use.
    auto bare = plug(usbfs::bareControllerLayout(), &barePath);

    // The firmware goes in and the device is let go.
    EXPECT_EQ(GetPipes(), 0);
    Bytes joined = low;
    joined.insert(joined.end(), next.begin(), next.end());
    const std::vector<ControlRequest> expected{
        {0x40, 0xA0, 0xE600, 0, {0x01}},
        {0x40, 0xA0, 0x0000, 0, joined},
        {0x40, 0xA0, 0x0100, 0, far},
        {0x40, 0xA0, 0xE600, 0, {0x00}},
    };
    EXPECT_EQ(bare->controlRequests(), expected);

    // The controller restarts as the logger at a new address.
    bare->pullOut();
    bus_->unplug(barePath);
    auto logger = plug(usbfs::loggerLayout());
    ASSERT_TRUE(eventuallyPipes(2));
    EXPECT_EQ(exchange(0x51), reply(0x51));
    EXPECT_TRUE(logger->controlRequests().empty());
}

TEST_F(LibusbBackend, CodeAboveInternalMemoryGoesThroughTheLoaderWithA3)
{
    auto logger = plug(usbfs::loggerLayout());
    ASSERT_EQ(GetPipes(), 2);
    const Bytes external = counting(16, 0x80);
    writeFile("program.hex", hexRecord(0x2000, external) + ":00000001FF\n");
    EXPECT_EQ(LoadFile(1, (folder_ / "program.hex").c_str()), 0);
    const auto requests = logger->controlRequests();
    ASSERT_GE(requests.size(), 4u);
    // The loader goes in under reset with 0xA0, then the code with 0xA3.
    EXPECT_EQ(requests.front(), (ControlRequest{0x40, 0xA0, 0xE600, 0, {0x01}}));
    const auto a3 = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.request == 0xA3; });
    ASSERT_NE(a3, requests.end());
    EXPECT_EQ(*a3, (ControlRequest{0x40, 0xA3, 0x2000, 0xBEEF, external}));
    EXPECT_EQ(*std::prev(a3), (ControlRequest{0x40, 0xA0, 0xE600, 0, {0x00}}));
    for (auto it = std::next(requests.begin()); it != std::prev(a3); ++it)
        EXPECT_EQ(it->request, 0xA0);
}

TEST_F(LibusbBackend, DevicePulledOutDuringAReadSetsTheAbortFlagUntilReopened)
{
    std::string path;
    auto logger = plug(usbfs::loggerLayout(), &path);
    ASSERT_EQ(GetPipes(), 2);
    logger->setSilent(true);
    auto reading = std::async(std::launch::async, [] {
        std::array<std::uint8_t, 16384> in{};
        return USBRead(60000, 64, in.data(), 0);
    });
    ASSERT_TRUE(logger->waitForPendingRead(10s));
    logger->pullOut();
    bus_->unplug(path);
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "the read outlived the device";
    EXPECT_EQ(reading.get(), -1);

    // Reads now fail at once, without a transfer.
    const int submits = logger->inSubmits();
    std::array<std::uint8_t, 16384> in{};
    EXPECT_EQ(USBRead(2000, 64, in.data(), 0), -1);
    EXPECT_EQ(logger->inSubmits(), submits);

    // Plugged in again: the next open clears the flag and the exchange works.
    auto again = plug(usbfs::loggerLayout());
    ASSERT_TRUE(eventuallyPipes(2));
    EXPECT_EQ(exchange(0x61), reply(0x61));
    EXPECT_EQ(again->messagesOut(), std::vector<Bytes>{request(0x61)});
}

}  // namespace

namespace {

std::atomic<int32_t> jobStatus{0};
std::atomic<int> jobStatusCalls{0};

// One whole small reprogramming job on the real USB code path: the unlock
// program's download, the secondary section and one BOOT sector.
TEST_F(LibusbBackend, ReprogrammingJobOverTheRealBackEnd)
{
    writeFile("HEX/unlock2.hex",
              hexRecord(0x0000, Bytes{'C', 'O', 'R', 'A', 'X', '-', 'U', 'N', 'L', 'O', 'C', 'K'}) + ":00000001FF\n");
    corax::sim::ReprogramScript script;
    script.hardwareType = 0x83;
    for (auto& sector : script.sectors)
        sector.send = false;
    script.sectors[1] = {0, true};
    auto target = std::make_shared<corax::sim::SimReprogramTarget>(script);
    auto logger = plug(usbfs::loggerLayout());
    // The emulated controller keeps its identity after the download: it
    // answers as the unlock program from the start.
    logger->setResponder([target](std::span<const std::uint8_t> message) { return target->handle(message); });
    corax::usb::reprogram::JobTimings fast;
    fast.unlockWait = fast.sumPause = fast.cancelPause = 0ms;
    corax::usb::Bridge::instance().setJobTimings(fast);

    Bytes file{0, 0, 0, 1, 3};
    const Bytes main = counting(5000, 3);
    const Bytes secondary = counting(150, 9);
    for (const std::uint32_t length :
         {static_cast<std::uint32_t>(main.size()), static_cast<std::uint32_t>(secondary.size())})
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    file.insert(file.end(), main.begin(), main.end());
    file.insert(file.end(), secondary.begin(), secondary.end());
    file.resize(file.size() + 70, 0);
    writeFile("job.frm", std::string(file.begin(), file.end()));
    const auto firmwarePath = (folder_ / "job.frm").string();
    const auto logPath = (folder_ / "reprogramming.log").string();

    jobStatus = 0;
    jobStatusCalls = 0;
    SendEEPROMStatusCallBack([](int32_t code) {
        jobStatus = code;
        ++jobStatusCalls;
    });
    ASSERT_EQ(LoadEEPROM(firmwarePath.c_str(), logPath.c_str(), 0, 131), 1);
    for (int i = 0; i < 6000 && jobStatusCalls == 0; ++i)
        std::this_thread::sleep_for(10ms);
    corax::usb::Bridge::instance().joinJob();
    SendEEPROMStatusCallBack(nullptr);
    corax::usb::Bridge::instance().setJobTimings({});

    EXPECT_EQ(jobStatus, 1);
    EXPECT_EQ(jobStatusCalls, 1);
    // The unlock program went in under CPU reset.
    const auto control = logger->controlRequests();
    ASSERT_GE(control.size(), 3u);
    EXPECT_EQ(control.front(), (ControlRequest{0x40, 0xA0, 0xE600, 0, {0x01}}));
    EXPECT_EQ(control.back(), (ControlRequest{0x40, 0xA0, 0xE600, 0, {0x00}}));
    // What the logger holds is the file's.
    logger->setResponder(nullptr);  // the target is read below, no more messages come
    // The secondary section runs on to the end of the file (trailer included).
    Bytes sentSecondary(file.begin() + static_cast<std::ptrdiff_t>(13 + main.size()), file.end());
    sentSecondary[0] = 0x33;
    sentSecondary[7] = 5;
    EXPECT_EQ(target->record().secondaryImage, sentSecondary);
    EXPECT_TRUE(target->record().secondaryFinished);
    ASSERT_EQ(target->record().mainImage.size(), 32u * 256);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), target->record().mainImage.begin()));
    EXPECT_TRUE(target->record().mainFinished);
}

}  // namespace
