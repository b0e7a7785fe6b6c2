// A dash display unit on one of the simulated logger's CAN buses, and the
// logger's dash channel in front of it. The PC opens the channel (68 02,
// 68 03), passes 8-byte frames to the dash (68 05) and fetches the dash's
// last answer (68 06). The dash answers each step frame with a frame that
// repeats the step letter in byte 0, a status in byte 1 (0 = accepted) and
// its node byte (or, for the handshake and the node assignment, its
// identity) from byte 2 on. Pure logic; dash_handlers.hpp connects it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/dash.hpp"

namespace corax::sim {

using DashFrame = protocol::dash::Frame;
using DashIdentity = protocol::dash::Identity;

namespace dash {
using namespace protocol::dash;  // the step letters

// Status byte of an answer (byte 1).
inline constexpr std::uint8_t kAccepted = 0x00;
inline constexpr std::uint8_t kWrongIdentity = 0x01;  // node assignment for another dash
inline constexpr std::uint8_t kWrongNode = 0x02;      // the frame names another node, or none is assigned
inline constexpr std::uint8_t kOutOfOrder = 0x03;     // step not expected now, or wrong package number
inline constexpr std::uint8_t kSumError = 0x04;       // package sum does not match its bytes
inline constexpr std::uint8_t kLengthError = 0x05;    // package holds more or fewer bytes than announced
inline constexpr std::uint8_t kSizeError = 0x06;      // configuration size exceeded or not reached
inline constexpr std::uint8_t kUnknownStep = 0x07;

// Reply code (R[2]) of the logger's channel requests.
inline constexpr std::uint8_t kChannelOk = 0x00;
inline constexpr std::uint8_t kBusNotFree = 0x01;
inline constexpr std::uint8_t kChannelClosed = 0x02;  // no channel open on that bus
inline constexpr std::uint8_t kWrongBox = 0x03;       // box code other than the one the channel takes
}  // namespace dash

class Dash {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options {
        DashIdentity identity{0x44, 0x53, 0x01};
        std::uint32_t answerId = 0x18FFD0A0;  // identifier the dash answers with (R[3..6] of a fetch)
        std::vector<std::uint8_t> freeBuses{1, 2};
        bool slowStart = false;       // channel set-up reply R[3] = 1: the PC tries for 10 s
        std::uint8_t boxCode = 0x05;  // box code the channel's second step accepts
        Clock clock = {};             // for timed delays; empty: steady_clock
    };

    Dash();
    explicit Dash(Options options);

    // Scripted behaviour, per step letter, consumed one frame at a time in
    // the order given (a frame of that letter takes the first entry).
    // Ignore: the frame gets no answer and changes nothing.
    void ignore(std::uint8_t letter, int frames = 1);
    // Refuse: the frame is answered with `status` and changes nothing.
    void refuse(std::uint8_t letter, std::uint8_t status, int frames = 1);
    // Delay: the frame is acted on, but its answer is fetched only after
    // `emptyFetches` fetches that find nothing and `after` has passed.
    void delay(std::uint8_t letter, int emptyFetches, std::chrono::milliseconds after = {}, int frames = 1);

    // Logger channel (68 02 / 68 03 / 68 04): reply codes of the dash module.
    std::uint8_t openChannel(std::uint8_t bus, std::uint32_t id, std::uint8_t mode);
    std::uint8_t defineBox(std::uint8_t bus, std::uint8_t box, std::uint32_t id);
    std::uint8_t closeChannel(std::uint8_t bus);
    bool slowStart() const;
    // 68 05: the logger puts the frame on the bus; kChannelClosed when no channel is open.
    std::uint8_t send(const DashFrame& frame);
    // 68 06: the dash's answer to the last frame, once (a fetch takes it).
    std::optional<DashFrame> fetch();
    std::uint32_t answerId() const;

    // What the dash holds.
    bool channelOpen() const;
    bool found() const;                               // answered a handshake
    std::optional<std::uint8_t> node() const;         // assigned node
    bool configured() const;                          // the last configuration ended complete
    std::vector<std::uint8_t> configuration() const;  // bytes of the accepted packages
    std::size_t packagesAccepted() const;
    std::vector<DashFrame> framesReceived() const;  // every frame passed to the dash

private:
    enum class Phase { Idle, Configuring, InPackage };
    struct Scripted {
        enum class Kind { Ignore, Refuse, Delay } kind;
        std::uint8_t status = 0;
        int emptyFetches = 0;
        std::chrono::milliseconds after{0};
    };
    struct PendingAnswer {
        DashFrame frame;
        int emptyFetches = 0;
        std::chrono::steady_clock::time_point dueAt;
    };

    std::chrono::steady_clock::time_point now() const;
    void addScript(std::uint8_t letter, Scripted entry, int frames);
    DashFrame step(const DashFrame& frame);  // acts on a frame, returns the answer
    DashFrame answer(std::uint8_t letter, std::uint8_t status) const;

    Options options_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::deque<Scripted>> scripts_;
    std::optional<std::uint8_t> channelBus_;
    bool boxDefined_ = false;
    std::optional<PendingAnswer> pending_;
    std::vector<DashFrame> received_;

    bool found_ = false;
    std::optional<std::uint8_t> node_;
    Phase phase_ = Phase::Idle;
    bool configured_ = false;
    std::uint32_t size_ = 0;
    std::vector<std::uint8_t> configuration_;
    std::size_t packages_ = 0;
    std::uint8_t packageNumber_ = 0;
    std::uint16_t packageLength_ = 0;
    std::vector<std::uint8_t> package_;
};

}  // namespace corax::sim
