// bench_usb_reprogram
//
// Time to reprogram from a 512 KiB firmware file (a 480 KiB main section and
// a 32 KiB secondary section) over the simulated FX2 controller:
//   job  LoadEEPROM until its status: the unlock program, the checks, every
//        secondary chunk and main block with its acknowledgement, the sums
//   raw  the same messages, in the same sizes and order, written and each
//        answered once through the same library calls and simulated device
// Three rounds of each, alternating; the best of each is compared.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "sim_fx2.hpp"
#include "usbbridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using corax::sim::Bytes;
using corax::sim::SimFx2;
using corax::sim::SimUsbBackend;

// Shared by onStatus and runJob: lastStatus 0 means no status has arrived yet, and runJob sets it
// back to 0 before each job.
std::mutex statusMutex;
std::condition_variable statusChanged;
int32_t lastStatus = 0;

// Stores the code under the mutex before notifying, so a waiter that wakes sees the new value.
void onStatus(int32_t code)
{
    std::lock_guard lock(statusMutex);
    lastStatus = code;
    statusChanged.notify_all();
}

// Writes one Intel HEX data record at address 0 with the whole text, then the end-of-file record;
// the count field has two hex digits, so the text must stay under 256 bytes.
void writeHex(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::string line = ":";
    char field[16];
    unsigned sum = static_cast<unsigned>(text.size());
    // Count, address 0000 and record type 00; the address and type bytes are zero, so only the
    // count and the data enter the sum.
    std::snprintf(field, sizeof field, "%02zX000000", text.size());
    line += field;
    for (const unsigned char c : text) {
        std::snprintf(field, sizeof field, "%02X", c);
        line += field;
        sum += c;
    }
    // The checksum is the two's complement of the low sum byte: for a 12-byte text the sum starts
    // at 0x0C, and whatever low byte results, the record's bytes then add up to 0 modulo 256.
    std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    std::ofstream(path) << line << field << ":00000001FF\n";
}

// A 5-byte prefix and two little-endian 4-byte lengths, main first, make a 13-byte header,
// followed by main, secondary and 70 zero bytes.
Bytes firmwareFile()
{
    constexpr std::uint32_t secondary = 32 * 1024;
    // 524,288 − 32,768 − 13 − 70 = 491,437 main bytes, so header, both sections and trailer add up
    // to exactly 512 KiB.
    constexpr std::uint32_t main = 512 * 1024 - secondary - 13 - 70;
    Bytes file{0, 0, 0, 1, 3};
    for (const std::uint32_t length : {main, secondary})
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    for (std::uint32_t i = 0; i < main + secondary; ++i)
        file.push_back(static_cast<std::uint8_t>(i * 31 + (i >> 9)));
    file.resize(file.size() + 70, 0);
    return file;
}

// The backend gets this one device; the pointer is returned so the caller can read what was sent
// to it or set its replies.
std::shared_ptr<SimFx2> plug(std::shared_ptr<corax::sim::LoggerCore> core)
{
    SimFx2::Options options;
    options.hardwareType = 0x70;
    auto device = std::make_shared<SimFx2>(std::move(core), options);
    corax::usb::setBackendForTesting(std::make_shared<SimUsbBackend>(std::vector<std::shared_ptr<SimFx2>>{device}));
    return device;
}

// One job; its time and the messages it sent.
double runJob(const std::filesystem::path& folder, std::vector<Bytes>& sent)
{
    // Each job gets a fresh core and device, so messagesOut holds only this job's messages.
    auto core = std::make_shared<corax::sim::LoggerCore>("BENCH");
    auto fx2 = plug(core);
    const auto firmware = (folder / "bench.frm").string();
    const auto log = (folder / "reprogramming.log").string();
    {
        std::lock_guard lock(statusMutex);
        lastStatus = 0;
    }
    const auto start = Clock::now();
    // A return of 1 means the job started; it then runs without blocking this call and reports
    // through onStatus.
    if (LoadEEPROM(firmware.c_str(), log.c_str(), 0, 2) != 1) {
        std::fprintf(stderr, "bench_usb_reprogram: the job did not start\n");
        std::exit(1);
    }
    {
        std::unique_lock lock(statusMutex);
        // The predicate guards against a notify arriving before the wait begins or a spurious
        // wake.
        statusChanged.wait(lock, [] { return lastStatus != 0; });
    }
    // The time ends at the first status, before joinJob, so tearing down the job thread is not
    // counted.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    corax::usb::Bridge::instance().joinJob();
    // Only status 1 counts as a finished job; any other code ends the bench with that code
    // printed.
    if (lastStatus != 1) {
        std::fprintf(stderr, "bench_usb_reprogram: the job ended with status %d\n", lastStatus);
        std::exit(1);
    }
    sent = fx2->messagesOut();
    return seconds;
}

// The same messages through the same calls, each acknowledged at once.
double runRaw(const std::vector<Bytes>& messages)
{
    auto core = std::make_shared<corax::sim::LoggerCore>("RAW");
    auto fx2 = plug(core);
    // Every message gets the same single reply, so the raw side does no work beyond one write and
    // one read per message.
    fx2->setIntercept([](std::span<const std::uint8_t>) {
        return std::optional<std::vector<Bytes>>(std::vector<Bytes>{{0x04, 0x28, 0x00, 0x00}});
    });
    // The raw side opens the device itself; anything but 2 ends the bench.
    if (GetPipes() != 2) {
        std::fprintf(stderr, "bench_usb_reprogram: the raw device did not open\n");
        std::exit(1);
    }
    std::array<std::uint8_t, 512> answer{};
    const auto start = Clock::now();
    for (const auto& message : messages) {
        USBWrite(0, static_cast<int32_t>(message.size()), message.data(), 0);
        // The write's result is not checked; a read of zero bytes or less within the 10,000
        // timeout ends the bench.
        if (USBRead(10000, static_cast<uint16_t>(answer.size()), answer.data(), 0) <= 0) {
            std::fprintf(stderr, "bench_usb_reprogram: a raw answer is missing\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-usb-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    writeHex(folder / "HEX/unlock2.hex", "CORAX-UNLOCK");
    writeHex(folder / "HEX/bootloader.hex", "CORAX-BOOTLOADER");
    const Bytes file = firmwareFile();
    std::ofstream(folder / "bench.frm", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    corax::usb::setProgramFolderForTesting(folder.string());
    corax::usb::setTimingsForTesting({std::chrono::milliseconds(2000), std::chrono::milliseconds(0)});
    // The controller restarts and the logger's own pauses are waits for
    // hardware, not work: left out on both sides.
    corax::usb::reprogram::JobTimings timings;
    // Those four waits set to zero on the job side; the raw side has no waits to drop.
    timings.unlockWait = timings.bootLoaderWait = timings.restoreBootLoaderWait = timings.sumPause =
        std::chrono::milliseconds(0);
    corax::usb::Bridge::instance().setJobTimings(timings);
    // Registered once for every round and cleared after them, so runJob's wait depends on it
    // staying set.
    SendEEPROMStatusCallBack(onStatus);

    double bestJob = 1e9;
    double bestRaw = 1e9;
    std::size_t bytes = 0;
    std::size_t messages = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<Bytes> sent;
        bestJob = std::min(bestJob, runJob(folder, sent));
        // The raw side replays exactly the messages the job just sent, so both send the same bytes
        // in the same order.
        bestRaw = std::min(bestRaw, runRaw(sent));
        // Counts from the last round are printed; each job sends the same file.
        messages = sent.size();
        bytes = 0;
        for (const auto& message : sent)
            bytes += message.size();
    }
    SendEEPROMStatusCallBack(nullptr);
    // Removing the backend after the callback is cleared leaves no device behind once the folder
    // is deleted.
    corax::usb::setBackendForTesting(nullptr);
    std::filesystem::remove_all(folder);

    std::printf("usb reprogramming of a %zu KiB file: %zu messages, %zu bytes to the logger\n", file.size() / 1024,
                messages, bytes);
    std::printf("  job  %8.1f ms\n", bestJob * 1000);
    std::printf("  raw  %8.1f ms (same messages and sizes, one answer each, same back-end)\n", bestRaw * 1000);
    std::printf("  ratio job/raw %.2f\n", bestJob / bestRaw);
    return 0;
}
