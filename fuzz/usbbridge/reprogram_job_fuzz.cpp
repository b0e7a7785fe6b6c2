// The reprogramming job against a firmware file and logger answers that both
// come from the input: the file's header and section lengths, and every
// answer (length and bytes) the job reads, including sector offsets beyond
// the file, odd acknowledgements and sums. The job must end with one of its
// status codes, within bounds, and never read or write out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "reprogram_job.hpp"

namespace {

using namespace corax::usb::reprogram;

class FuzzLink final : public JobLink {
public:
    FuzzLink(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool write(std::span<const std::uint8_t>) override { return byte() % 16 != 0; }
    std::size_t read(std::span<std::uint8_t> out, milliseconds) override
    {
        if (empty())
            return 0;
        const std::size_t count = std::min<std::size_t>(byte() % 12, out.size());
        for (std::size_t i = 0; i < count; ++i)
            out[i] = byte();
        return count;
    }
    bool loadUnlockProgram(std::uint8_t) override { return byte() != 0xFF; }
    std::int32_t pipes() override { return byte() % 4; }
    std::int32_t hardwareType() override { return byte(); }
    std::uint8_t secondaryKind() override { return kind_; }
    std::uint8_t settingsState() override { return byte() % 8 == 0 ? 1 : 0; }
    std::uint8_t expectedHardwareType() override { return 0x70; }
    void switchToBootLoader() override {}
    void loadCommunicationFirmware() override {}
    bool aborted() override { return false; }
    void clearAbort() override {}
    bool stopRequested() override { return false; }
    bool pause(milliseconds) override { return true; }
    void progress(std::int32_t, std::int32_t) override {}
    bool askOk(const char*, const char*) override { return byte() % 2 == 0; }

    void setKind(std::uint8_t kind) { kind_ = kind; }

private:
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::uint8_t kind_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Byte 0: secondary kind and model; bytes 1-2: the file's length; then
    // the file; the rest answers the job.
    const std::uint8_t control = data[0];
    const std::size_t fileLength = std::min<std::size_t>(std::size_t{data[1]} << 8 | data[2], size - 3);
    const std::string file(reinterpret_cast<const char*>(data + 3), fileLength);
    std::istringstream firmware(file);
    std::ostringstream log;
    FuzzLink link(data + 3 + fileLength, size - 3 - fileLength);
    link.setKind(control & 0x01 ? 0 : control);
    JobTimings timings;
    for (auto* wait : {&timings.ackReadWait, &timings.selectReadWait, &timings.sumReadWait,
                       &timings.manufacturingReadWait, &timings.readSlice})
        *wait = milliseconds(1);
    const std::uint8_t model = control & 0x02 ? 0x83 : control & 0x04 ? 1 : 2;
    const std::int32_t status = runJob(link, timings, firmware, log, model);
    switch (status) {
    case kFinished:
    case kFileProblem:
    case kUnlockFailed:
    case kNotReady:
    case kNotSupported:
    case kStopped:
    case kSumMismatch:
    case kSettingsNotClear: break;
    default: std::abort();
    }
    return 0;
}
