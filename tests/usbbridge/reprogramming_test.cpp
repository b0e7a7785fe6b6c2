// The USB reprogramming job through the exports against the simulated FX2
// controller running the unlock program: what reaches the logger's memory,
// the checksums, the progress and the single status of every job, the log,
// stopping, and a logger or cable that fails in the middle.
#include <algorithm>
#include <numeric>
#include <regex>
#include <sstream>

#include "bridge.hpp"
#include "usb_fixture.hpp"

using namespace usbtest;
using corax::sim::ReprogramRecord;
using corax::sim::ReprogramScript;
using Program = SimFx2::Program;

namespace {

using namespace std::chrono_literals;

// What the job reported through the host procedures.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> statuses;
    std::vector<std::pair<int32_t, int32_t>> progress;  // count, kind
    std::vector<std::string> questions;
    uint8_t answer = 0;  // to the question: 0 Cancel
    std::function<void(int32_t count, int32_t kind)> onProgress;
};
Reports* reports = nullptr;

void statusProc(int32_t code)
{
    std::lock_guard lock(reports->mutex);
    reports->statuses.push_back(code);
    reports->changed.notify_all();
}

void progressProc(int32_t count, int32_t kind)
{
    std::function<void(int32_t, int32_t)> hook;
    {
        std::lock_guard lock(reports->mutex);
        reports->progress.emplace_back(count, kind);
        hook = reports->onProgress;
    }
    if (hook)
        hook(count, kind);
}

uint8_t questionProc(const char* text, const char* caption)
{
    std::lock_guard lock(reports->mutex);
    reports->questions.push_back(std::string(caption) + "|" + text);
    return reports->answer;
}

Bytes pattern(std::size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}

void putLittle32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A firmware file: header, main section, secondary section, 70-byte trailer.
Bytes firmware(uint8_t flags, const Bytes& main, const Bytes& secondary)
{
    Bytes file;
    putLittle32(file, 0x01020304);
    file.push_back(flags);
    const bool hasMain = flags & 1;
    const bool hasSecondary = flags & 2;
    putLittle32(file, static_cast<uint32_t>(hasMain ? main.size() : secondary.size()));
    if (hasMain && hasSecondary)
        putLittle32(file, static_cast<uint32_t>(secondary.size()));
    if (hasMain)
        file.insert(file.end(), main.begin(), main.end());
    if (hasSecondary)
        file.insert(file.end(), secondary.begin(), secondary.end());
    Bytes trailer(70, 0);
    const std::string version = "L1.23";
    std::copy(version.begin(), version.end(), trailer.begin());
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// The secondary section as the logger must receive it.
Bytes asSent(Bytes secondary)
{
    secondary[0] = 0x33;
    if (secondary.size() > 7)
        secondary[7] = 5;
    return secondary;
}

// The file's bytes from `start` to its end: what follows a section (the
// secondary section and the trailer after it) goes to the logger too.
Bytes from(const Bytes& file, std::size_t start)
{
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
}

uint32_t byteSum(const Bytes& bytes) { return std::accumulate(bytes.begin(), bytes.end(), uint32_t{0}); }

// Only the given sectors are sent; they follow each other from offset 0.
std::array<corax::sim::SectorPlan, 12> onlySectors(std::initializer_list<int> wanted)
{
    std::array<corax::sim::SectorPlan, 12> plan{};
    uint32_t offset = 0;
    for (int sector : wanted) {
        plan[static_cast<std::size_t>(sector)] = {offset, true};
        offset += static_cast<uint32_t>(corax::sim::sectorBlocks(static_cast<std::size_t>(sector)) * 256);
    }
    for (std::size_t sector = 1; sector < plan.size(); ++sector)
        if (std::find(wanted.begin(), wanted.end(), static_cast<int>(sector)) == wanted.end())
            plan[sector] = {0, false};
    return plan;
}

std::size_t count(const std::vector<Bytes>& messages, const Bytes& wanted)
{
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), wanted));
}

const Bytes kFirmwareStart{0x04, 0x84, 0x00, 0x00};
const Bytes kCancel{0x04, 0x8C, 0x00, 0x00};

class Reprogramming : public UsbFixture {
protected:
    void SetUp() override
    {
        UsbFixture::SetUp();
        reports = &reports_;
        writeFile("HEX/unlock1.hex", hexText({{0x0000, program("CORAX-UNLOCK model 1")}}));
        writeFile("HEX/unlock2.hex", hexText({{0x0000, program("CORAX-UNLOCK")}}));
        writeFile("HEX/bootloader.hex", hexText({{0x0000, program("CORAX-BOOTLOADER")}}));
        writeFile("HEX/Communication.hex", hexText({{0x0000, program("communication")}}));
        corax::usb::reprogram::JobTimings fast;
        for (auto* wait : {&fast.unlockWait, &fast.unlockRetryWait, &fast.unlockExtraWait, &fast.ackReadGap,
                           &fast.selectGap, &fast.selectReadGap, &fast.sumPause, &fast.cancelPause,
                           &fast.bootLoaderWait, &fast.restoreBootLoaderWait, &fast.restoreCommunicationWait})
            *wait = 0ms;
        // The simulated device answers at once or never: a long read only
        // costs transfers here.
        for (auto* wait : {&fast.ackReadWait, &fast.selectReadWait, &fast.sumReadWait, &fast.manufacturingReadWait})
            *wait = 10ms;
        bridge().setJobTimings(fast);
        SendEEPROMStatusCallBack(statusProc);
        SendReprogrammingProgress(progressProc);
        SendReprogrammingQuestion(questionProc);
        log_ = folder_ / "reprogramming.log";
    }

    void TearDown() override
    {
        StopReprogramming();
        bridge().joinJob();
        SendEEPROMStatusCallBack(nullptr);
        SendReprogrammingProgress(nullptr);
        SendReprogrammingQuestion(nullptr);
        bridge().setJobTimings({});
        UsbFixture::TearDown();
        reports = nullptr;
    }

    static corax::usb::Bridge& bridge() { return corax::usb::Bridge::instance(); }

    static Bytes program(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // Between the cases of a table: no device, nothing reported yet.
    void freshStart()
    {
        devices_.clear();
        std::lock_guard lock(reports_.mutex);
        reports_.statuses.clear();
        reports_.progress.clear();
        reports_.questions.clear();
    }

    std::shared_ptr<SimFx2> plugLogger(const ReprogramScript& script)
    {
        auto fx2 = plug();
        fx2->setReprogramScript(script);
        return fx2;
    }

    // Starts a job and waits (bounded) for its status; the thread has ended
    // when this returns.
    std::vector<int32_t> run(const Bytes& file, uint8_t model)
    {
        const auto path = writeFile("Firmware/test.frm", std::string(file.begin(), file.end()));
        EXPECT_EQ(LoadEEPROM(path.c_str(), log_.c_str(), 0, model), 1);
        waitForStatuses(1);
        bridge().joinJob();
        EXPECT_FALSE(bridge().jobRunning());
        std::lock_guard lock(reports_.mutex);
        return reports_.statuses;
    }

    void waitForStatuses(std::size_t n)
    {
        std::unique_lock lock(reports_.mutex);
        reports_.changed.wait_for(lock, 120s, [&] { return reports_.statuses.size() >= n; });
    }

    std::vector<std::pair<int32_t, int32_t>> progress()
    {
        std::lock_guard lock(reports_.mutex);
        return reports_.progress;
    }

    std::string logText() const
    {
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Reports reports_;
    std::filesystem::path log_;
};

// ---- Whole jobs -------------------------------------------------------------

TEST_F(Reprogramming, BothSectionsReachTheLoggerWholeAndAreVerified)
{
    ReprogramScript script;
    script.hardwareType = 0x70;
    auto fx2 = plugLogger(script);
    // Three BOOT sectors, one FLASH sector and a part of the next.
    const Bytes main = pattern(3 * 8192 + 32768 + 1000, 1);
    const Bytes secondary = pattern(700, 9);
    const Bytes file = firmware(3, main, secondary);
    EXPECT_EQ(run(file, 2), std::vector<int32_t>{1});

    const ReprogramRecord record = fx2->reprogramRecord();
    // Secondary: from the section's start to the end of the file (trailer
    // included), its first chunk rewritten, finished with 0xC2 after the sum.
    const Bytes afterMain = from(file, 13 + main.size());
    EXPECT_EQ(record.secondaryImage, asSent(afterMain));
    EXPECT_TRUE(record.secondaryFinished);
    EXPECT_EQ(record.firmwareStarts, 1);
    // Main: every sector selected in order; the file from the image on, then
    // erased flash.
    EXPECT_EQ(record.selects, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(record.mainImage.size(), 3 * 8192u + 8 * 32768u);
    const Bytes fromMain = from(file, 13);
    EXPECT_TRUE(std::equal(fromMain.begin(), fromMain.end(), record.mainImage.begin()));
    EXPECT_TRUE(std::all_of(record.mainImage.begin() + static_cast<std::ptrdiff_t>(fromMain.size()),
                            record.mainImage.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(record.mainFinished);
    EXPECT_EQ(record.cancels, 0);
    // Model 2 hands the controller to the boot loader at the end.
    EXPECT_EQ(fx2->programsStarted(), (std::vector<Program>{Program::Unlock, Program::BootLoader}));

    // Progress: start, secondary steps (700 / 64 / 100 rounds to a step of
    // 1: one per chunk of the 770 bytes sent), section done, 2 per main
    // block, section done.
    const auto steps = progress();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<int32_t, int32_t>{0, 0}));
    std::vector<std::pair<int32_t, int32_t>> expected{{0, 0}};
    for (int32_t i = 1; i <= 13; ++i)
        expected.emplace_back(i, 2);
    expected.emplace_back(0, 6);
    for (int32_t i = 1; i <= 3 * 32 + 8 * 128; ++i)
        expected.emplace_back(2 * i, 1);
    expected.emplace_back(0, 6);
    EXPECT_EQ(steps, expected);
}

TEST_F(Reprogramming, ControllerProgramAfterTheJobFollowsFlagsAndModel)
{
    struct Case {
        uint8_t flags;
        uint8_t model;
        uint8_t hardware;
        uint8_t secondaryKind;
        std::vector<Program> programs;
    };
    const std::vector<Case> cases{
        {2, 2, 0x70, 0, {Program::Unlock, Program::Communication}},  // secondary only, kind 0
        {2, 2, 0x70, 1, {Program::Unlock}},                          // secondary only, kind 1
        {6, 2, 0x70, 0, {Program::Unlock, Program::BootLoader}},
        {1, 1, 0x71, 0, {Program::Unlock, Program::Communication}},
        {1, 2, 0x70, 0, {Program::Unlock, Program::BootLoader}},
        {3, 130, 0x82, 0, {Program::Unlock}},  // ARM: left as it is
        {7, 130, 0x82, 0, {Program::Unlock, Program::BootLoader}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " model " << int(c.model) << " kind "
                                        << int(c.secondaryKind));
        freshStart();
        ReprogramScript script;
        script.hardwareType = c.hardware;
        script.secondaryKind = c.secondaryKind;
        script.sectors = onlySectors({1});
        auto fx2 = plugLogger(script);
        EXPECT_EQ(run(firmware(c.flags, pattern(300, 3), pattern(80, 4)), c.model), std::vector<int32_t>{1});
        EXPECT_EQ(fx2->programsStarted(), c.programs);
    }
}

// ---- Secondary section ------------------------------------------------------

TEST_F(Reprogramming, SecondaryChunksAddressesAndTheRewrittenFirstChunk)
{
    struct Case {
        uint8_t kind;
        std::size_t length;
        std::vector<std::pair<uint16_t, std::size_t>> chunks;  // address, size
    };
    // The section and the 70-byte trailer after it.
    const std::vector<Case> cases{
        {0, 100, {{0, 64}, {64, 64}, {128, 42}}},
        {0, 5, {{0, 64}, {64, 11}}},  // byte 7 lies in the trailer
        {1, 100, {{33, 31}, {64, 64}, {128, 64}, {192, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " length " << c.length);
        freshStart();
        ReprogramScript script;
        script.secondaryKind = c.kind;
        auto fx2 = plugLogger(script);
        Bytes secondary(c.length, 0xAA);  // neither forced byte is in the file
        const Bytes file = firmware(2, {}, secondary);
        EXPECT_EQ(run(file, 1), std::vector<int32_t>{1});

        const ReprogramRecord record = fx2->reprogramRecord();
        std::vector<std::pair<uint16_t, std::size_t>> chunks;
        for (const auto& [address, bytes] : record.secondaryBlocks)
            chunks.emplace_back(address, bytes.size());
        EXPECT_EQ(chunks, c.chunks);
        ASSERT_FALSE(record.secondaryBlocks.empty());
        const Bytes& first = record.secondaryBlocks.front().second;
        EXPECT_EQ(first[0], 0x33);
        EXPECT_EQ(first[1], 0xAA);
        EXPECT_EQ(first[7], 5);
        // The logger's sum covers the rewritten bytes and matched the job's
        // (else status 11); the final 0xC2 is no part of it.
        EXPECT_EQ(record.secondarySum, byteSum(asSent(from(file, 9))));
        EXPECT_TRUE(record.secondaryFinished);
        const Bytes finish{0x06, 0x78, 0x00, static_cast<uint8_t>(c.kind == 0 ? 0 : 33), 0x01, 0xC2};
        EXPECT_EQ(fx2->messagesOut().back(), finish);
        // One progress step per chunk here (length / chunk / 100 is 0).
        int32_t expectedCount = 0;
        for (const auto& step : progress()) {
            if (step.second == 2) {
                EXPECT_EQ(step.first, ++expectedCount);
            }
        }
        EXPECT_EQ(expectedCount, static_cast<int32_t>(c.chunks.size()));
    }
}

TEST_F(Reprogramming, ManufacturingFlagDecidesWhetherTheMainSectionIsWrittenOnArm34)
{
    struct Case {
        uint8_t hardware;
        uint8_t model;
        uint8_t flag;
        bool mainWritten;
    };
    for (const Case c :
         {Case{0x83, 131, 0, false}, Case{0x83, 131, 1, true}, Case{0x82, 130, 0, false}, Case{0x70, 2, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.hardware) << " flag " << int(c.flag));
        freshStart();
        ReprogramScript script;
        script.hardwareType = c.hardware;
        script.manufacturingFlag = c.flag;
        script.sectors = onlySectors({1});
        auto fx2 = plugLogger(script);
        const Bytes file = firmware(3, pattern(500, 6), pattern(90, 5));
        EXPECT_EQ(run(file, c.model), std::vector<int32_t>{1});
        const auto record = fx2->reprogramRecord();
        EXPECT_EQ(record.secondaryImage, asSent(from(file, 13 + 500)));
        EXPECT_EQ(!record.selects.empty(), c.mainWritten);
        EXPECT_EQ(record.mainFinished, c.mainWritten);
        const bool asked = count(record.messages, {0x15, 0xBC, 0x02, 0xD3}) == 1;
        EXPECT_EQ(asked, c.hardware >= 0x82);
    }
}

// ---- Main section -----------------------------------------------------------

TEST_F(Reprogramming, BlocksAtTheEndOfTheImage)
{
    // The sector's data start 10 bytes before the end of the main section:
    // the file gives those and its 70-byte trailer. A FLASH block is those
    // 80 bytes and 176 x 0xFF; a BOOT block goes as the file gives it, then
    // 0xFF blocks for the rest of the sector (the file has nothing left).
    struct Case {
        int sector;
        std::vector<std::size_t> sizes;
    };
    const Bytes main = pattern(5000, 7);
    const Bytes file = firmware(1, main, {});
    for (const auto& c : {Case{4, std::vector<std::size_t>(128, 256)}, Case{1, [] {
                                                                                std::vector<std::size_t> sizes(32, 256);
                                                                                sizes[0] = 80;
                                                                                return sizes;
                                                                            }()}}) {
        SCOPED_TRACE(c.sector);
        freshStart();
        ReprogramScript script;
        script.sectors = onlySectors({});
        script.sectors[static_cast<std::size_t>(c.sector)] = {static_cast<uint32_t>(main.size() - 10), true};
        auto fx2 = plugLogger(script);
        EXPECT_EQ(run(file, 1), std::vector<int32_t>{1});
        const auto record = fx2->reprogramRecord();
        EXPECT_EQ(record.mainBlockSizes, c.sizes);
        const std::size_t sent = std::accumulate(c.sizes.begin(), c.sizes.end(), std::size_t{0});
        const Bytes tail = from(file, 9 + main.size() - 10);
        ASSERT_EQ(tail.size(), 80U);
        Bytes expected = tail;
        expected.resize(c.sizes.size() * 256, 0xFF);
        ASSERT_EQ(record.mainImage.size(), main.size() - 10 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.mainImage.begin() + (main.size() - 10)));
        EXPECT_EQ(record.mainSum, byteSum(tail) + (sent - 80) * 0xFF);
    }
}

TEST_F(Reprogramming, SectorAskedForAgainIsSentWholeFromItsStartAndCountedOnce)
{
    ReprogramScript script;
    script.resendSector = 2;
    script.resendAtBlock = 5;
    script.sectors = onlySectors({1, 2, 3});
    auto fx2 = plugLogger(script);
    const Bytes main = pattern(3 * 8192, 11);
    EXPECT_EQ(run(firmware(1, main, {}), 1), std::vector<int32_t>{1});

    const auto record = fx2->reprogramRecord();
    EXPECT_EQ(record.mainImage, main);
    EXPECT_EQ(record.mainBlockSizes.size(), 3 * 32u + 6);  // blocks 0..5 of sector 2 went twice
    // The count goes back to the sector's start (the block answered 0xE0 is
    // not counted) and ends at 2 per block of the image.
    std::vector<int32_t> counts;
    for (const auto& [value, kind] : progress())
        if (kind == 1)
            counts.push_back(value);
    ASSERT_EQ(counts.size(), 3 * 32u + 5);
    EXPECT_EQ(counts[32 + 4], 2 * (32 + 5));
    EXPECT_EQ(counts[32 + 5], 2 * (32 + 1));
    EXPECT_EQ(counts.back(), 2 * 3 * 32);
    const std::string log = logText();
    EXPECT_NE(log.find("Writing BOOT sector 2... Failed ! Retransmitting . . . \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Writing BOOT sector 2... OK   - Elapsed Time: "), std::string::npos) << log;
}

TEST_F(Reprogramming, SumMismatchEndsWithElevenAndNeverReportsSuccess)
{
    struct Case {
        const char* name;
        uint8_t flags;
        bool wrongSecondary;
        bool wrongMain;
        bool mainCancelled;
    };
    for (const Case c : {Case{"secondary", 2, true, false, false}, Case{"main", 1, false, true, true}}) {
        SCOPED_TRACE(c.name);
        freshStart();
        ReprogramScript script;
        script.wrongSecondarySum = c.wrongSecondary;
        script.wrongMainSum = c.wrongMain;
        script.sectors = onlySectors({1});
        auto fx2 = plugLogger(script);
        EXPECT_EQ(run(firmware(c.flags, pattern(400, 1), pattern(100, 2)), 1), std::vector<int32_t>{11});
        const auto record = fx2->reprogramRecord();
        EXPECT_FALSE(record.mainFinished);
        EXPECT_FALSE(record.secondaryFinished);
        EXPECT_EQ(record.cancels, c.mainCancelled ? 1 : 0);
        EXPECT_EQ(logText().find("SUCCESSFULLY"), std::string::npos);
    }
}

// ---- Early ends -------------------------------------------------------------

TEST_F(Reprogramming, EarlyEndsAndWhatReachedTheLogger)
{
    struct Case {
        const char* name;
        std::function<void(ReprogramScript&)> script;
        std::function<Bytes()> file;
        uint8_t model;
        int32_t status;
        bool hardwareAsked;  // the check ran before the end
    };
    const Bytes main = pattern(300, 1);
    const Bytes secondary = pattern(100, 2);
    const std::vector<Case> cases{
        {"flags 4", {}, [&] { return firmware(4, main, secondary); }, 2, 2, true},
        {"flags 5", {}, [&] { return firmware(5, main, secondary); }, 2, 2, true},
        {"flags 0", {}, [&] { return firmware(0, main, secondary); }, 2, 2, true},
        {"flags 8", {}, [&] { return firmware(8, main, secondary); }, 2, 2, true},
        {"lengths beyond the file",
         {},
         [&] {
             Bytes file = firmware(3, main, secondary);
             file.resize(13 + main.size() + 50);
             return file;
         },
         2,
         2,
         true},
        {"header cut short", {}, [] { return Bytes{1, 2, 3, 4, 3, 0}; }, 2, 2, true},
        {"settings state", [](ReprogramScript& s) { s.settingsState = 1; },
         [&] { return firmware(3, main, secondary); }, 2, 12, true},
        {"secondary kind FF", [](ReprogramScript& s) { s.secondaryKind = 0xFF; },
         [&] { return firmware(3, main, secondary); }, 2, 7, true},
        {"no pipes after unlock", [](ReprogramScript& s) { s.unlockShowsPipes = false; },
         [&] { return firmware(3, main, secondary); }, 2, 5, false},
        {"question cancelled", [](ReprogramScript& s) { s.hardwareType = 0x71; },
         [&] { return firmware(3, main, secondary); }, 2, 5, true},
        {"firmware start refused", [](ReprogramScript& s) { s.rejectFirmwareStart = true; },
         [&] { return firmware(3, main, secondary); }, 2, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        ReprogramScript script;
        script.hardwareType = 0x70;
        if (c.script)
            c.script(script);
        auto fx2 = plugLogger(script);
        EXPECT_EQ(run(c.file(), c.model), std::vector<int32_t>{c.status});
        const auto record = fx2->reprogramRecord();
        EXPECT_EQ(count(record.messages, {0x04, 0x94, 0x98, 0xCC}) > 0, c.hardwareAsked);
        EXPECT_EQ(count(record.messages, kFirmwareStart), std::string(c.name) == "firmware start refused" ? 1u : 0u);
        EXPECT_TRUE(record.secondaryBlocks.empty());
        EXPECT_TRUE(record.selects.empty());
    }
}

TEST_F(Reprogramming, CompatibilityQuestion)
{
    // Model 2 expects 0x70; 0x71 is asked about, 0x82 never is.
    struct Case {
        uint8_t hardware;
        uint8_t answer;
        bool asked;
        int32_t status;
    };
    for (const Case c : {Case{0x71, 0, true, 5}, Case{0x71, 1, true, 1}, Case{0x82, 0, false, 1}}) {
        SCOPED_TRACE(testing::Message() << int(c.hardware) << " answer " << int(c.answer));
        freshStart();
        reports_.answer = c.answer;
        ReprogramScript script;
        script.hardwareType = c.hardware;
        auto fx2 = plugLogger(script);
        EXPECT_EQ(run(firmware(2, {}, pattern(70, 1)), 2), std::vector<int32_t>{c.status});
        EXPECT_EQ(reports_.questions,
                  c.asked ? std::vector<std::string>{"Hardware control|Selected firmware file is NOT compatible with "
                                                     "the connected device.\r\nReprogramming could DAMAGE your module!"}
                          : std::vector<std::string>{});
        EXPECT_EQ(fx2->reprogramRecord().firmwareStarts, c.status == 1 ? 1 : 0);
    }
    // Without a question procedure the answer is Cancel.
    SendReprogrammingQuestion(nullptr);
    freshStart();
    ReprogramScript script;
    script.hardwareType = 0x71;
    auto fx2 = plugLogger(script);
    EXPECT_EQ(run(firmware(2, {}, pattern(70, 1)), 2), std::vector<int32_t>{5});
    EXPECT_EQ(fx2->reprogramRecord().firmwareStarts, 0);
}

TEST_F(Reprogramming, FilesThatCannotBeUsed)
{
    auto fx2 = plug();
    // No firmware name, a missing firmware file, a log that cannot be opened.
    struct Case {
        std::string firmware;
        std::string log;
    };
    const auto good = writeFile("Firmware/good.frm", "x");
    for (const auto& c : {Case{"", log_.string()}, Case{(folder_ / "missing.frm").string(), log_.string()},
                          Case{good.string(), (folder_ / "no-such-dir" / "log").string()}}) {
        reports_.statuses.clear();
        EXPECT_EQ(LoadEEPROM(c.firmware.c_str(), c.log.c_str(), 0, 2), 1);
        waitForStatuses(1);
        bridge().joinJob();
        EXPECT_EQ(reports_.statuses, std::vector<int32_t>{2});
    }
    EXPECT_TRUE(fx2->controlTransfers().empty());  // the unlock program never went in
    // A missing unlock program ends the job before anything reaches the logger.
    std::filesystem::remove(folder_ / "HEX/unlock2.hex");
    reports_.statuses.clear();
    EXPECT_EQ(run(firmware(2, {}, pattern(70, 1)), 2), std::vector<int32_t>{4});
    EXPECT_TRUE(fx2->messagesOut().empty());
}

// ---- The log ----------------------------------------------------------------

TEST_F(Reprogramming, LogLinesAreAppendedWithCrLf)
{
    ReprogramScript script;
    script.sectors = onlySectors({1, 4});
    plugLogger(script);
    std::ofstream(log_, std::ios::binary) << "earlier run\r\n";
    EXPECT_EQ(run(firmware(3, pattern(9000, 1), pattern(64, 2)), 1), std::vector<int32_t>{1});
    // Every line ends with CR LF; times and elapsed seconds are masked.
    const std::string log = logText();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << log;
        std::string text = log.substr(at, end - at);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"), "<time>");
        lines.push_back(std::regex_replace(text, std::regex(R"(Time: \d+ sec\.$)"), "Time: <n> sec."));
        at = end + 2;
    }
    const std::string stars(49, '*');
    std::vector<std::string> expected{"earlier run", "", stars, "CORAX reprogramming started at: <time>",
                                      "EEPROM reprogrammed successfully.  - Elapsed Time: <n> sec."};
    for (int sector = 1; sector <= 11; ++sector)
        expected.push_back(std::string("Writing ") + (sector <= 3 ? "BOOT" : "FLASH") + " sector " +
                           std::to_string(sector) + "... OK   - Elapsed Time: <n> sec.");
    expected.push_back("CORAX reprogramming finished SUCCESSFULLY. ");
    expected.push_back(stars);
    EXPECT_EQ(lines, expected);
}

// ---- Stopping, failures in the middle, one job at a time -----------------------

TEST_F(Reprogramming, StopDuringTheMainSectionCancelsAndEndsWithTen)
{
    auto fx2 = plugLogger({});
    reports_.onProgress = [](int32_t count, int32_t kind) {
        if (kind == 1 && count == 40)
            StopReprogramming();
    };
    EXPECT_EQ(run(firmware(1, pattern(3 * 8192, 1), {}), 1), std::vector<int32_t>{10});
    const auto record = fx2->reprogramRecord();
    EXPECT_EQ(record.mainBlockSizes.size(), 20u);  // none after the stop
    EXPECT_EQ(record.cancels, 1);
    EXPECT_EQ(fx2->messagesOut().back(), kCancel);
    EXPECT_FALSE(record.mainFinished);
    // The device is usable again right away.
    EXPECT_EQ(GetPipes(), 2);
    EXPECT_NE(GetCoraxHW(), 255);
}

TEST_F(Reprogramming, LoggerOrCableLostInTheMiddle)
{
    struct Case {
        const char* name;
        std::function<void(ReprogramScript&)> script;
        std::function<void(SimFx2&)> atBlock20;
    };
    const std::vector<Case> cases{
        {"silent logger", [](ReprogramScript& s) { s.silentAfterBlocks = 20; }, {}},
        {"sector select unanswered", [](ReprogramScript& s) { s.silentSelects = true; }, {}},
        {"block refused",
         [](ReprogramScript& s) {
             s.failSector = 2;
             s.failAtBlock = 3;
         },
         {}},
        {"cable pulled", {}, [](SimFx2& fx2) { fx2.unplug(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        ReprogramScript script;
        script.sectors = onlySectors({1, 2});
        if (c.script)
            c.script(script);
        auto fx2 = plugLogger(script);
        SimFx2* raw = fx2.get();
        reports_.onProgress = [&c, raw](int32_t count, int32_t kind) {
            if (kind == 1 && count == 40 && c.atBlock20)
                c.atBlock20(*raw);
        };
        EXPECT_EQ(run(firmware(1, pattern(2 * 8192, 1), {}), 1), std::vector<int32_t>{10});
        EXPECT_EQ(logText().find("SUCCESSFULLY"), std::string::npos);
        reports_.onProgress = nullptr;
        std::filesystem::remove(log_);
    }
    // A logger that stops answering in the secondary section: status 5.
    freshStart();
    ReprogramScript script;
    script.silentFinish = true;
    plugLogger(script);
    EXPECT_EQ(run(firmware(2, {}, pattern(100, 1)), 1), std::vector<int32_t>{5});
    EXPECT_NE(logText().find("Secondary processor reprogramming failed.  \r\n"), std::string::npos);
}

TEST_F(Reprogramming, SecondJobWhileOneRunsIsRefusedAndTheFirstGoesOn)
{
    auto fx2 = plugLogger({});
    // The first job waits in its compatibility question until released.
    std::mutex gate;
    std::unique_lock hold(gate);
    static std::mutex* gatePointer;
    gatePointer = &gate;
    SendReprogrammingQuestion([](const char*, const char*) -> uint8_t {
        std::lock_guard wait(*gatePointer);
        return 1;
    });
    ReprogramScript script;
    script.hardwareType = 0x71;  // model 2 expects 0x70: asked
    fx2->setReprogramScript(script);
    const auto path = writeFile("Firmware/a.frm", [] {
        const Bytes file = firmware(2, {}, pattern(200, 1));
        return std::string(file.begin(), file.end());
    }());
    ASSERT_EQ(LoadEEPROM(path.c_str(), log_.c_str(), 0, 2), 1);
    ASSERT_TRUE(eventually([&] { return fx2->reprogramRecord().messages.size() >= 1; }));
    EXPECT_EQ(LoadEEPROM(path.c_str(), log_.c_str(), 0, 2), 0);
    {
        std::lock_guard lock(reports_.mutex);
        EXPECT_EQ(reports_.statuses, std::vector<int32_t>{2});  // at once, for the refused call
    }
    hold.unlock();
    waitForStatuses(2);
    bridge().joinJob();
    EXPECT_EQ(reports_.statuses, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(fx2->reprogramRecord().firmwareStarts, 1);
    // Once it has ended, a new job starts.
    reports_.statuses.clear();
    EXPECT_EQ(run(firmware(2, {}, pattern(200, 1)), 2), std::vector<int32_t>{1});
}

}  // namespace

namespace {

// With the real waits, a stop ends the job while it waits for an answer that
// does not come (an acknowledgement: up to 10 x 10 reads of 10 s; a sector
// select: 20 x 200 reads of 50 s). The status wait of run() is the safety net.
TEST_F(Reprogramming, StopEndsTheLongWaits)
{
    struct Case {
        const char* name;
        std::function<void(ReprogramScript&)> script;
    };
    const std::vector<Case> cases{
        {"acknowledgement", [](ReprogramScript& s) { s.silentAfterBlocks = 1; }},
        {"sector select", [](ReprogramScript& s) { s.silentSelects = true; }},
    };
    corax::usb::reprogram::JobTimings real;
    real.unlockWait = 0ms;  // to reach the waits that matter at once
    bridge().setJobTimings(real);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        SimFx2::Options options;
        options.realTime = true;
        auto fx2 = plug(options);
        ReprogramScript script;
        c.script(script);
        fx2->setReprogramScript(script);
        std::thread stopper([&] {
            eventually([&] { return !fx2->reprogramRecord().selects.empty() && fx2->waitingTransfers() > 0; });
            StopReprogramming();
        });
        EXPECT_EQ(run(firmware(1, pattern(1000, 1), {}), 1), std::vector<int32_t>{10});
        stopper.join();
        EXPECT_EQ(count(fx2->reprogramRecord().messages, kCancel), 1u);  // sent, even to a silent logger
    }
}

}  // namespace
