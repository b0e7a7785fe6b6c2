/*
 * Runs one reprogramming session through a JobLink, logging CR LF lines and returning one status.
 * prepare must come first: it loads the unlock program, checks pipes, hardware type and settings,
 * and sets header_ and secondaryKind_, which every later step reads; it may also drop the main
 * section. The secondary section is then streamed in block requests and checked against the
 * logger's byte sum. The main section follows sector by sector in 256-byte blocks wherever the
 * logger asks for them, with a final sum check. Every answer lands in the one answer_ buffer, and
 * waits give way to a stop request.
 */
#include "reprogram_job.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <optional>

#include "reprogram_format.hpp"

namespace corax::usb::reprogram {
namespace {

constexpr char kStars[] = "*************************************************";
constexpr char kLocked[] = "Target firmware file is locked  ";
constexpr char kSecondaryFailed[] = "Secondary processor reprogramming failed.  ";
constexpr char kNothingLeft[] =
    "This logger takes no main processor firmware over USB (manufacturing flag not set) and the file has no "
    "secondary section: nothing was written.  ";
// Sent as a one-byte block after the sums match, to the section's start address, the address whose
// first data byte went out as 0x33.
constexpr std::uint8_t kSecondaryFinish = 0xC2;
// Model codes from this value up keep the unlock program after the main section; see
// restoreAfterMain.
constexpr std::uint8_t kFirstArmModel = 0x80;
constexpr std::int32_t kAlwaysAcceptedType = 0x82;  // ARM 3/4: the same unlock program fits
// Sectors 1..3 are BOOT, sent as 32 blocks of 256 bytes (8 KiB); sectors 4..11 are FLASH, 128
// blocks (32 KiB).
constexpr std::uint8_t kLastBootSector = 3;
constexpr std::uint8_t kLastSector = 11;
constexpr int kBootBlocks = 32;
constexpr int kFlashBlocks = 128;
// One buffer receives every answer; each parser sees only the bytes of the latest read.
constexpr std::size_t kAnswerSize = 512;
// The secondary bytes plus their start address must fit in 16-bit addresses; prepare checks this
// before anything is sent.
constexpr std::uint32_t kSecondaryAddressSpace = 0x10000;

std::string localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &parts);
    return text.data();
}

// A plain 32-bit sum, compared with the logger's: bytes FF and 01 give 0x100, not 0.
std::uint32_t byteSum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    for (const auto byte : bytes)
        sum += byte;
    return sum;
}

// Holds one session's state; runJob builds a fresh instance for every session.
class Job {
public:
    Job(JobLink& link, const JobTimings& timings, std::istream& firmware, std::ostream& log, std::uint8_t modelCode)
        : link_(link), timings_(timings), firmware_(firmware), log_(log), modelCode_(modelCode)
    {
    }

    // The first step that returns a status ends the job with it; the secondary section goes before
    // the main one, and a file flagging both runs both.
    std::int32_t run()
    {
        line("");
        line(kStars);
        line("CORAX reprogramming started at: " + localTime());
        if (const auto status = prepare())
            return *status;
        if (header_.flags & kSecondarySection)
            if (const auto status = secondary())
                return *status;
        if (header_.flags & kMainSection)
            if (const auto status = main())
                return *status;
        line("CORAX reprogramming finished SUCCESSFULLY. ");
        line(kStars);
        return kFinished;
    }

private:
    using Outcome = std::optional<std::int32_t>;  // a status ends the job; nullopt goes on

    void line(const std::string& text)
    {
        // Each line is flushed at once, so the log holds every step reached even when the job ends
        // early.
        log_ << text << "\r\n";
        log_.flush();
    }

    std::string elapsed() const
    {
        // Whole seconds since the Job was built (start_), not since prepare.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
        return "- Elapsed Time: " + std::to_string(seconds.count()) + " sec.";
    }

    bool stopping() { return link_.stopRequested() || link_.aborted(); }

    // The status for a step that failed: a stop request wins, whatever the
    // failure looked like on the wire.
    std::int32_t failed(std::int32_t status) { return link_.stopRequested() ? kStopped : status; }

    // One answer within `wait`, read in slices so that a stop request ends
    // the wait soon.
    std::size_t readAnswer(milliseconds wait)
    {
        for (milliseconds left = wait;;) {
            if (stopping())
                return 0;
            // Example: a 100 ms wait with 30 ms slices reads for 30, 30, 30 and 10 ms, then gives
            // 0; the 1 ms floor means even a zero wait reads once.
            const milliseconds slice = std::max(std::min(left, timings_.readSlice), milliseconds(1));
            const std::size_t got = link_.read(answer_, slice);
            if (got > 0)
                return got;
            left -= slice;
            if (left.count() <= 0)
                return 0;
        }
    }

    // Zero bytes give an empty span, which each parser turns into its failure value.
    std::span<const std::uint8_t> answer(std::size_t got) const { return std::span(answer_).first(got); }

    // Up to 10 attempts of a write and up to 10 reads; the first answer
    // decides. A stop ends the exchange as failed.
    std::uint8_t acknowledged(std::span<const std::uint8_t> message)
    {
        // Any answer returns at once, whatever its value; only silence moves on to the next read,
        // and after kAckReads silent reads the message is written again. The write's own result is
        // not looked at.
        for (int attempt = 0; attempt < kAckAttempts && !stopping(); ++attempt) {
            link_.write(message);
            for (int read = 0; read < kAckReads && !stopping(); ++read) {
                if (read > 0)
                    link_.pause(timings_.ackReadGap);
                if (const std::size_t got = readAnswer(timings_.ackReadWait))
                    return acknowledgement(answer(got));
            }
        }
        return kAckFailed;
    }

    std::optional<SectorAnswer> selectSector(std::uint8_t sector)
    {
        const auto request = sectorSelectRequest(sector);
        // A failed write skips its reads here, and an answer too short for sectorAnswer does not
        // end the attempt: the next read is tried.
        for (int attempt = 0; attempt < kSelectAttempts && !stopping(); ++attempt) {
            if (attempt > 0)
                link_.pause(timings_.selectGap);
            if (!link_.write(request))
                continue;
            for (int read = 0; read < kSelectReads && !stopping(); ++read) {
                if (read > 0)
                    link_.pause(timings_.selectReadGap);
                if (const std::size_t got = readAnswer(timings_.selectReadWait))
                    if (const auto selected = sectorAnswer(answer(got)))
                        return selected;
            }
        }
        return std::nullopt;
    }

    // No answer is no sum: it never matches, whatever was sent.
    std::optional<std::uint32_t> loggerSum(std::span<const std::uint8_t> request)
    {
        // The pause must succeed as well; with no answer, readAnswer gives 0 and sumAnswer gets an
        // empty span.
        if (!link_.write(request) || !link_.pause(timings_.sumPause))
            return std::nullopt;
        return sumAnswer(answer(readAnswer(timings_.sumReadWait)));
    }

    void cancel()
    {
        link_.pause(timings_.cancelPause);
        // The abort state is cleared before the cancel request is written; the write's result is
        // not checked.
        link_.clearAbort();
        link_.write(kCancelRequest);
    }

    // Reads up to out.size() bytes from the file's current position; fewer,
    // or 0, where the file ends. Sections are not cut at their header
    // lengths: the logger takes the file's bytes as they follow each other.
    std::size_t readFile(std::span<std::uint8_t> out)
    {
        firmware_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        const auto got = firmware_.gcount();
        // gcount has already taken the count; clearing lets a short read at the end of the file be
        // followed by seeks and reads.
        firmware_.clear();
        return static_cast<std::size_t>(got);
    }

    bool seek(std::uint64_t position)
    {
        // Flags left by an earlier short read would otherwise make seekg fail.
        firmware_.clear();
        firmware_.seekg(static_cast<std::streamoff>(position));
        return static_cast<bool>(firmware_);
    }

    Outcome prepare()
    {
        // The unlock program lets the logger take firmware over USB.
        if (!link_.loadUnlockProgram(modelCode_))
            return kUnlockFailed;
        link_.pause(timings_.unlockWait);
        // Two pipes are expected; otherwise the program is loaded once more and the count read
        // again after one or two waits. More than two pipes, other than 255, still passes.
        if (link_.pipes() != 2) {
            link_.loadUnlockProgram(modelCode_);
            link_.pause(timings_.unlockRetryWait);
            if (link_.pipes() != 2)
                link_.pause(timings_.unlockExtraWait);
            // 255 is "no endpoints at all".
            const std::int32_t pipes = link_.pipes();
            if (pipes < 2 || pipes == 255)
                return failed(kNotReady);
        }
        if (link_.stopRequested())
            return kStopped;

        // A type other than the expected one goes on only for 0x82 or when the user answers OK; a
        // refusal is kNotReady.
        const std::int32_t type = link_.hardwareType();
        if (type != link_.expectedHardwareType() && type != kAlwaysAcceptedType &&
            !link_.askOk(kQuestionText, kQuestionCaption))
            return kNotReady;
        if (link_.secondaryKind() == 0xFF)
            return kNotSupported;
        if (link_.settingsState() != 0)
            return kSettingsNotClear;
        secondaryKind_ = link_.secondaryKind();

        link_.progress(0, kStarted);
        std::array<std::uint8_t, kHeaderSize> start{};
        firmware_.clear();
        firmware_.seekg(0);
        // Up to 13 bytes; a shorter file gives fewer, and parseHeader decides whether they are
        // enough.
        firmware_.read(reinterpret_cast<char*>(start.data()), start.size());
        const auto got = static_cast<std::size_t>(firmware_.gcount());
        firmware_.clear();
        const auto header = parseHeader(std::span(start).first(got));
        if (!header)
            return kFileProblem;
        header_ = *header;
        // Sections beyond the end of the file, or more secondary bytes (the
        // section and everything after it) than its address space holds:
        // nothing of such a file is sent.
        firmware_.seekg(0, std::ios::end);
        const auto size = firmware_.tellg();
        firmware_.clear();
        // Example: with secondaryKind_ 1 the start address is 33, so at most 65536 - 33 = 65503
        // bytes may run from secondaryStart to the end of the file.
        if (size < 0 || header_.end() > static_cast<std::uint64_t>(size) ||
            ((header_.flags & kSecondarySection) &&
             static_cast<std::uint64_t>(size) - header_.secondaryStart + secondaryStartAddress() >
                 kSecondaryAddressSpace))
            return kFileProblem;

        const std::int32_t hardware = type & 0xFF;
        // Hardware 130 and 131 keep the main section only when the flag answer is 1; no answer
        // (255) drops it too.
        if ((hardware == 130 || hardware == 131) && manufacturingFlag() != 1)
            header_.flags = static_cast<std::uint8_t>(header_.flags & ~kMainSection);
        // A job that would write nothing is no success.
        if (!(header_.flags & (kMainSection | kSecondarySection))) {
            line(kNothingLeft);
            return kNotSupported;
        }
        if (link_.stopRequested())
            return kStopped;
        return std::nullopt;
    }

    std::uint8_t manufacturingFlag()
    {
        if (!link_.write(kManufacturingFlagRequest))
            return 255;
        return reprogram::manufacturingFlag(answer(readAnswer(timings_.manufacturingReadWait)));
    }

    std::uint32_t secondaryStartAddress() const { return secondaryKind_ == 0 ? 0 : 33; }

    Outcome secondary()
    {
        if (!seek(header_.secondaryStart)) {
            line(kLocked);
            return kFileProblem;
        }
        if (acknowledged(kFirmwareStartRequest) == kAckFailed)
            return failed(kNotReady);

        // For kinds other than 0 the first chunk is 31 bytes, so it covers addresses 33..63 and
        // later 64-byte chunks start on multiples of 64.
        std::size_t chunk = secondaryKind_ == 0 ? kMaxChunk : 31;
        // Progress is reported every `step` chunks, about 100 times in all: 64000 bytes in 64-byte
        // chunks give step 10; short sections give 1.
        const std::uint32_t step = std::max<std::uint32_t>(1, header_.secondaryLength / chunk / 100);
        auto address = static_cast<std::uint16_t>(secondaryStartAddress());
        std::uint32_t chunks = 0;
        std::int32_t count = 0;
        std::uint32_t sum = 0;
        std::array<std::uint8_t, kMaxChunk> bytes{};
        for (bool first = true;; first = false) {
            // The section runs on to the end of the file (trailer included).
            const std::size_t got = readFile(std::span(bytes).first(chunk));
            // Reading stops only at the end of the file; secondaryLength sets just the progress
            // step.
            if (got == 0)
                break;
            if (first) {
                // The secondary processor's boot record: these two bytes are
                // the loader's, whatever the file holds there.
                bytes[0] = 0x33;
                if (got > 7)
                    bytes[7] = 5;
            }
            if (stopping())
                return kStopped;
            if (++chunks % step == 0)
                link_.progress(++count, kSecondary);
            const auto sent = std::span(bytes).first(got);
            // The sum covers the bytes as sent, patched ones included, which are the bytes the
            // logger receives.
            sum += byteSum(sent);
            if (acknowledged(firmwareBlockRequest(address, sent).message()) != kAckDone) {
                line(kSecondaryFailed);
                return failed(kNotReady);
            }
            address = static_cast<std::uint16_t>(address + got);
            chunk = kMaxChunk;
        }
        const auto logger = loggerSum(kFirmwareSumRequest);
        if (!logger || *logger != sum)
            return failed(kSumMismatch);
        const std::array<std::uint8_t, 1> finish{kSecondaryFinish};
        const auto finishAddress = static_cast<std::uint16_t>(secondaryStartAddress());
        if (acknowledged(firmwareBlockRequest(finishAddress, finish).message()) != kAckDone) {
            line(kSecondaryFailed);
            return failed(kNotReady);
        }
        link_.progress(0, kSectionDone);
        // Communication firmware is loaded only for kind 0 with flags exactly 2, and the boot
        // loader only for flags exactly 6; with a main section, restoreAfterMain decides instead.
        if (secondaryKind_ == 0 && header_.flags == kSecondarySection)
            link_.loadCommunicationFirmware();
        if (header_.flags == (kSecondarySection | kBootLoaderAtEnd)) {
            link_.switchToBootLoader();
            link_.pause(timings_.bootLoaderWait);
        }
        line("EEPROM reprogrammed successfully.  " + elapsed());
        return std::nullopt;
    }

    Outcome main()
    {
        // count and sum run across all sectors; count rises by 2 per block, so a sector sent whole
        // adds 64 (BOOT) or 256 (FLASH).
        std::int32_t count = 0;
        std::uint32_t sum = 0;
        std::array<std::uint8_t, kDataBlock> block{};
        for (std::uint8_t sector = 1; sector <= kLastSector; ++sector) {
            const bool boot = sector <= kLastBootSector;
            const std::string name = std::string(boot ? "BOOT" : "FLASH") + " sector " + std::to_string(sector);
            const auto selected = selectSector(sector);
            // No usable answer for a sector cancels the job and reports kStopped, not a failure
            // status.
            if (!selected) {
                cancel();
                return kStopped;
            }
            // The file is positioned even for a sector the logger does not ask for; only its OK
            // line follows.
            if (!seek(header_.mainStart + selected->offset)) {
                line(kLocked);
                return kFileProblem;
            }
            if (selected->send) {
                // The logger may ask for the whole sector again: everything
                // goes back to the sector's start, so each byte counts once.
                const std::uint64_t sectorPosition = header_.mainStart + selected->offset;
                // Snapshots for a resend: on 0xE0, sum and count go back to these values and
                // reading starts again at sectorPosition.
                const std::uint32_t sectorSum = sum;
                const std::int32_t sectorCount = count;
                int resends = 0;
                const int blocks = boot ? kBootBlocks : kFlashBlocks;
                for (int index = 0; index < blocks; ++index) {
                    if (stopping()) {
                        cancel();
                        return kStopped;
                    }
                    std::size_t size = readFile(block);
                    // A FLASH block is always whole, erased-flash 0xFF where
                    // the file ends. A BOOT block is what the file gives,
                    // short where it ends; once the file has nothing left,
                    // a BOOT block is 256 bytes of 0xFF (never an empty one).
                    if (!boot || size == 0) {
                        std::fill(block.begin() + static_cast<std::ptrdiff_t>(size), block.end(), 0xFF);
                        size = block.size();
                    }
                    const auto sent = std::span(block).first(size);
                    sum += byteSum(sent);
                    const std::uint8_t result = acknowledged(sent);
                    // Setting index to -1 makes the loop's ++ restart at block 0; after
                    // kMaxSectorResends resends in this sector, a further 0xE0 fails below.
                    if (result == kAckResend && ++resends <= kMaxSectorResends) {
                        line("Writing " + name + "... Failed ! Retransmitting . . . ");
                        if (!seek(sectorPosition)) {
                            line(kLocked);
                            return kFileProblem;
                        }
                        sum = sectorSum;
                        count = sectorCount;
                        index = -1;
                        continue;
                    }
                    // Any other value, such as 0x28, counts as written here, while secondary
                    // requires kAckDone.
                    if (result == kAckFailed || result == kAckResend) {
                        line(std::string("Reprogramming Main processor ") + (boot ? "BOOT" : "FLASH") +
                             " sector failed.  ");
                        cancel();
                        return kStopped;
                    }
                    count += 2;
                    link_.progress(count, kMain);
                }
            }
            line("Writing " + name + "... OK   " + elapsed());
        }
        const auto logger = loggerSum(kMainSumRequest);
        if (!logger || *logger != sum) {
            // A stop at this point reports kStopped rather than kSumMismatch; the stop state is
            // read before cancel runs.
            const bool stop = link_.stopRequested();
            cancel();
            return stop ? kStopped : kSumMismatch;
        }
        // The sums matched: the firmware is in. The finish request's answer
        // changes nothing about that (the logger may already be restarting).
        acknowledged(kMainFinishRequest);
        link_.progress(0, kSectionDone);
        restoreAfterMain();
        return std::nullopt;
    }

    void restoreAfterMain()
    {
        // Flags exactly 7 switch to the boot loader whatever the model; otherwise model 1 gets
        // communication firmware and other models below 0x80 the boot loader.
        if (header_.flags == (kMainSection | kSecondarySection | kBootLoaderAtEnd)) {
            link_.switchToBootLoader();
            link_.pause(timings_.restoreBootLoaderWait);
        } else if (modelCode_ == 1) {
            link_.loadCommunicationFirmware();
            link_.pause(timings_.restoreCommunicationWait);
        } else if (modelCode_ < kFirstArmModel) {
            link_.switchToBootLoader();
            link_.pause(timings_.restoreBootLoaderWait);
        }
        // ARM models keep the unlock program; the logger restarts by itself.
    }

    JobLink& link_;
    const JobTimings& timings_;
    std::istream& firmware_;
    std::ostream& log_;
    const std::uint8_t modelCode_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    FirmwareHeader header_;
    // Copied in prepare; 0 selects start address 0 and a 64-byte first chunk.
    std::uint8_t secondaryKind_ = 0;
    std::array<std::uint8_t, kAnswerSize> answer_{};
};

}  // namespace

std::int32_t runJob(JobLink& link, const JobTimings& timings, std::istream& firmware, std::ostream& log,
                    std::uint8_t modelCode)
{
    return Job(link, timings, firmware, log, modelCode).run();
}

std::int32_t runJob(JobLink& link, const JobTimings& timings, const std::string& firmwareFile,
                    const std::string& logFile, std::uint8_t modelCode)
{
    // A file problem returns before the link is touched: an empty firmware name, a firmware file
    // that does not open, or a log that cannot be opened for appending.
    if (firmwareFile.empty())
        return kFileProblem;
    std::ifstream firmware(firmwareFile, std::ios::binary);
    // The log is appended to, never truncated; lines carry their own CR LF.
    std::ofstream log(logFile, std::ios::binary | std::ios::app);
    if (!firmware || logFile.empty() || !log)
        return kFileProblem;
    return runJob(link, timings, firmware, log, modelCode);
}

}  // namespace corax::usb::reprogram
