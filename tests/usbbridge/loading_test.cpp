// Controller firmware loading through the exports: the exact 0xA0/0xA3
// control-transfer sequence the simulated FX2 receives, and HEX files that
// are refused before anything is sent.
#include <cstdio>
#include <functional>

#include "bridge.hpp"
#include "fx2_download.hpp"
#include "usb_fixture.hpp"

using namespace usbtest;
using corax::usb::HexSegment;
using corax::usb::LoaderKind;

namespace {

using Control = SimFx2::ControlTransfer;

// Byte i is first + 7·i, wrapping at 256; the four seeds below are 0x10 apart, so kLow0, kLow1,
// kLow2 and kHigh differ in every byte and a 16-byte memory read tells which file reached the
// device.
Bytes pattern(std::size_t size, uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

// Value 1 holds the 8051 in reset and 0 releases it, as Reset8051HoldsAndReleasesThroughCpucs
// shows; the five fields are requestType, request, value, index and data, in the order
// expectSequence compares them.
Control cpucs(uint8_t value) { return {0x40, 0xA0, 0xE600, 0, {value}}; }

Control internalWrite(uint16_t address, Bytes data) { return {0x40, 0xA0, address, 0, std::move(data)}; }

// The index 0xBEEF is compared exactly by expectSequence, so a change here has to match what the
// loader path sends.
Control externalWrite(uint16_t address, Bytes data) { return {0x40, 0xA3, address, 0xBEEF, std::move(data)}; }

// The loader program's own writes: its segments with 0xA0 between the two CPUCS requests.
std::vector<Control> loaderSequence(LoaderKind kind)
{
    // The loader's segments go in while the CPU is held in reset, and the final cpucs(0) starts
    // the loader before any 0xA3 write is expected.
    const auto& image = corax::usb::loaderImage(kind);
    std::vector<Control> sequence{cpucs(1)};
    for (const HexSegment& s : image.segments)
        sequence.push_back(internalWrite(s.address, Bytes(image.data(s), image.data(s) + s.length)));
    sequence.push_back(cpucs(0));
    return sequence;
}

// The size is asserted first so the indexed loop never reads past either vector; SCOPED_TRACE(i)
// names the first transfer that differs.
void expectSequence(const std::vector<Control>& got, const std::vector<Control>& wanted)
{
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].requestType, wanted[i].requestType);
        EXPECT_EQ(got[i].request, wanted[i].request);
        EXPECT_EQ(got[i].value, wanted[i].value);
        EXPECT_EQ(got[i].index, wanted[i].index);
        EXPECT_EQ(got[i].data, wanted[i].data);
    }
}

const Bytes kLow0 = pattern(16, 0x10);
const Bytes kLow1 = pattern(16, 0x20);
const Bytes kLow2 = pattern(16, 0x30);
const Bytes kHigh = pattern(16, 0x90);

// A file with kHigh at 0x2000 and kLow0 at 0: our loader, the 0xA3 write,
// then the 0xA0 write under reset.
std::vector<Control> highThenLow()
{
    // The 0xA3 write must come while the loader runs, so the low write waits for a second reset
    // that also stops the loader.
    auto wanted = loaderSequence(LoaderKind::Fx2);
    wanted.push_back(externalWrite(0x2000, kHigh));
    wanted.push_back(cpucs(1));
    wanted.push_back(internalWrite(0x0000, kLow0));
    wanted.push_back(cpucs(0));
    return wanted;
}

class Loading : public UsbFixture {};

}  // namespace

// Reset8051 returns 1 for both 10 (hold) and 11 (release), and -1 once the device refuses control
// requests.
TEST_F(Loading, Reset8051HoldsAndReleasesThroughCpucs)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    EXPECT_EQ(Reset8051(10), 1);
    EXPECT_TRUE(fx2->cpuHeldInReset());
    EXPECT_EQ(Reset8051(11), 1);
    EXPECT_FALSE(fx2->cpuHeldInReset());
    expectSequence(fx2->controlTransfers(), {cpucs(1), cpucs(0)});
    fx2->refuseControlRequests(true);
    EXPECT_EQ(Reset8051(10), -1);
}

TEST_F(Loading, InternalOnlyFileGoesInWithoutTheLoader)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    // 0x0000 and 0x0010 touch (16 bytes each), so they are joined into one 32-byte write; 0x0030
    // leaves a gap and gets its own write, all under one reset with no loader.
    const auto path = writeFile("HEX/low.hex", hexText({{0x0000, kLow0}, {0x0010, kLow1}, {0x0030, kLow2}}));
    EXPECT_EQ(LoadFirmware(path.c_str()), 1);
    Bytes joined = kLow0;
    joined.insert(joined.end(), kLow1.begin(), kLow1.end());
    expectSequence(fx2->controlTransfers(),
                   {cpucs(1), internalWrite(0x0000, joined), internalWrite(0x0030, kLow2), cpucs(0)});
    EXPECT_EQ(fx2->memory(0x0030, 16), kLow2);
    // A successful load leaves the error text empty.
    EXPECT_EQ(corax::usb::lastLoadError(), "");
}

// Relative names from the host: LoadFile takes them as given (from the
// current directory), LoadFirmware and UploadCalibrationHex from the
// directory the process was in when the library was loaded; only the
// library's own programs come from the program folder.
TEST_F(Loading, HostGivenRelativeNamesAreNotTakenFromTheProgramFolder)
{
    const auto loadDirectory = std::filesystem::current_path();  // not changed since the start
    std::string pattern = "hexdir-XXXXXX";
    // mkdtemp works in the current directory here, which is the load directory, so `relative`
    // names a fresh subdirectory beneath it.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string relative = pattern + "/program.hex";
    std::string scratch = (std::filesystem::temp_directory_path() / "usbcwd-XXXXXX").string();
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    const std::filesystem::path current = scratch;
    // The same relative name is written under three bases with different code, so the memory at 0
    // shows which base a call read from.
    auto put = [&](const std::filesystem::path& base, const Bytes& code) {
        std::filesystem::create_directories((base / relative).parent_path());
        std::ofstream(base / relative) << hexText({{0x0000, code}});
    };
    put(folder_, kLow0);        // the program folder
    put(loadDirectory, kLow1);  // the directory at load
    put(current, kLow2);        // the directory at the call
    writeFile("HEX/Communication.hex", hexText({{0x0000, kHigh}}));
    std::filesystem::current_path(current);
    struct Case {
        const char* name;
        std::function<int32_t()> load;
        int32_t result;
        const Bytes& code;
    };
    // LoadFile signals success with 0 and LoadFirmware with 1; UploadCalibrationHex is masked to
    // its low byte, and LoadCommunicationFrimware returns nothing, so its lambda reports 0.
    const std::vector<Case> cases{
        {"LoadFile", [&] { return LoadFile(1, relative.c_str()); }, 0, kLow2},
        {"LoadFirmware", [&] { return LoadFirmware(relative.c_str()); }, 1, kLow1},
        {"UploadCalibrationHex", [&] { return UploadCalibrationHex(relative.c_str()) & 0xFF; }, 1, kLow1},
        {"LoadCommunicationFrimware",
         [] {
             LoadCommunicationFrimware();
             return 0;
         },
         0, kHigh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so memory at 0 holds only what this case loaded.
        devices_.clear();
        auto fx2 = plug();
        ASSERT_EQ(GetPipes(), 2);
        EXPECT_EQ(c.load(), c.result);
        EXPECT_EQ(fx2->memory(0x0000, 16), c.code);
    }
    // The working directory is restored before the removal, since `pattern` is relative to it.
    std::filesystem::current_path(loadDirectory);
    std::filesystem::remove_all(loadDirectory / pattern);
    std::filesystem::remove_all(current);
}

TEST_F(Loading, CodeAt0x2000GoesThroughOurLoaderWith0xA3)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    const auto path = writeFile("HEX/high.hex", hexText({{0x2000, kHigh}, {0x0000, kLow0}}));
    EXPECT_EQ(LoadFirmware(path.c_str()), 1);
    expectSequence(fx2->controlTransfers(), highThenLow());
    EXPECT_EQ(fx2->memory(0x2000, 16), kHigh);  // the simulated controller accepted 0xA3 from our loader
}

TEST_F(Loading, LoadFileNeedsTheCommunicationFirmwareAndPicksTheLoaderFamily)
{
    const auto high = writeFile("HEX/high.hex", hexText({{0x2000, kHigh}})).string();
    // Without the communication firmware, SetInterface fails and LoadFile returns -1; the loop
    // checks that no 0xA3 write was attempted.
    auto bare = plug({.communicationFirmware = false});
    EXPECT_EQ(LoadFile(1, high.c_str()), -1);  // SetInterface fails: nothing of the file is sent
    for (const auto& c : bare->controlTransfers())
        EXPECT_NE(c.request, 0xA3);

    devices_.clear();
    auto fx2 = plug();
    // Family 0 selects the An21xx loader; the file has nothing low, so the reset after the 0xA3
    // write is released with no internal write between.
    EXPECT_EQ(LoadFile(0, high.c_str()), 0);
    auto wanted = loaderSequence(LoaderKind::An21xx);
    wanted.push_back(externalWrite(0x2000, kHigh));
    wanted.push_back(cpucs(1));
    wanted.push_back(cpucs(0));
    expectSequence(fx2->controlTransfers(), wanted);

    EXPECT_EQ(LoadFile(1, (folder_ / "HEX/missing.hex").c_str()), -1);
    fx2->refuseControlRequests(true);
    EXPECT_EQ(LoadFile(1, high.c_str()), -1);
}

TEST_F(Loading, BadFilesAreRefusedBeforeAnythingIsSent)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    std::string corrupt = hexText({{0x0000, kLow0}, {0x0010, kLow1}});
    corrupt[corrupt.find('\n') + 12] ^= 0x01;  // one data digit of line 2 changed
    const auto corruptPath = writeFile("HEX/corrupt.hex", corrupt).string();
    const auto noEnd = writeFile("HEX/noend.hex", ":0100000055AA\n").string();

    EXPECT_EQ(LoadFirmware(corruptPath.c_str()), -1);
    EXPECT_NE(corax::usb::lastLoadError().find("corrupt.hex: line 2: record checksum"), std::string::npos)
        << corax::usb::lastLoadError();
    // A failure shows as 0xFF in the low byte of UploadCalibrationHex's result.
    EXPECT_EQ(UploadCalibrationHex(noEnd.c_str()) & 0xFF, 0xFF);
    EXPECT_NE(corax::usb::lastLoadError().find("line 2: file ends without an end-of-file record"), std::string::npos);
    EXPECT_EQ(LoadFile(1, corruptPath.c_str()), -1);
    EXPECT_EQ(LoadFirmware((folder_ / "HEX/missing.hex").c_str()), -1);
    EXPECT_NE(corax::usb::lastLoadError().find("missing.hex: cannot be opened"), std::string::npos);
    // None of the refused files sent a single control transfer.
    EXPECT_TRUE(fx2->controlTransfers().empty());
}

TEST_F(Loading, CalibrationHexLoadsLikeAnyFile)
{
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    // A calibration file at 0x0100 needs no loader: reset, one internal write, release.
    const auto path = writeFile("cal.hex", hexText({{0x0100, kLow0}}));
    EXPECT_EQ(UploadCalibrationHex(path.c_str()) & 0xFF, 1);
    expectSequence(fx2->controlTransfers(), {cpucs(1), internalWrite(0x0100, kLow0), cpucs(0)});
}

TEST_F(Loading, BareControllerGetsTheCommunicationFirmwareWhenOpened)
{
    writeFile("HEX/Communication.hex", hexText({{0x0000, kLow0}, {0x2000, kHigh}}));
    for (const auto speed : {corax::usb::Speed::High, corax::usb::Speed::Full}) {
        SCOPED_TRACE(static_cast<int>(speed));
        devices_.clear();
        // The chip's factory descriptors: no endpoints on the interface in use.
        auto fx2 = plug({.communicationFirmware = false, .speed = speed});
        EXPECT_EQ(fx2->endpoints(), 0);
        // The open loads the firmware and releases the device, which restarts as the logger.
        EXPECT_EQ(GetPipes(), 0);
        expectSequence(fx2->controlTransfers(), highThenLow());
        EXPECT_TRUE(fx2->communicationFirmware());
        EXPECT_EQ(SetInterface(), 0);
        EXPECT_EQ(fx2->opens(), 2);
        EXPECT_EQ(GetPipes(), 2);
    }
}

TEST_F(Loading, FirmwareLoadsReleaseTheDevice)
{
    writeFile("HEX/Communication.hex", hexText({{0x0000, kLow0}}));
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    LoadCommunicationFrimware();
    // A low-only file takes three transfers: hold, write, release; the device is then reopened,
    // which raises opens to 2.
    EXPECT_EQ(fx2->controlTransfers().size(), 3u);
    EXPECT_EQ(GetPipes(), 2);  // opened again
    EXPECT_EQ(fx2->opens(), 2);

    // The reopen happens even when the file cannot be opened, as opens reaching 3 shows.
    LoadJ2534Firmware();  // not installed here
    EXPECT_NE(corax::usb::lastLoadError().find("share/corax/J2534/J2534.hex: cannot be opened"), std::string::npos)
        << corax::usb::lastLoadError();
    EXPECT_EQ(GetPipes(), 2);
    EXPECT_EQ(fx2->opens(), 3);

    // Without an open device the loaders open one themselves.
    devices_.clear();
    // With no open device, LoadCommunicationFrimware opens the new one itself and sends the same
    // three transfers.
    auto other = plug();
    LoadCommunicationFrimware();
    EXPECT_EQ(other->controlTransfers().size(), 3u);
}

TEST_F(Loading, UnlockProgramAndBootLoaderForTheReprogrammingJob)
{
    auto& bridge = corax::usb::Bridge::instance();
    writeFile("HEX/unlock1.hex", hexText({{0x0000, kLow0}}));
    writeFile("HEX/unlock2.hex", hexText({{0x0000, kLow1}}));
    writeFile("HEX/bootloader.hex", hexText({{0x0000, kLow2}}));
    struct Case {
        uint8_t model;
        uint8_t expected;
        const Bytes& program;
    };
    // Model 1 loads unlock1.hex and expects 0x71; models 2 and 0x82 load unlock2.hex and expect
    // 0x70 and 0x82.
    for (const Case c : {Case{1, 0x71, kLow0}, Case{2, 0x70, kLow1}, Case{0x82, 0x82, kLow1}}) {
        SCOPED_TRACE(int(c.model));
        devices_.clear();
        auto fx2 = plug();
        ASSERT_EQ(GetPipes(), 2);
        EXPECT_EQ(bridge.loadUnlockProgram(c.model), 1);
        EXPECT_EQ(bridge.expectedHardwareType(), c.expected);
        expectSequence(fx2->controlTransfers(), {cpucs(1), internalWrite(0x0000, c.program), cpucs(0)});
    }
    devices_.clear();
    auto fx2 = plug();
    ASSERT_EQ(GetPipes(), 2);
    EXPECT_EQ(bridge.switchToBootLoader(), 1);
    expectSequence(fx2->controlTransfers(), {cpucs(1), internalWrite(0x0000, kLow2), cpucs(0)});

    // Once these files are removed, both calls return -1.
    std::filesystem::remove(folder_ / "HEX/unlock2.hex");
    std::filesystem::remove(folder_ / "HEX/bootloader.hex");
    EXPECT_EQ(bridge.loadUnlockProgram(3), -1);
    EXPECT_EQ(bridge.switchToBootLoader(), -1);
}
