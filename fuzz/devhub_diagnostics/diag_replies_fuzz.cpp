// The diagnostic, K-Line and dash operations over arbitrary logger replies.
//
// Input: link byte (bit 0: USB, bit 1: reply buffer ends with the reply),
// operation byte, then the replies: a length byte (0xFF: no reply stored)
// followed by that many reply bytes R[0] ...; when they run out, every
// further exchange stores no reply. Time moves on by 100 ms at every look,
// so the polling windows close.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "devhub_protocol/fake_exchange.hpp"
#include "diagnostics/dash.hpp"
#include "diagnostics/services.hpp"
#include "protocol/reply_download.hpp"

using namespace corax::devhub;

namespace {

// Each now() adds 100 ms before answering, and sleep adds its duration, so any loop polling for a
// reply sees its deadline pass after a bounded number of looks.
class SteppingClock final : public Clock {
public:
    Ms now() const override { return Ms(t_ += 100); }
    void sleep(Ms d) override { t_ += d.count(); }

private:
    // Mutable because now() is const yet must advance the time.
    mutable long long t_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The link byte and the operation byte are both required.
    if (size < 2)
        return 0;
    const bool usb = (data[0] & 1) != 0;
    const bool tight = (data[0] & 2) != 0;
    const std::uint8_t operation = data[1];

    test::FakeExchange port(usb ? kInterfaceUsb : kInterfaceLiveSpool, tight);
    // For example, bytes 03 AA BB CC FF 02 11 script a three-byte reply, an exchange with no
    // reply, then a two-byte reply. A length past the end takes only the bytes left.
    for (size_t at = 2; at < size;) {
        const std::size_t length = data[at++];
        if (length == 0xFF) {
            port.scriptNoReply();
            continue;
        }
        const std::size_t n = std::min(length, size - at);
        port.script({data + at, data + at + n});
        at += n;
    }

    SteppingClock clock;
    std::uint16_t timeout = 0;
    bool log = true;
    // Static, so the large buffers stay off the stack. The record is cleared on every run, so no
    // earlier input's reply remains.
    static std::array<std::uint8_t, test::FakeExchange::kEngineBufferSize> area{};
    diag::DiagLink link{port, clock, timeout, log, area};
    static auto record = std::make_unique<DiagReplyRecord>();
    *record = DiagReplyRecord{};
    // The download state is shared between calls; clearing its frame count keeps each input
    // independent of the ones before.
    downloadState().frameCount = 0;

    std::int32_t code32 = 0;
    std::uint8_t code8 = 0;
    std::uint8_t node = 1;
    std::int32_t limit = 1000;
    bool saved = false;
    diag::DashSession session{limit, saved};
    diag::DashIdentity identity{};
    const std::array<std::uint8_t, 7> seven{1, 2, 3, 4, 5, 6, 7};
    const std::array<std::uint8_t, 9> nine{};
    static const std::array<std::uint8_t, diag::kDownloadBlockSize> block{};

    // operation % 16 gives 0 to 15. Cases 0 to 14 each run one call, and 15 runs the two dash
    // calls in turn.
    switch (operation % 16) {
    case 0: diag::startDiagnostics(link, 0x81, 0, code32); break;
    case 1: diag::readDtcByStatus(link, 2, 0xFF00, *record); break;
    case 2: diag::readFreezeFrameData(link, 0, 0, *record); break;
    case 3: diag::getDtcEvents(link, 3, 0x1234, *record); break;
    case 4: diag::requestPids(link, std::span<const std::uint8_t, 3>(seven.data(), 3), *record); break;
    case 5: diag::writeDataByCommonId(link, seven, code8); break;
    case 6: diag::startRoutineByLocalId(link, 1, 2, code32); break;
    case 7: diag::activateEcuSoftware(link, code32); break;
    case 8: diag::requestUploadData(link, 3, *record); break;
    case 9:
        // requestFlash starts with a record already holding 117 bytes, which is why the length
        // check after the switch skips case 9.
        record->length = 117;
        diag::requestFlash(link, 4, 0, 0, *record);
        break;
    case 10: diag::generalCommand(link, nine, *record); break;
    case 11: diag::readKLine(link, 1, *record); break;
    case 12: diag::downloadData(link, 1, 117, block, code8); break;
    case 13:
        // An opened dash session must leave the limit at 1000 or 10000.
        if (diag::dashOpen(link, session, 1, 0, 0, 0) && limit != 1000 && limit != 10000)
            std::abort();
        break;
    case 14: diag::dashHandshake(link, session, code8, identity); break;
    default:
        diag::dashSetNodeId(link, 1, identity, code8);
        diag::dashSendData(link, seven, code8, node);
        break;
    }
    // Outside case 9, no operation may report more reply bytes than the reply area holds.
    if (record->length > static_cast<std::int32_t>(kReplyAreaSize) && operation % 16 != 9)
        std::abort();
    return 0;
}
