/*
 * Configures a dash display through the logger. dashOpen sets up the channel and box,
 * dashHandshake repeats the handshake frame until the dash accepts it, and each configuration step
 * sends one frame through sendFrame, then polls fetchAnswer through pollFor until an answer echoes
 * the step's letter with status 0. DashSession holds references to engine fields shared across
 * calls: dashOpen sets handshakeLimitMs for the next handshake, and dashHandshake saves the
 * events-log switch that dashClose writes back. So dashOpen must come before dashHandshake, and
 * dashClose restores whatever the last handshake saved.
 */
#include "diagnostics/dash.hpp"

#include <algorithm>
#include <optional>

#include "protocol/commands.hpp"
#include "protocol/reply_download.hpp"

namespace corax::devhub::diag {

namespace {

// Reply time-out in ms for every dash request, both frame sends and fetches.
constexpr std::uint16_t kDashTimeout = 1000;
// Sub-command bytes that follow kBusesAndDash in a request body.
constexpr std::uint8_t kOpenChannel = 0x02;
constexpr std::uint8_t kDefineBox = 0x03;
constexpr std::uint8_t kCloseChannel = 0x04;
constexpr std::uint8_t kSendFrame = 0x05;
constexpr std::uint8_t kFetchAnswer = 0x06;
// The answer area of a fetch: the reply from R[3] on; the frame lies at 4..11.
constexpr std::size_t kAnswerAreaSize = 255;
// The area starts at R[3], so the answer frame is R[7] to R[14].
constexpr std::size_t kAnswerFrameAt = 4;

// Every dash request goes with the normal-request mark.
bool dashRequest(DiagLink& link, std::span<const std::uint8_t> body)
{
    // The `true` marks every dash request as a normal request.
    return link.port.sendAndWait(body, kDashTimeout, true);
}

// Big-endian: 0x12345678 is written as 12 34 56 78.
void push32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

bool sendFrame(DiagLink& link, const DashFrame& frame)
{
    // Two header bytes followed by the 8-byte frame.
    std::array<std::uint8_t, 10> body{protocol::cmd::kBusesAndDash, kSendFrame};
    std::copy(frame.begin(), frame.end(), body.begin() + 2);
    return dashRequest(link, body);
}

// One fetch of the dash's answer: the frame when the logger had one.
std::optional<DashFrame> fetchAnswer(DiagLink& link)
{
    // Nothing of an earlier reply may pass for this one's answer.
    std::fill_n(link.replyArea.begin() + 1, std::min<std::size_t>(255, link.replyArea.size() - 1), 0);
    static constexpr std::array<std::uint8_t, 2> kFetch{protocol::cmd::kBusesAndDash, kFetchAnswer};
    const bool ok = dashRequest(link, kFetch);

    std::array<std::uint8_t, kAnswerAreaSize> area{};
    // Counts the reply bytes from R[3] on and copies at most 255 of them. When the reply is
    // shorter than 3 bytes, count is 0 or less and the area stays zero.
    const std::int32_t count = link.port.replyLength() - 2;
    for (std::size_t i = 0; count > 0 && i < std::min<std::size_t>(static_cast<std::size_t>(count), area.size()); ++i) {
        area[i] = replyByte(link.port, i + 3);
    }
    // The area is filled before the checks. No frame is returned if the exchange failed, if R[1]
    // does not echo the command, or if R[2] is 0.
    if (!ok || replyByte(link.port, 1) != protocol::cmd::kBusesAndDash || replyByte(link.port, 2) == 0) {
        return std::nullopt;
    }
    DashFrame frame{};
    // Takes area[4..11], which is R[7..14].
    std::copy_n(area.begin() + kAnswerFrameAt, frame.size(), frame.begin());
    return frame;
}

// Polls for the answer to a step until it comes accepted or the window
// passes; `onAnswer` sees every fetched answer.
template <typename OnAnswer>
bool pollFor(DiagLink& link, std::uint8_t letter, OnAnswer&& onAnswer)
{
    // The window starts at the first fetch, and fetches follow each other with no pause.
    const Clock::Ms start = link.clock.now();
    while (true) {
        if (const auto answer = fetchAnswer(link)) {
            onAnswer(*answer);
            // Accepted means the step's letter with status byte 0. Other answers, such as a stale
            // letter or a nonzero status, still reach onAnswer, but polling goes on.
            if ((*answer)[0] == letter && (*answer)[1] == 0) {
                return true;
            }
        }
        // Checked only after a fetch, so at least one fetch is always made, and an answer that
        // arrives during a late fetch still counts.
        if (link.clock.now() - start > dash::kPollWindow) {
            return false;
        }
    }
}

// A step other than the handshake: send the frame once, then poll.
template <typename OnAnswer>
bool step(DiagLink& link, const DashFrame& frame, OnAnswer&& onAnswer)
{
    if (!sendFrame(link, frame)) {
        return false;
    }
    // frame[0] is the step letter that the answer must echo.
    return pollFor(link, frame[0], onAnswer);
}

// The steps whose answer carries status and node byte.
bool nodeStep(DiagLink& link, const DashFrame& frame, std::uint8_t& status, std::uint8_t& node)
{
    // Every fetched answer overwrites status and node, so after a failure they hold the last
    // answer seen.
    return step(link, frame, [&](const DashFrame& answer) {
        status = answer[1];
        node = answer[2];
    });
}

}  // namespace

bool dashOpen(DiagLink& link, DashSession& session, std::uint8_t bus, std::uint8_t mode, std::uint32_t i1,
              std::uint32_t i2)
{
    // Reset on every open, so a slow-start flag from an earlier session does not carry over.
    session.handshakeLimitMs = static_cast<std::int32_t>(dash::kHandshakeLimit.count());
    // Layout: command, sub-command, bus, i1 big-endian in bytes 3..6, mode in byte 7.
    std::array<std::uint8_t, 8> open{protocol::cmd::kBusesAndDash, kOpenChannel, bus};
    push32(&open[3], i1);
    open[7] = mode;
    // A nonzero R[2] is a refusal, and the box is then never defined.
    if (!dashRequest(link, open) || replyByte(link.port, 2) != 0) {
        return false;
    }
    // A dash that starts slowly gets ten seconds to answer the handshake.
    if (replyByte(link.port, 3) == 1) {
        // R[3] == 1 in the open reply marks a dash that is slow to start.
        session.handshakeLimitMs = static_cast<std::int32_t>(dash::kSlowHandshakeLimit.count());
    }
    // Layout: command, sub-command, bus, box code, i2 big-endian in bytes 4..7.
    std::array<std::uint8_t, 8> define{protocol::cmd::kBusesAndDash, kDefineBox, bus, dash::kBoxCode};
    push32(&define[4], i2);
    // Success needs the command echoed at R[1] and the box code echoed at R[3].
    return dashRequest(link, define) && replyByte(link.port, 1) == protocol::cmd::kBusesAndDash &&
           replyByte(link.port, 3) == dash::kBoxCode;
}

bool dashHandshake(DiagLink& link, DashSession& session, std::uint8_t& status, DashIdentity& identity)
{
    const DashFrame frame{dash::kHandshake};
    // Cleared first, so a failed handshake leaves an all-zero identity.
    identity = {};
    // The polling would flood the event list.
    session.savedLogSetting = link.logEnabled;
    // Logging stays off after this returns; only dashClose writes the saved value back.
    link.logEnabled = false;

    const Clock::Ms start = link.clock.now();
    while (true) {
        // When the send fails, no poll is made and the loop retries the send until the limit
        // passes.
        if (sendFrame(link, frame)) {
            // Each attempt polls for up to kPollWindow. With the 1 s limit, the limit has passed
            // once one window ends, so one attempt is made; with 10 s, about ten.
            const bool found = pollFor(link, dash::kHandshake, [&](const DashFrame& answer) {
                status = answer[1];
                if (answer[0] == dash::kHandshake && answer[1] == 0) {
                    std::copy_n(answer.begin() + 2, identity.size(), identity.begin());
                }
            });
            if (found) {
                return true;
            }
        }
        // Checked after each attempt, measured from the first send.
        if (link.clock.now() - start > Clock::Ms(session.handshakeLimitMs)) {
            return false;
        }
    }
}

bool dashSetNodeId(DiagLink& link, std::uint8_t node, DashIdentity& identity, std::uint8_t& status)
{
    // Frame: step letter, new node, and the first three identity bytes of the addressed dash.
    const DashFrame frame{dash::kSetNode, node, identity[0], identity[1], identity[2]};
    return step(link, frame, [&](const DashFrame& answer) {
        status = answer[1];
        if (answer[0] == dash::kSetNode && answer[1] == 0) {
            // On acceptance, identity is replaced with what the dash reports.
            std::copy_n(answer.begin() + 2, identity.size(), identity.begin());
        }
    });
}

bool dashBeginConfiguration(DiagLink& link, std::uint8_t& node, std::uint32_t size, std::uint8_t& status)
{
    // Size as 24-bit little-endian, unlike push32: 0x012345 goes as 45 23 01, and bits above 24
    // are dropped.
    const DashFrame frame{dash::kBeginConfiguration, node, static_cast<std::uint8_t>(size),
                          static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16)};
    return nodeStep(link, frame, status, node);
}

bool dashStartNewPackage(DiagLink& link, std::uint8_t& node, std::uint8_t package, std::uint16_t length,
                         std::uint8_t& status)
{
    // The package length also goes little-endian: 0x0102 is sent as 02 01.
    const DashFrame frame{dash::kStartPackage, node, package, static_cast<std::uint8_t>(length),
                          static_cast<std::uint8_t>(length >> 8)};
    return nodeStep(link, frame, status, node);
}

bool dashSendData(DiagLink& link, std::span<const std::uint8_t, 7> data, std::uint8_t& status, std::uint8_t& node)
{
    // Step letter followed by the 7 data bytes, with no node byte.
    DashFrame frame{dash::kConfigurationData};
    std::copy(data.begin(), data.end(), frame.begin() + 1);
    return nodeStep(link, frame, status, node);
}

bool dashEndPackage(DiagLink& link, std::uint8_t& node, std::uint8_t package, std::uint16_t sum)
{
    const DashFrame frame{dash::kEndPackage, node, package, static_cast<std::uint8_t>(sum),
                          static_cast<std::uint8_t>(sum >> 8)};
    // Receives the answer's status, which is then discarded.
    std::uint8_t status = 0;
    return nodeStep(link, frame, status, node);
}

bool dashEndConfiguration(DiagLink& link, std::uint8_t& node, std::uint8_t& status)
{
    // Bytes after the node are zero.
    return nodeStep(link, DashFrame{dash::kEndConfiguration, node}, status, node);
}

bool dashClose(DiagLink& link, const DashSession& session, std::uint8_t bus)
{
    // Restored before the close request, so the switch comes back even when the close fails.
    link.logEnabled = session.savedLogSetting;
    const std::array<std::uint8_t, 3> body{protocol::cmd::kBusesAndDash, kCloseChannel, bus};
    return dashRequest(link, body);
}

}  // namespace corax::devhub::diag
