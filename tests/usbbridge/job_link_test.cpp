// The reprogramming job driven through its link seam against a logger
// written from the loader's documented messages alone (not the simulated
// FX2): which file bytes reach the logger, the main-finish answer, and a
// job that has nothing to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>
#include <sstream>

#include "reprogram_job.hpp"

namespace {

using namespace corax::usb::reprogram;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 11 + (i >> 8));
    return bytes;
}

void put32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Header, main image, secondary image, the 70-byte trailer, `rest`.
Bytes firmware(std::uint8_t flags, const Bytes& main, const Bytes& secondary, const Bytes& rest = {})
{
    Bytes file;
    put32(file, 0x01020304);
    file.push_back(flags);
    const bool hasMain = flags & 1;
    const bool hasSecondary = flags & 2;
    put32(file, static_cast<std::uint32_t>(hasMain ? main.size() : secondary.size()));
    if (hasMain && hasSecondary)
        put32(file, static_cast<std::uint32_t>(secondary.size()));
    if (hasMain)
        file.insert(file.end(), main.begin(), main.end());
    if (hasSecondary)
        file.insert(file.end(), secondary.begin(), secondary.end());
    Bytes trailer = pattern(70, 0x70);
    trailer[0] = 'L';
    file.insert(file.end(), trailer.begin(), trailer.end());
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

std::uint32_t sum(const Bytes& bytes) { return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0}); }

Bytes big32Answer(std::uint8_t echo, std::uint32_t value)
{
    return {0x06,
            echo,
            static_cast<std::uint8_t>(value >> 24),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// The logger as the loader's message table describes it: every request
// answered at once (or never, where the script says so); a sector's data
// blocks are the transfers after its select until its block count is reached.
class ScriptedLogger final : public JobLink {
public:
    enum class Finish { Done, Failure, Silent };

    // Script
    std::uint8_t type = 0x70;
    std::uint8_t expected = 0x70;
    std::uint8_t kind = 0;
    std::optional<std::uint8_t> manufacturingFlag = 1;  // nullopt: no answer
    std::map<std::uint8_t, std::uint32_t> sectors;      // sent sectors and their offsets; others skipped
    Finish finish = Finish::Done;

    // What it saw
    std::vector<Bytes> messages;
    std::map<std::uint16_t, Bytes> secondary;  // address -> chunk
    Bytes secondaryStream;                     // the chunks in order (without the closing 0xC2)
    std::map<std::uint8_t, std::vector<Bytes>> blocks;
    std::vector<std::pair<std::int32_t, std::int32_t>> progressReports;
    std::vector<std::string> restores;
    int cancels = 0;
    int finishRequests = 0;

    bool write(std::span<const std::uint8_t> message) override
    {
        const Bytes m(message.begin(), message.end());
        messages.push_back(m);
        if (sector_ != 0) {
            blocks[sector_].push_back(m);
            blockSum_ += sum(m);
            answer({0x04, 0x28, 0x00, 0x00});
            if (++block_ == (sector_ <= 3 ? 32 : 128))
                sector_ = 0;
            return true;
        }
        if (m == Bytes{0x15, 0xBC, 0x02, 0xD3}) {
            if (manufacturingFlag) {
                Bytes reply(20, 0);
                reply[0] = 20;
                reply[1] = 0xBC;
                reply[7] = static_cast<std::uint8_t>(*manufacturingFlag << 2);
                answer(reply);
            }
        } else if (m == Bytes{0x04, 0x84, 0x00, 0x00}) {
            answer({0x04, 0x28, 0x00, 0x00});
        } else if (m.size() >= 5 && m[1] == 0x78 && m[0] == m.size() && m[4] + 5u == m.size()) {
            const Bytes data(m.begin() + 5, m.end());
            if (!(sumAsked_ && data == Bytes{0xC2})) {
                secondary[static_cast<std::uint16_t>(m[2] << 8 | m[3])] = data;
                secondaryStream.insert(secondaryStream.end(), data.begin(), data.end());
            }
            answer({0x04, 0x28, 0x00, 0x00});
        } else if (m == Bytes{0x04, 0x88, 0x00, 0x00}) {
            sumAsked_ = true;
            answer(big32Answer(0x88, sum(secondaryStream)));
        } else if (m.size() == 8 && m[1] == 0x70) {
            const auto found = sectors.find(m[6]);
            const std::uint32_t offset = found == sectors.end() ? 0 : found->second;
            Bytes reply = big32Answer(0x70, offset);
            reply[0] = 7;
            reply.push_back(found == sectors.end() ? 0 : 1);
            answer(reply);
            if (found != sectors.end()) {
                sector_ = m[6];
                block_ = 0;
            }
        } else if (m == Bytes{0x04, 0x90, 0x00, 0x00}) {
            answer(big32Answer(0x90, blockSum_));
        } else if (m == Bytes{0x04, 0x7C, 0x33, 0xB3}) {
            ++finishRequests;
            if (finish == Finish::Done)
                answer({0x04, 0x28, 0x00, 0x00});
            else if (finish == Finish::Failure)
                answer({0x04, 0x28, 0x01, 0x00});
        } else if (m == Bytes{0x04, 0x8C, 0x00, 0x00}) {
            ++cancels;
        }
        return true;
    }
    std::size_t read(std::span<std::uint8_t> out, milliseconds) override
    {
        if (answers_.empty())
            return 0;
        const Bytes next = answers_.front();
        answers_.pop_front();
        const std::size_t n = std::min(out.size(), next.size());
        std::copy_n(next.begin(), n, out.begin());
        return n;
    }
    bool loadUnlockProgram(std::uint8_t) override { return true; }
    std::int32_t pipes() override { return 2; }
    std::int32_t hardwareType() override { return type; }
    std::uint8_t secondaryKind() override { return kind; }
    std::uint8_t settingsState() override { return 0; }
    std::uint8_t expectedHardwareType() override { return expected; }
    void switchToBootLoader() override { restores.push_back("boot loader"); }
    void loadCommunicationFirmware() override { restores.push_back("communication"); }
    bool aborted() override { return false; }
    void clearAbort() override {}
    bool stopRequested() override { return false; }
    bool pause(milliseconds) override { return true; }
    void progress(std::int32_t count, std::int32_t k) override { progressReports.emplace_back(count, k); }
    bool askOk(const char*, const char*) override { return false; }

    // All main data blocks in sector order, joined.
    Bytes mainStream() const
    {
        Bytes out;
        for (const auto& [sector, list] : blocks)
            for (const auto& b : list)
                out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    bool wrote() const { return !secondaryStream.empty() || !blocks.empty(); }

private:
    void answer(Bytes bytes) { answers_.push_back(std::move(bytes)); }

    std::deque<Bytes> answers_;
    std::uint8_t sector_ = 0;
    int block_ = 0;
    std::uint32_t blockSum_ = 0;
    bool sumAsked_ = false;
};

struct Outcome {
    std::int32_t status;
    std::string log;
};

Outcome run(ScriptedLogger& logger, const Bytes& file, std::uint8_t model)
{
    std::istringstream in(std::string(file.begin(), file.end()));
    std::ostringstream log;
    const std::int32_t status = runJob(logger, JobTimings{}, in, log, model);
    return {status, log.str()};
}

// The secondary section goes from its start to the end of the file: image,
// trailer and what follows, as the network path sends it.
TEST(JobThroughItsLink, SecondarySectionRunsToTheEndOfTheFile)
{
    struct Case {
        std::uint8_t flags;
        std::uint8_t kind;
    };
    for (const Case c : {Case{2, 0}, Case{3, 1}, Case{6, 0}}) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " kind " << int(c.kind));
        ScriptedLogger logger;
        logger.kind = c.kind;
        const Bytes main = pattern(100, 1);
        const Bytes secondary = pattern(150, 2);
        const Bytes rest{0xEE, 0xEF, 0xF0};
        const Bytes file = firmware(c.flags, main, secondary, rest);
        const auto outcome = run(logger, file, 2);
        EXPECT_EQ(outcome.status, kFinished) << outcome.log;

        const std::size_t start = (c.flags & 1) ? 13 + main.size() : 9;
        Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
        expected[0] = 0x33;
        expected[7] = 5;
        EXPECT_EQ(logger.secondaryStream, expected);
        EXPECT_EQ(expected.size(), secondary.size() + 70 + rest.size());
        // Chunks follow each other in the address space.
        const std::uint16_t first = c.kind == 0 ? 0 : 33;
        EXPECT_EQ(logger.secondary.begin()->first, first);
        EXPECT_EQ(logger.secondary.rbegin()->first + logger.secondary.rbegin()->second.size(), first + expected.size());
    }
}

// A BOOT block is the next 256 bytes of the file, across the end of the main
// image into the bytes after it; short only where the file ends; then 0xFF
// blocks. A FLASH block is 256 bytes, 0xFF only where the file ends.
TEST(JobThroughItsLink, MainBlocksTakeTheFileAsItFollows)
{
    const Bytes main = pattern(600, 3);
    const Bytes secondary = pattern(200, 4);
    const Bytes file = firmware(3, main, secondary);
    const std::size_t mainStart = 13;
    const std::size_t left = file.size() - mainStart - 512;  // from offset 512 of the main section: 88 + 200 + 70

    ScriptedLogger logger;
    logger.sectors = {{1, 512}, {4, 512}};
    const auto outcome = run(logger, file, 2);
    ASSERT_EQ(outcome.status, kFinished) << outcome.log;

    const Bytes tail(file.begin() + static_cast<std::ptrdiff_t>(mainStart + 512), file.end());
    ASSERT_EQ(tail.size(), left);
    const auto& boot = logger.blocks.at(1);
    ASSERT_EQ(boot.size(), 32U);
    EXPECT_EQ(boot[0], Bytes(tail.begin(), tail.begin() + 256));  // 88 main bytes, then the secondary image
    EXPECT_EQ(boot[1], Bytes(tail.begin() + 256, tail.end()));    // the file's last 102 bytes
    for (std::size_t i = 2; i < boot.size(); ++i)
        EXPECT_EQ(boot[i], Bytes(256, 0xFF)) << "block " << i;  // the file has nothing left

    const auto& flash = logger.blocks.at(4);
    ASSERT_EQ(flash.size(), 128U);
    EXPECT_EQ(flash[0], Bytes(tail.begin(), tail.begin() + 256));
    Bytes last(tail.begin() + 256, tail.end());
    last.resize(256, 0xFF);
    EXPECT_EQ(flash[1], last);
    EXPECT_EQ(flash[2], Bytes(256, 0xFF));
    // The logger's sum covered every byte sent, so the job could verify.
    EXPECT_EQ(logger.finishRequests, 1);
}

// After a matching main sum the finish request's answer is not used: (0, 6),
// the controller restored, status 1, no cancel.
TEST(JobThroughItsLink, MainFinishAnswerIsNotUsed)
{
    for (const auto finish :
         {ScriptedLogger::Finish::Done, ScriptedLogger::Finish::Failure, ScriptedLogger::Finish::Silent}) {
        SCOPED_TRACE(static_cast<int>(finish));
        ScriptedLogger logger;
        logger.sectors = {{1, 0}};
        logger.finish = finish;
        const auto outcome = run(logger, firmware(1, pattern(300, 5), {}), 2);
        EXPECT_EQ(outcome.status, kFinished) << outcome.log;
        EXPECT_EQ(logger.cancels, 0);
        EXPECT_EQ(logger.progressReports.back(), (std::pair<std::int32_t, std::int32_t>{0, kSectionDone}));
        EXPECT_EQ(logger.restores, std::vector<std::string>{"boot loader"});  // model 2, flags 1
        EXPECT_NE(outcome.log.find("CORAX reprogramming finished SUCCESSFULLY. "), std::string::npos);
        // A silent logger hears the request again, as any acknowledged exchange.
        EXPECT_EQ(logger.finishRequests, finish == ScriptedLogger::Finish::Silent ? kAckAttempts : 1);
    }
}

// ARM 3/4 whose manufacturing flag keeps the main processor closed: a file
// with a secondary section writes that; a main-only file writes nothing and
// is no success.
TEST(JobThroughItsLink, NothingToWriteIsNoSuccess)
{
    struct Case {
        std::uint8_t flags;
        std::optional<std::uint8_t> flag;
        std::int32_t status;
    };
    for (const Case c : {Case{1, 0, kNotSupported}, Case{1, std::nullopt, kNotSupported}, Case{3, 0, kFinished},
                         Case{1, 1, kFinished}}) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " flag " << (c.flag ? int(*c.flag) : -1));
        ScriptedLogger logger;
        logger.type = logger.expected = 131;
        logger.manufacturingFlag = c.flag;
        logger.sectors = {{1, 0}};
        const auto outcome = run(logger, firmware(c.flags, pattern(300, 6), pattern(64, 7)), 131);
        EXPECT_EQ(outcome.status, c.status) << outcome.log;
        EXPECT_EQ(logger.wrote(), c.status == kFinished);
        EXPECT_EQ(outcome.log.find("SUCCESSFULLY") != std::string::npos, c.status == kFinished) << outcome.log;
        if (c.status != kFinished) {
            EXPECT_NE(outcome.log.find("nothing was written"), std::string::npos) << outcome.log;
            // Not even the firmware-start request went out.
            EXPECT_EQ(std::count(logger.messages.begin(), logger.messages.end(), Bytes{0x04, 0x84, 0x00, 0x00}), 0);
        }
    }
}

}  // namespace
