/*
 * Builds and sends the diagnostic, memory-transfer and K-Line requests. Each service assembles a
 * command byte and payload in a Body, sends it through send with its own reply time-out, then
 * reads reply bytes through r. Many services also download the announced follow-up frames into the
 * shared state from downloadState and copy it into the caller's DiagReplyRecord. Some depend on
 * earlier calls: writeDataByCommonId downloads with the frame count a previous service stored, and
 * the data-identifier services use the time-out an earlier operation left in link.replyTimeout.
 */
#include "diagnostics/services.hpp"

#include <algorithm>
#include <array>

#include "protocol/commands.hpp"
#include "protocol/envelope.hpp"
#include "protocol/reply_download.hpp"

namespace corax::devhub::diag {

namespace {

namespace cmd = protocol::cmd;

// Reply time-outs (ms) the services store before their exchange.
constexpr std::uint16_t kShortTimeout = 1000;
constexpr std::uint16_t kDefaultTimeout = 2000;
constexpr std::uint16_t kKeyTimeout = 5000;
constexpr std::uint16_t kPidsTimeout = 3000;
constexpr std::uint16_t kRoutineResultsTimeout = 7000;
constexpr std::uint16_t kUpLoadTimeout = 10000;
constexpr std::uint16_t kFlashTimeout = 10000;
constexpr std::uint16_t kRoutineTimeout = 20000;
constexpr std::uint16_t kTransferExitTimeout = 20000;
constexpr std::uint16_t kLongTimeout = 60000;
// Flow-control setup waits only 100 ms.
constexpr std::uint16_t kFlowControlTimeout = 100;

// Largest payload after the command byte that one request frame carries.
constexpr std::size_t kMaxPayload = protocol::kMaxBodyLength - 1;

// A request body assembled in place (command byte and payload, no sum).
class Body {
public:
    // The command takes index 0, so the payload starts at index 1.
    explicit Body(std::uint8_t command) { push(command); }
    Body& push(std::uint8_t byte)
    {
        // Bytes past the array are dropped but still counted, so fits() reports the overflow and
        // send refuses the body instead of sending it cut short.
        if (size_ < bytes_.size()) {
            bytes_[size_] = byte;
        }
        ++size_;
        return *this;
    }
    Body& push16(std::uint16_t value)
    {
        return push(static_cast<std::uint8_t>(value >> 8)).push(static_cast<std::uint8_t>(value));
    }
    Body& push(std::span<const std::uint8_t> bytes)
    {
        for (const std::uint8_t b : bytes) {
            push(b);
        }
        return *this;
    }
    // Never longer than the array, even after an overflow.
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), std::min(size_, bytes_.size())}; }
    bool fits() const { return size_ <= protocol::kMaxBodyLength; }

private:
    std::array<std::uint8_t, protocol::kMaxBodyLength> bytes_{};
    std::size_t size_ = 0;
};

// normalRequest defaults to false; in this file only requestFlash passes true.
bool send(DiagLink& link, const Body& body, std::uint16_t timeoutMs, bool normalRequest = false)
{
    // An oversized body is not sent, and the result is false.
    if (!body.fits()) {
        return false;
    }
    return link.port.sendAndWait(body.bytes(), timeoutMs, normalRequest);
}

// Reply byte R[index] from the port.
std::uint8_t r(const DiagLink& link, std::size_t index) { return replyByte(link.port, index); }

// The common shape of the services that answer with a reply code and an
// announced frame count: record reply code := R[2], frame count from the
// reply, download after a successful exchange, and always the copy to the
// record.
bool serviceWithDownload(DiagLink& link, const Body& body, std::uint16_t timeoutMs, DiagReplyRecord& record,
                         bool wideCount)
{
    // The reply code and frame count are read even when the exchange failed. Frames are downloaded
    // only on success, and the copy to the record always runs.
    const bool ok = send(link, body, timeoutMs);
    DownloadState& state = downloadState();
    record.replyCode = r(link, 2);
    // wideCount chooses which of the two count readers parses the reply.
    state.frameCount = wideCount ? wideFrameCountFromReply(link.port) : frameCountFromReply(link.port);
    bool result = false;
    if (ok) {
        result = downloadReplyFrames(link.port, state, record.replyCode);
    }
    copyToRecord(state, record);
    return result;
}

// Services that just pass their parameters; the result is the exchange's.
bool plain(DiagLink& link, const Body& body, std::uint16_t timeoutMs) { return send(link, body, timeoutMs); }

// Record length for the raw reply copy of the services that count the reply
// bytes from R[2] up to, not including, the reply's last byte.
std::int32_t replyBytesLength(const DiagLink& link) { return link.port.replyLength() - 3; }

}  // namespace

// ---- Sessions, security and control ----

bool startDiagnostics(DiagLink& link, std::uint8_t mode, std::uint16_t value, std::int32_t& code)
{
    // Body: command, mode, value big-endian.
    const bool ok = send(link, Body(cmd::kStartDiagnostics).push(mode).push16(value), kDefaultTimeout);
    DownloadState& state = downloadState();
    code = r(link, 2);
    state.frameCount = frameCountFromReply(link.port);
    // The download is skipped when the exchange failed.
    return ok && downloadReplyFrames(link.port, state, code);
}

bool endSession(DiagLink& link)
{
    // The exchange result is not used; the call always returns true.
    send(link, Body(cmd::kSleepEnable), kShortTimeout);
    return true;
}

bool requestKeySession(DiagLink& link, std::span<const std::uint8_t, 7> k, std::uint8_t& code)
{
    // The keys go K1 K2 and then K7 down to K3.
    Body body(cmd::kKeySession);
    body.push(k[0]).push(k[1]).push(k[6]).push(k[5]).push(k[4]).push(k[3]).push(k[2]);
    const bool ok = send(link, body, kKeyTimeout);
    code = r(link, 2);
    // Success needs both the exchange and a reply code of 0.
    return ok && code == 0;
}

bool diagnosticCommand(DiagLink& link, std::uint16_t value, std::span<const std::uint8_t, 4> bytes)
{
    // Body: command, value big-endian, four bytes; waits up to 60 s.
    return plain(link, Body(cmd::kDiagnosticCommand).push16(value).push(bytes), kLongTimeout);
}

bool setFlowControlIdent(DiagLink& link, std::uint32_t identifier)
{
    // On USB the controller takes the flow-control identifier itself.
    if (link.port.isUsbLink()) {
        return true;
    }
    Body body(cmd::kFlowControlIdent);
    // Fixed byte 0x03, then the high and low words, each big-endian: 0x18DA10F1 goes as 03 18 DA
    // 10 F1.
    body.push(0x03).push16(static_cast<std::uint16_t>(identifier >> 16)).push16(static_cast<std::uint16_t>(identifier));
    return plain(link, body, kFlowControlTimeout);
}

// ---- Trouble codes and freeze frames ----

bool readDtcByStatus(DiagLink& link, std::uint8_t status, std::uint16_t group, DiagReplyRecord& record)
{
    // Uses the wide frame count and a 5 s time-out.
    return serviceWithDownload(link, Body(cmd::kReadDtcByStatus).push(status).push16(group), kKeyTimeout, record, true);
}

bool readFreezeFrameData(DiagLink& link, std::uint8_t frame, std::uint16_t value, DiagReplyRecord& record)
{
    const bool ok = send(link, Body(cmd::kReadFreezeFrame).push(frame).push(0x04).push16(value), kShortTimeout);
    DownloadState& state = downloadState();
    const std::uint8_t status = r(link, 2);
    // On a nonzero status the frame count is not updated, and the state keeps the previous count.
    if (status == 0) {
        state.frameCount = frameCountFromReply(link.port);
    }
    bool result = false;
    if (ok) {
        if (status != 0) {
            // A refusal leaves the two bytes of the negative answer.
            state.messageLength = 2;
        } else {
            result = downloadReplyFrames(link.port, state, status);
        }
    }
    // The status is recorded even when the exchange failed.
    record.replyCode = status;
    copyToRecord(state, record);
    return result;
}

bool clearDiagnosticInfo(DiagLink& link, std::uint16_t group, std::int32_t& code)
{
    // The group is followed by four zero bytes.
    const bool ok =
        send(link, Body(cmd::kClearDiagnosticInfo).push16(group).push(0).push(0).push(0).push(0), kShortTimeout);
    code = r(link, 2);
    return ok && code == 0;
}

bool getDtcEvents(DiagLink& link, std::uint8_t kind, std::uint16_t value, DiagReplyRecord& record)
{
    Body body(cmd::kDataBlock);
    body.push(kind);
    // Kind 2 adds the low byte of value, kinds 3 and 4 add both bytes big-endian, and any other
    // kind sends only the kind byte.
    if (kind == 2) {
        body.push(static_cast<std::uint8_t>(value));
    } else if (kind == 3 || kind == 4) {
        body.push16(value);
    }
    const bool ok = send(link, body, kShortTimeout);
    // The copy is made whether or not the exchange succeeded, with length replyLength - 3.
    rawReplyCopy(link.port, downloadState(), record, replyBytesLength(link));
    return ok;
}

// ---- Parameter identifiers ----

bool requestPids(DiagLink& link, std::span<const std::uint8_t, 3> pids, DiagReplyRecord& record)
{
    return serviceWithDownload(link, Body(cmd::kEraseVehicle).push(pids), kShortTimeout, record, false);
}

bool addNewPid(DiagLink& link, std::span<const std::uint8_t, 6> pid, std::int32_t& code)
{
    const bool ok = send(link, Body(cmd::kAddNewPid).push(pid), kShortTimeout);
    code = r(link, 2);
    // The count is stored but not downloaded here; it stays in the shared state for a later
    // service.
    downloadState().frameCount = frameCountFromReply(link.port);
    return ok && code == 0;
}

bool clearPids(DiagLink& link, std::span<const std::uint8_t, 9> pids, DiagReplyRecord& record)
{
    return serviceWithDownload(link, Body(cmd::kClearPids).push(pids), kPidsTimeout, record, false);
}

// ---- Data identifiers ----

bool readDataByPeriodicDataIdent(DiagLink& link, std::span<const std::uint8_t> data)
{
    // The size is checked before the Body is built, so oversized data is never sent.
    return data.size() <= kMaxPayload && plain(link, Body(cmd::kPeriodicDataIdent).push(data), link.replyTimeout);
}

bool dynamicDefineDataIdent(DiagLink& link, std::span<const std::uint8_t> data)
{
    return data.size() <= kMaxPayload && plain(link, Body(cmd::kDynamicDefine).push(data), link.replyTimeout);
}

bool writeDataByCommonId(DiagLink& link, std::span<const std::uint8_t> data, std::uint8_t& code)
{
    if (data.size() > kMaxPayload) {
        return false;
    }
    const bool ok = send(link, Body(cmd::kWriteDataByCommonId).push(data), link.replyTimeout);
    code = r(link, 2);
    // The frame count is the one the previous service announced.
    return ok && downloadReplyFrames(link.port, downloadState(), code);
}

bool requestMode23(DiagLink& link, std::span<const std::uint8_t> data, DiagReplyRecord& record)
{
    // Needs at least one byte. The body is first byte, count of the rest, then the rest, so data
    // {7, a, b} becomes command 07 02 a b, one byte longer than data.
    if (data.empty() || data.size() > kMaxPayload - 1) {
        return false;
    }
    Body body(cmd::kSdFreeSpace);
    body.push(data[0]).push(static_cast<std::uint8_t>(data.size() - 1)).push(data.subspan(1));
    return serviceWithDownload(link, body, kShortTimeout, record, false);
}

// ---- Routines ----

bool startRoutineByLocalId(DiagLink& link, std::uint8_t routine, std::uint8_t option, std::int32_t& code)
{
    // Kept so that the same body can be sent again.
    const Body body = Body(cmd::kStartRoutine).push(routine).push(option);
    const bool ok = send(link, body, kRoutineTimeout);
    DownloadState& state = downloadState();
    code = r(link, 2);
    state.frameCount = frameCountFromReply(link.port);
    if (ok) {
        // The control unit asks to be asked again while the routine runs.
        for (int repetitions = 0;
             (code == kBusyRepeatRequest || code == kResponsePending) && repetitions < kMaxRoutineRepetitions;
             ++repetitions) {
            // While the reply is busy or pending, pauses and resends, up to kMaxRoutineRepetitions
            // times, refreshing the code and frame count after each resend.
            link.clock.sleep(kRoutineRepeatPause);
            send(link, body, kRoutineTimeout);
            code = r(link, 2);
            state.frameCount = frameCountFromReply(link.port);
        }
    }
    // The host judges by the reply code.
    return true;
}

bool requestRoutineResults(DiagLink& link, std::uint8_t routine, DiagReplyRecord& record)
{
    return serviceWithDownload(link, Body(cmd::kRoutineResults).push(routine), kRoutineResultsTimeout, record, false);
}

bool activateEcuSoftware(DiagLink& link, std::int32_t& code)
{
    static constexpr std::array<std::uint8_t, 7> kActivate{0x01, 0x03, 0x01, 0x00, 0x0F, 0x80, 0x90};
    // The result starts as the exchange's and can only be set to true below.
    bool result = send(link, Body(cmd::kStartRoutine).push(kActivate), kShortTimeout);
    code = r(link, 2);
    // R[3] is the announced frame count.
    const std::uint8_t frames = r(link, 3);
    if (code == 0 && frames != 0) {
        // One frame read for all announced frames; the control unit's answer
        // byte that tells success lies at R[11].
        send(link, Body(cmd::kFrameRead).push(frames), kFrameReadTimeoutMs);
        // Only the low nibble of R[11] decides; the result of the frame read's own exchange is not
        // used.
        if ((r(link, 11) & 0x0F) == 0) {
            result = true;
        } else {
            code = kActivationFailed;
        }
    }
    return result;
}

// ---- Memory transfer and flashing ----

bool requestDownloadAddress(DiagLink& link, std::uint8_t a, std::span<const std::uint16_t, 4> w, std::uint8_t b)
{
    Body body(cmd::kDownloadAddress);
    // Word order w[2], w[3], w[0], w[1], each big-endian, between a and b.
    body.push(a).push16(w[2]).push16(w[3]).push16(w[0]).push16(w[1]).push(b);
    return plain(link, body, kShortTimeout);
}

bool downloadData(DiagLink& link, std::uint8_t a, std::uint8_t n,
                  std::span<const std::uint8_t, kDownloadBlockSize> block, std::uint8_t& code)
{
    // A count above the block size is refused; only the first n bytes are sent.
    if (n > block.size()) {
        return false;
    }
    const bool ok = send(link, Body(cmd::kDownloadData).push(a).push(n).push(block.first(n)), kKeyTimeout);
    code = r(link, 2);
    return ok;
}

// End-of-sequence with byte 0x01; waits up to 60 s.
bool requestEndDownloadBlock(DiagLink& link) { return plain(link, Body(cmd::kEndSequence).push(0x01), kLongTimeout); }

bool requestTransferExit(DiagLink& link)
{
    static constexpr std::array<std::uint8_t, 6> kZeros{};
    // The command followed by six zero bytes.
    return plain(link, Body(cmd::kPing).push(kZeros), kTransferExitTimeout);
}

bool requestCalcChecksum(DiagLink& link, std::span<const std::uint8_t, 3> bytes, std::uint16_t word)
{
    // Three bytes, then the word big-endian.
    return plain(link, Body(cmd::kEraseVehicleDirect).push(bytes).push16(word), kShortTimeout);
}

bool requestUpLoad(DiagLink& link, std::span<const std::uint16_t, 4> w, std::uint8_t a, std::int32_t& code)
{
    // Four words big-endian, then a; waits up to 10 s.
    const bool ok =
        send(link, Body(cmd::kUsage).push16(w[0]).push16(w[1]).push16(w[2]).push16(w[3]).push(a), kUpLoadTimeout);
    code = r(link, 2);
    return ok;
}

bool requestUploadBuffer(DiagLink& link, DiagReplyRecord& record)
{
    // The general request carrying the TransferData service identifier.
    static constexpr std::array<std::uint8_t, 11> kTransferData{0x01, 0x01, 0x36, 0, 0, 0, 0, 0, 0, 0, 0};
    // Uses the wide frame count.
    return serviceWithDownload(link, Body(cmd::kGeneral).push(kTransferData), kDefaultTimeout, record, true);
}

bool requestUploadData(DiagLink& link, std::uint8_t kind, DiagReplyRecord& record)
{
    static constexpr std::uint16_t kUploadTimeout = 5000;
    bool prepared = true;
    // Kinds 3 and 5 first need a preparation request; if it fails, the card request is skipped,
    // but the reply code and raw copy are still taken.
    if (kind == 3 || kind == 5) {
        static constexpr std::array<std::uint8_t, 9> kPrepare{0x10, 0, 0, 0, 0, 0, 0, 0, 0};
        prepared = send(link, Body(cmd::kStartSequence).push(kPrepare), kUploadTimeout);
    }
    bool result = false;
    if (prepared) {
        result = send(link, Body(cmd::kCard).push(kind), kUploadTimeout);
    }
    record.replyCode = r(link, 2);
    rawReplyCopy(link.port, downloadState(), record, kind);
    return result;
}

bool requestFlash(DiagLink& link, std::uint8_t a, std::uint8_t b, std::uint8_t c, DiagReplyRecord& record)
{
    Body body(cmd::kSysInfo);
    body.push(a).push(b);
    if (a == 0 && c == 1) {
        static constexpr std::array<std::uint8_t, 5> kFlashStart{0x01, 0x00, 0x00, 0x01, 0xF4};
        body.push(kFlashStart);
    } else if (a == 4) {
        // The low 16 bits of record.length give the byte count taken from requestData.
        const std::size_t n = static_cast<std::uint16_t>(record.length & 0xFFFF);
        if (n > kRequestDataSize) {
            // The request data area holds 117 bytes; a larger count would
            // read past it.
            return false;
        }
        body.push(std::span<const std::uint8_t>(record.requestData, n));
    }
    // Sent with the normal-request mark.
    const bool ok = send(link, body, kFlashTimeout, true);
    rawReplyCopy(link.port, downloadState(), record, replyBytesLength(link));
    return ok;
}

// ---- General request ----

bool generalCommand(DiagLink& link, std::span<const std::uint8_t, 9> g, DiagReplyRecord& record)
{
    DownloadState& state = downloadState();
    // Cleared before the exchange so that no raw frames from an earlier service are copied.
    state.rawCount = 0;
    // Nine bytes of g plus two zero bytes.
    const bool ok = send(link, Body(cmd::kGeneral).push(g).push(0).push(0), kDefaultTimeout);
    record.replyCode = r(link, 2);
    state.frameCount = wideFrameCountFromReply(link.port);
    bool result = false;
    if (ok) {
        result = downloadReplyFrames(link.port, state, record.replyCode);
        copyRawFramesToRecord(state, record);
        copyToRecord(state, record);
    }
    // When no frames were announced, the record is copied again with reply code 0 and length 0,
    // and the result is false even if the download succeeded.
    if (state.frameCount == 0) {
        record.replyCode = 0;
        copyRawFramesToRecord(state, record);
        copyToRecord(state, record);
        record.length = 0;
        result = false;
    }
    // Cleared so that a later service using the previous count sees 0.
    state.frameCount = 0;
    return result;
}

// ---- K-Line ----

namespace {
// Every K-Line request waits up to 1 s.
constexpr std::uint16_t kKLineTimeout = 1000;
}

bool initKLine(DiagLink& link) { return plain(link, Body(cmd::kVehicleIdOrKLineInit), kKLineTimeout); }

bool writeKLine(DiagLink& link, std::uint8_t n, std::span<const std::uint8_t> data, std::uint8_t& answer)
{
    // n may not exceed the data given or one frame's payload.
    if (data.size() < n || n > kMaxPayload) {
        return false;
    }
    if (!send(link, Body(cmd::kKLineWrite).push(data.first(n)), kKLineTimeout)) {
        return false;
    }
    // answer is written only after a successful exchange.
    answer = r(link, 3);
    return true;
}

bool readKLine(DiagLink& link, std::uint8_t b, DiagReplyRecord& record)
{
    const bool ok = send(link, Body(cmd::kKLineRead).push(b), kKLineTimeout);
    // The raw copy is made whether or not the exchange succeeded.
    rawReplyCopy(link.port, downloadState(), record, replyBytesLength(link));
    return ok;
}

}  // namespace corax::devhub::diag
