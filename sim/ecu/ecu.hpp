// A simulated vehicle control unit behind the simulated logger: answers the
// KWP2000-style diagnostic services that the PC passes through the logger,
// keeps long answers as stored CAN frames and serves them to frame reads.
// Pure logic: the handlers in ecu_handlers.hpp connect it to a LoggerCore.
#pragma once

#include "ecu/reply.hpp"
#include "ecu/stored_frames.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace corax::sim {

// One diagnostic service request of the PC, by the request it sends.
enum class EcuService : std::uint8_t {
    StartDiagnostics,     // 00 M V V
    EndSession,           // 10 without the normal-request mark
    ReadFreezeFrame,      // 04 F 04 V V
    ClearDiagnosticInfo,  // 08 G G 00 00 00 00
    ReadDtcByStatus,      // 0C S G G
    KeySession,           // 20 K1 K2 K7 K6 K5 K4 K3
    StartRoutine,         // 28 R O
    ActivateSoftware,     // 28 01 03 01 00 0F 80 90
    RoutineResults,       // 30 R
    DownloadAddress,      // 34 and ten bytes
    UpLoad,               // 38 W1 W2 W3 W4 A
    TransferExit,         // 40 00 00 00 00 00 00
    DiagnosticCommand,    // 48 V V B1 B2 B3 B4
    RequestPids,          // 50 P1 P2 P3
    AddNewPid,            // 54 P1 .. P6
    ClearPids,            // 58 P1 .. P9
    General,              // 5C G1 .. G9 00 00
    Mode23,               // 1C D0 (n-1) D1 .. D(n-1)
    FlowControlIdent,     // 74 03 I I I I
    GetDtcEvents,         // 78 K [V] without the mark
    CalcChecksum,         // 80 A B C W W
    EndDownloadBlock,     // 84 01 without the mark
    PrepareUpload,        // 90 10 and eight zero bytes, without the mark
    DownloadData,         // 94 A n D[0 .. n-1] without the mark
    Flash,                // 9C A B [...] with the mark
    UploadData,           // B0 K without the mark
    WriteDataByCommonId,  // CC D...
    DynamicDefine,        // D0 D...
    PeriodicDataIdent,    // D4 D...
};
inline constexpr std::size_t kEcuServiceCount = static_cast<std::size_t>(EcuService::PeriodicDataIdent) + 1;

// Where the reply after R[2] (the reply code) puts what the PC reads.
enum class ReplyShape {
    Count8,   // R[3] = number of stored frames (0 for services that announce none)
    Count16,  // R[3] R[4] = number of stored frames, most significant first
    Raw,      // R[3] ... = the answer's bytes; the PC copies R[2] onward
};

struct EcuServiceInfo {
    EcuService service;
    std::string_view name;
    std::uint8_t command;
    ReplyShape shape;
    bool announcesFrames;  // a positive answer's message is kept as stored frames
};
const EcuServiceInfo& ecuServiceInfo(EcuService service);

// Which service a request asks for. nullopt: the request is not the control
// unit's (it belongs to the logger itself, e.g. 1C 01 or a marked 88 00).
// `wellFormed` false: a command byte only the control unit uses, with a body
// of the wrong length; it is answered with code 0x13.
struct EcuRequest {
    EcuService service;
    bool wellFormed = true;
};
std::optional<EcuRequest> classifyEcuRequest(const ParsedRequest& request);
// True for the frame read 88 n (sent without the mark; 88 00 with the mark is
// the reprogramming sum request).
bool isFrameRead(const ParsedRequest& request);

inline constexpr std::uint8_t kResponsePending = 0x78;
inline constexpr std::uint8_t kBusyRepeatRequest = 0x21;
inline constexpr std::uint8_t kIncorrectLength = 0x13;

// How the control unit answers one service.
struct EcuAnswer {
    std::uint8_t code = 0;  // R[2] of the final answer: 0 positive, else the negative code
    // Positive answer. Count services: the control unit's message (response
    // service byte first) kept as stored frames; empty: none announced.
    // Raw services: the bytes after R[2]. nullopt: the service's default
    // (see defaultEcuMessage).
    std::optional<Bytes> message = std::nullopt;
    int pending = 0;  // replies carrying `pendingCode` before each final answer
    std::uint8_t pendingCode = kResponsePending;
};

// The positive answer an unconfigured control unit gives to `request`.
Bytes defaultEcuMessage(EcuService service, const ParsedRequest& request);

class Ecu {
public:
    struct Options {
        std::uint32_t responseId = 0x7E8;  // identifier of the stored frames
        std::uint8_t padding = 0x00;       // unused data bytes of a frame
    };
    Ecu();
    explicit Ecu(Options options);

    // Throws std::invalid_argument when the answer cannot be carried: a
    // message above 4095 bytes, more than 255 frames where R[3] announces
    // them, raw data above what one reply holds.
    void setAnswer(EcuService service, EcuAnswer answer);
    EcuAnswer answer(EcuService service) const;

    // The data reply to a request classified as `request`; never empty.
    Bytes reply(const EcuRequest& request, const ParsedRequest& parsed);
    // The reply to the frame read 88 n: the next min(n, 5) stored frames.
    // Empty when none are left (the logger then holds no answer).
    Bytes frameRead(LinkKind link, std::uint8_t n);

    // Keeps `message` as the stored frames, for answers the logger announces
    // itself (vehicle queries); returns the frame count. Throws like
    // segmentMessage.
    std::size_t storeAnswer(std::span<const std::uint8_t> message);

    // Frames kept by the last announcing answer, and how many are still unread.
    std::size_t storedFrames() const;
    std::size_t unreadFrames() const;
    std::size_t requestCount(EcuService service) const;

private:
    Options options_;
    mutable std::mutex mutex_;
    std::array<EcuAnswer, kEcuServiceCount> answers_{};
    std::array<int, kEcuServiceCount> pendingGiven_{};
    std::array<std::size_t, kEcuServiceCount> requests_{};
    std::vector<StoredFrame> frames_;
    std::size_t cursor_ = 0;
};

}  // namespace corax::sim
