// USB under faults, through usbbridge's exports and the simulated FX2: the
// device vanishes during live data, during the OVD data stream and in the
// middle of a HEX download. Each ends without a hang or a crash, the timer
// stops delivering, and once the device is back the next exchange works.
#include <gtest/gtest.h>

#include <atomic>

#include "../usbbridge/usb_fixture.hpp"
#include "scripted_logger.hpp"

namespace {

using namespace usbtest;
using namespace std::chrono_literals;
using corax::usb::TransferResult;
using corax::usb::UsbDevice;

constexpr std::uint8_t kCommand = 0x74;

std::atomic<int> liveCalls{0};
void onLive(int32_t, const uint8_t*) { ++liveCalls; }

std::atomic<int> streamCalls{0};
std::atomic<int> streamEmptyCalls{0};
std::atomic<bool> streamGoOnWhenEmpty{false};
uint8_t onStream(int32_t count, const uint8_t*)
{
    ++streamCalls;
    if (count == 0) {
        ++streamEmptyCalls;
        return streamGoOnWhenEmpty ? 1 : 0;
    }
    return 1;
}

// A simulated controller that is pulled out after a number of control
// transfers, i.e. in the middle of a firmware download.
class VanishingDevice final : public UsbDevice {
public:
    VanishingDevice(std::unique_ptr<UsbDevice> inner, std::shared_ptr<SimFx2> fx2, int controlsBeforeGone)
        : inner_(std::move(inner)), fx2_(std::move(fx2)), left_(controlsBeforeGone)
    {
    }
    TransferResult bulkWrite(std::uint8_t e, std::span<const std::uint8_t> d, std::chrono::milliseconds t) override
    {
        return inner_->bulkWrite(e, d, t);
    }
    TransferResult bulkRead(std::uint8_t e, std::span<std::uint8_t> d, std::chrono::milliseconds t) override
    {
        return inner_->bulkRead(e, d, t);
    }
    TransferResult controlWrite(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                std::span<const std::uint8_t> data, std::chrono::milliseconds t) override
    {
        if (left_-- == 0)
            fx2_->unplug();
        return inner_->controlWrite(type, request, value, index, data, t);
    }
    bool abortPipe(std::uint8_t e) override { return inner_->abortPipe(e); }
    corax::usb::Speed speed() override { return inner_->speed(); }
    int endpointCount() override { return inner_->endpointCount(); }
    bool loggerEndpoints() override { return inner_->loggerEndpoints(); }

private:
    std::unique_ptr<UsbDevice> inner_;
    std::shared_ptr<SimFx2> fx2_;
    int left_;
};

class VanishingBackend final : public corax::usb::UsbBackend {
public:
    VanishingBackend(std::shared_ptr<SimFx2> fx2, int controlsBeforeGone)
        : fx2_(std::move(fx2)), left_(controlsBeforeGone)
    {
    }
    std::vector<std::unique_ptr<UsbDevice>> openAll(const corax::usb::DeviceMatch& match) override
    {
        std::vector<std::unique_ptr<UsbDevice>> out;
        if (auto device = openFirst(match))
            out.push_back(std::move(device));
        return out;
    }
    std::unique_ptr<UsbDevice> openFirst(const corax::usb::DeviceMatch& match) override
    {
        if (!fx2_->present() || !fx2_->matches(match))
            return nullptr;
        return std::make_unique<VanishingDevice>(fx2_->open(), fx2_, left_);
    }

private:
    std::shared_ptr<SimFx2> fx2_;
    int left_;
};

class UsbFaults : public UsbFixture {
protected:
    void SetUp() override
    {
        UsbFixture::SetUp();
        liveCalls = 0;
        streamCalls = 0;
        streamEmptyCalls = 0;
        streamGoOnWhenEmpty = false;
        core_->registerHandler(kCommand, [](std::span<const std::uint8_t> request) {
            return Bytes{0x06,       kCommand, 0x00,
                         request[2], 0x5A,     static_cast<std::uint8_t>(kCommand + request[2] + 0x5A)};
        });
    }
    void TearDown() override
    {
        USB_Stop_Live_Data();
        StopReadOVD();
        UsbFixture::TearDown();
    }

    // Back on the bus: the next open finds it, and an exchange works.
    static void exchangeWorksAgain(SimFx2& fx2)
    {
        fx2.plugIn();
        ASSERT_TRUE(eventually([] { return GetPipes() == 2; }));
        const Bytes message{0x04, kCommand, 0x42, static_cast<std::uint8_t>(kCommand + 0x42)};
        EXPECT_EQ(USBWrite(2000, 4, message.data(), 0), 1);
        std::array<uint8_t, 16384> in{};
        ASSERT_EQ(USBRead(2000, 64, in.data(), 0), 6);
        EXPECT_EQ(in[3], 0x42);
    }

    // No further deliveries over a few timer periods.
    template <typename Counter>
    static bool staysAt(const Counter& counter)
    {
        const int before = counter.load();
        std::this_thread::sleep_for(100ms);
        return counter.load() == before;
    }
};

TEST_F(UsbFaults, DeviceVanishesDuringLiveData)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});
    for (int i = 0; i < 3; ++i)
        fx2->queueIn(Bytes(504, static_cast<std::uint8_t>(i)));
    EXPECT_NE(USB_Start_Live_Data(onLive), 0u);
    ASSERT_TRUE(eventually([] { return liveCalls >= 3; }));
    fx2->unplug();
    // The read that finds the device gone sets the abort flag: the timer ends.
    EXPECT_TRUE(eventually([&] { return staysAt(liveCalls); }));
    USB_Stop_Live_Data();
    core_->setBehaviour({});
    exchangeWorksAgain(*fx2);
}

TEST_F(UsbFaults, DeviceVanishesDuringTheStreamWhichReportsItsEnd)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});
    for (int i = 0; i < 4; ++i)
        fx2->queueIn(Bytes(512, static_cast<std::uint8_t>(i)));
    fx2->pullOutDuringNextRead();  // after the queued blocks
    ASSERT_EQ(GetCallBack(0, 0, 1u << 20, onStream), 1);
    // The host answers "stop" to the empty delivery: the stream ends by itself.
    ASSERT_TRUE(eventually([] { return streamEmptyCalls >= 2; }));
    EXPECT_TRUE(staysAt(streamCalls));
    EXPECT_EQ(StopReadOVD(), 0);  // nothing left to stop
    core_->setBehaviour({});
    exchangeWorksAgain(*fx2);
}

TEST_F(UsbFaults, StreamWhoseHostGoesOnAfterThePullOutStopsOnStopReadOvd)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    core_->setBehaviour({.silent = true});
    streamGoOnWhenEmpty = true;
    fx2->pullOutDuringNextRead();
    ASSERT_EQ(GetCallBack(0, 0, 1u << 20, onStream), 1);
    ASSERT_TRUE(eventually([] { return streamEmptyCalls >= 5; }));  // "0 bytes" on every tick
    EXPECT_EQ(StopReadOVD(), 1);
    EXPECT_TRUE(staysAt(streamCalls));
    core_->setBehaviour({});
    exchangeWorksAgain(*fx2);
}

TEST_F(UsbFaults, DeviceVanishesInTheMiddleOfAHexDownload)
{
    // Enough code above 0x2000 for several 0xA3 writes after the loader.
    std::string hex;
    char line[64];
    for (unsigned address = 0x2000; address < 0x6000; address += 16) {
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":10%04X00", address);
        hex += line;
        for (int i = 0; i < 16; ++i) {
            hex += "A5";
            sum += 0xA5;
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        hex += line;
    }
    const auto path = writeFile("big.hex", hex + ":00000001FF\n");

    for (const int controlsBeforeGone : {0, 1, 3, 6}) {
        SCOPED_TRACE(controlsBeforeGone);
        auto fx2 = std::make_shared<SimFx2>(core_);
        corax::usb::setBackendForTesting(std::make_shared<VanishingBackend>(fx2, controlsBeforeGone));
        ASSERT_EQ(GetPipes(), 2);
        EXPECT_EQ(LoadFile(1, path.c_str()), -1);
        EXPECT_FALSE(fx2->present());
        // The library finds out at its next use and lets the device go.
        EXPECT_TRUE(eventually([] { return GetPipes() == 0; }));
        exchangeWorksAgain(*fx2);
    }
}

}  // namespace
