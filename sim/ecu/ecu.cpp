/*
 * Decides which control-unit service a PC request asks for, from its command byte, its body
 * length, a few body bytes and its mark. It then builds the data reply from a per-service table
 * giving the reply shape and whether a positive answer is kept as stored frames. Ecu holds a
 * configurable answer and a request counter for each service, and it can return pending codes
 * before the final answer. A positive message is segmented into stored frames, which later frame
 * reads consume through a cursor. All of this state is guarded by one mutex.
 */
#include "ecu/ecu.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace corax::sim {

namespace {

using S = EcuService;
using enum ReplyShape;

// ecuServiceInfo indexes this table by the enum's numeric value, so the rows must stay in
// EcuService declaration order. StartRoutine and ActivateSoftware share command 0x28.
constexpr std::array<EcuServiceInfo, kEcuServiceCount> kServices{{
    {S::StartDiagnostics, "StartDiagnostics", 0x00, Count8, true},
    {S::EndSession, "EndSession", 0x10, Count8, false},
    {S::ReadFreezeFrame, "ReadFreezeFrame", 0x04, Count8, true},
    {S::ClearDiagnosticInfo, "ClearDiagnosticInfo", 0x08, Count8, false},
    {S::ReadDtcByStatus, "ReadDtcByStatus", 0x0C, Count16, true},
    {S::KeySession, "KeySession", 0x20, Count8, false},
    {S::StartRoutine, "StartRoutine", 0x28, Count8, true},
    {S::ActivateSoftware, "ActivateSoftware", 0x28, Count8, true},
    {S::RoutineResults, "RoutineResults", 0x30, Count8, true},
    {S::DownloadAddress, "DownloadAddress", 0x34, Count8, false},
    {S::UpLoad, "UpLoad", 0x38, Count8, false},
    {S::TransferExit, "TransferExit", 0x40, Count8, false},
    {S::DiagnosticCommand, "DiagnosticCommand", 0x48, Count8, false},
    {S::RequestPids, "RequestPids", 0x50, Count8, true},
    {S::AddNewPid, "AddNewPid", 0x54, Count8, true},
    {S::ClearPids, "ClearPids", 0x58, Count8, true},
    {S::General, "General", 0x5C, Count16, true},
    {S::Mode23, "Mode23", 0x1C, Count8, true},
    {S::FlowControlIdent, "FlowControlIdent", 0x74, Count8, false},
    {S::GetDtcEvents, "GetDtcEvents", 0x78, Raw, false},
    {S::CalcChecksum, "CalcChecksum", 0x80, Count8, false},
    {S::EndDownloadBlock, "EndDownloadBlock", 0x84, Count8, false},
    {S::PrepareUpload, "PrepareUpload", 0x90, Count8, false},
    {S::DownloadData, "DownloadData", 0x94, Count8, false},
    {S::Flash, "Flash", 0x9C, Raw, false},
    {S::UploadData, "UploadData", 0xB0, Raw, false},
    {S::WriteDataByCommonId, "WriteDataByCommonId", 0xCC, Count8, true},
    {S::DynamicDefine, "DynamicDefine", 0xD0, Count8, false},
    {S::PeriodicDataIdent, "PeriodicDataIdent", 0xD4, Count8, false},
}};

// Two-range std::equal also requires the body to have exactly these eight bytes.
constexpr std::array<std::uint8_t, 8> kActivateBody{0x28, 0x01, 0x03, 0x01, 0x00, 0x0F, 0x80, 0x90};

std::size_t index(EcuService service) { return static_cast<std::size_t>(service); }

EcuRequest exact(EcuService service, bool wellFormed) { return {service, wellFormed}; }

// An empty span counts as all zero.
bool allZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Largest message whose frame count still fits the announcing byte(s).
std::size_t maxFrames(ReplyShape shape) { return shape == Count16 ? 0xFFFF : 0xFF; }

}  // namespace

const EcuServiceInfo& ecuServiceInfo(EcuService service) { return kServices.at(index(service)); }

std::optional<EcuRequest> classifyEcuRequest(const ParsedRequest& request)
{
    const auto body = request.body;
    const std::size_t n = body.size();
    switch (body[0]) {
    // Command bytes only the control unit's services use: a wrong length is
    // still theirs, answered as a malformed request.
    case 0x00: return exact(S::StartDiagnostics, n == 4);
    case 0x04: return exact(S::ReadFreezeFrame, n == 5);
    case 0x08: return exact(S::ClearDiagnosticInfo, n == 7);
    case 0x0C: return exact(S::ReadDtcByStatus, n == 4);
    case 0x20: return exact(S::KeySession, n == 8);
    // The exact activation body is tested first. Every other 28 body is StartRoutine, which is
    // well formed only at three bytes: 28 R O.
    case 0x28:
        if (std::equal(body.begin(), body.end(), kActivateBody.begin(), kActivateBody.end()))
            return exact(S::ActivateSoftware, true);
        return exact(S::StartRoutine, n == 3);
    case 0x30: return exact(S::RoutineResults, n == 2);
    case 0x34: return exact(S::DownloadAddress, n == 11);
    case 0x48: return exact(S::DiagnosticCommand, n == 7);
    case 0x54: return exact(S::AddNewPid, n == 7);
    case 0x58: return exact(S::ClearPids, n == 10);
    case 0x5C: return exact(S::General, n == 12);
    // A wrong second byte still claims the request, but as malformed.
    case 0x74: return exact(S::FlowControlIdent, n == 6 && body[1] == 0x03);
    case 0xCC: return exact(S::WriteDataByCommonId, n >= 2);
    case 0xD0: return exact(S::DynamicDefine, n >= 2);
    case 0xD4: return exact(S::PeriodicDataIdent, n >= 2);

    // Command bytes shared with the logger's own operations: only the exact
    // shape of the diagnostic request is the control unit's.
    case 0x10:  // the marked 10 is the sleep request
        if (n == 1 && !request.marked)
            return exact(S::EndSession, true);
        break;
    case 0x1C:  // 1C 01 is the card's free space
        // Byte 2 must count the bytes that follow it. For example, 1C 05 02 AA BB has n = 5 and
        // byte 2 = 2, so it is Mode23. 1C 01 alone fails n >= 3.
        if (n >= 3 && body[2] == n - 3)
            return exact(S::Mode23, true);
        break;
    case 0x38:  // 38 01 is the usage query
        if (n == 10)
            return exact(S::UpLoad, true);
        break;
    case 0x40:  // ping 40, converter 40 04 ch
        if (n == 7 && allZero(body.subspan(1)))
            return exact(S::TransferExit, true);
        break;
    case 0x50:  // 50 alone erases the vehicle
        if (n == 4)
            return exact(S::RequestPids, true);
        break;
    case 0x78:  // marked: firmware block
        if (!request.marked && n >= 2) {
            const std::uint8_t k = body[1];
            // Expected length by K: K = 2 needs 3 bytes, K = 3 or 4 needs 4 bytes, and any other K
            // needs 2. So 78 03 V V is taken, but 78 03 V is not.
            const std::size_t expected = k == 2 ? 3 : (k == 3 || k == 4) ? 4 : 2;
            if (n == expected)
                return exact(S::GetDtcEvents, true);
        }
        break;
    case 0x80:  // 80 alone erases the vehicle
        if (n == 6)
            return exact(S::CalcChecksum, true);
        break;
    case 0x84:  // marked 84 01 ends the logger's sequence, marked 84 00 starts firmware
        if (!request.marked && n == 2 && body[1] == 0x01)
            return exact(S::EndDownloadBlock, true);
        break;
    case 0x90:  // marked: the logger's start sequence
        if (!request.marked && n == 10 && body[1] == 0x10 && allZero(body.subspan(2)))
            return exact(S::PrepareUpload, true);
        break;
    case 0x94:  // marked 94 00 asks the hardware type
        if (!request.marked && n >= 3 && body[2] == n - 3)
            return exact(S::DownloadData, true);
        break;
    case 0x9C:  // 9C alone clears the vehicle, unmarked 9C c asks system information
        if (request.marked && n >= 3)
            return exact(S::Flash, true);
        break;
    case 0xB0:  // the marked card requests
        if (!request.marked && n == 2)
            return exact(S::UploadData, true);
        break;
    default: break;
    }
    // Shared command bytes that miss every shape above fall through to here, leaving the request
    // to the logger's own handling.
    return std::nullopt;
}

bool isFrameRead(const ParsedRequest& request)
{
    // The body is the command plus n. The marked two-byte form belongs to reprogramming.
    return request.command() == kFrameReadCommand && request.body.size() == 2 && !request.marked;
}

Bytes defaultEcuMessage(EcuService service, const ParsedRequest& request)
{
    // The payload is the body without its command byte, so at(0) is the first byte after the
    // command.
    const auto payload = request.payload();
    // Requests shorter than their service's shape get no default echo.
    auto at = [&](std::size_t i) -> std::uint8_t { return i < payload.size() ? payload[i] : 0; };
    // Builds a positive response: the response service byte followed by the request's payload
    // unchanged.
    auto positive = [&](std::uint8_t sid) {
        Bytes message;
        message.reserve(payload.size() + 1);  // GCC 12 at -O3 warns falsely about growing a 1-byte vector
        message.push_back(sid);
        message.insert(message.end(), payload.begin(), payload.end());
        return message;
    };
    switch (service) {
    case S::StartDiagnostics: return {0x50, at(0)};
    case S::ReadFreezeFrame: return {0x52, at(0)};
    case S::ReadDtcByStatus: return {0x58, 0x00};  // no trouble codes stored
    case S::StartRoutine: return positive(0x71);
    case S::ActivateSoftware: return {0x71, 0x01, 0x03, 0x01, 0x00};  // routine result 0: activated
    case S::RoutineResults: return positive(0x73);
    case S::RequestPids:
    case S::ClearPids: return positive(0x41);
    case S::Mode23: return positive(0x63);
    case S::WriteDataByCommonId: return {0x6E, at(0)};
    // The one-byte reply is payload byte 2 plus 0x40, taken modulo 256. For example, 0x22 gives
    // 0x62.
    case S::General: return {static_cast<std::uint8_t>(at(2) + 0x40)};
    case S::UploadData:  // the PC takes K bytes from R[2] on: the code and K - 1 more
        // For K = 5 this yields four zero bytes, and the code byte in R[2] makes five. K = 0
        // yields nothing, and the length is capped at one reply's data minus the code byte.
        return Bytes(at(0) == 0 ? 0 : std::min<std::size_t>(at(0) - 1u, kMaxReplyData - 1), 0x00);
    default: return {};
    }
}

Ecu::Ecu() : Ecu(Options{}) {}

Ecu::Ecu(Options options) : options_(options) {}

void Ecu::setAnswer(EcuService service, EcuAnswer answer)
{
    // Every check runs before the lock is taken, so a rejected answer leaves the stored answer and
    // counters unchanged. Empty messages always pass.
    const auto& info = ecuServiceInfo(service);
    if (answer.pending < 0)
        throw std::invalid_argument("negative pending count");
    if (answer.message) {
        const std::size_t size = answer.message->size();
        if (info.shape == Raw && size > kMaxReplyData - 1)
            throw std::invalid_argument(std::string(info.name) + ": raw answer longer than one reply");
        if (info.shape != Raw && size > kMaxSegmentedLength)
            throw std::invalid_argument(std::string(info.name) + ": message longer than 4095 bytes");
        // The frame count must fit R[3] (255) or R[3] R[4] (65535).
        if (info.shape != Raw && size > 0 && storedFrameCount(size) > maxFrames(info.shape))
            throw std::invalid_argument(std::string(info.name) + ": more frames than the reply can announce");
        // Count services that announce no frames only ever reply with code and 0, so a message for
        // them could never be read.
        if (info.shape != Raw && size > 0 && !info.announcesFrames)
            throw std::invalid_argument(std::string(info.name) + ": this service announces no frames");
    }
    std::lock_guard lock(mutex_);
    answers_[index(service)] = std::move(answer);
    // Restarting the pending count makes a new answer's pending replies begin from zero.
    pendingGiven_[index(service)] = 0;
}

EcuAnswer Ecu::answer(EcuService service) const
{
    std::lock_guard lock(mutex_);
    return answers_.at(index(service));
}

Bytes Ecu::reply(const EcuRequest& request, const ParsedRequest& parsed)
{
    const auto& info = ecuServiceInfo(request.service);
    std::lock_guard lock(mutex_);
    const std::size_t i = index(request.service);
    // Every request is counted, whether it was malformed, pending or final.
    ++requests_[i];
    const EcuAnswer& answer = answers_[i];

    // R[2] is the code. It is followed by a one-byte or two-byte frame count, or by the raw bytes,
    // as the service's shape requires.
    auto replyOf = [&](std::uint8_t code, std::size_t frameCount, std::span<const std::uint8_t> raw) {
        Bytes data{code};
        if (info.shape == Count8)
            data.push_back(static_cast<std::uint8_t>(frameCount));
        else if (info.shape == Count16)
            data.insert(data.end(),
                        {static_cast<std::uint8_t>(frameCount >> 8), static_cast<std::uint8_t>(frameCount)});
        else
            data.insert(data.end(), raw.begin(), raw.end());
        return makeReply(parsed.command(), data);
    };

    // The pending counter and the stored frames are left as they are.
    if (!request.wellFormed)
        return replyOf(kIncorrectLength, 0, {});
    // With pending = 2, requests 1 and 2 get pendingCode and request 3 gets the final answer. The
    // counter then resets, so request 4 is pending again.
    if (pendingGiven_[i] < answer.pending) {
        ++pendingGiven_[i];
        return replyOf(answer.pendingCode, 0, {});
    }
    pendingGiven_[i] = 0;

    // Services that announce frames drop the earlier stored frames, so a later frame read cannot
    // return stale frames. Other services leave them alone.
    if (answer.code != 0) {
        if (info.announcesFrames) {
            frames_.clear();
            cursor_ = 0;
        }
        return replyOf(answer.code, 0, {});
    }
    const Bytes message = answer.message ? *answer.message : defaultEcuMessage(request.service, parsed);
    if (info.shape == Raw)
        return replyOf(0, 0, message);
    // This path leaves any earlier stored frames readable.
    if (!info.announcesFrames)
        return replyOf(0, 0, {});
    frames_ =
        message.empty() ? std::vector<StoredFrame>{} : segmentMessage(message, options_.responseId, options_.padding);
    cursor_ = 0;
    // An empty message announces 0 frames. The min also clamps default messages, which setAnswer
    // never checked.
    return replyOf(0, std::min(frames_.size(), maxFrames(info.shape)), {});
}

Bytes Ecu::frameRead(LinkKind link, std::uint8_t n)
{
    std::lock_guard lock(mutex_);
    // cursor_ never passes frames_.size(), because it only grows by at most the remaining count
    // and resets whenever frames are replaced. The subtraction therefore cannot wrap.
    const std::size_t take = std::min({static_cast<std::size_t>(n), kMaxFramesPerRead, frames_.size() - cursor_});
    // Happens when n is 0 or every frame has already been read.
    if (take == 0)
        return {};
    const std::span<const StoredFrame> frames(frames_.data() + cursor_, take);
    cursor_ += take;
    return frameReadReply(link, frames);
}

std::size_t Ecu::storeAnswer(std::span<const std::uint8_t> message)
{
    // Segmenting happens before the lock, so if segmentMessage throws, the current frames and
    // cursor are kept.
    auto frames = segmentMessage(message, options_.responseId, options_.padding);
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
    cursor_ = 0;
    return frames_.size();
}

std::size_t Ecu::storedFrames() const
{
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::size_t Ecu::unreadFrames() const
{
    std::lock_guard lock(mutex_);
    return frames_.size() - cursor_;
}

std::size_t Ecu::requestCount(EcuService service) const
{
    std::lock_guard lock(mutex_);
    return requests_.at(index(service));
}

}  // namespace corax::sim
