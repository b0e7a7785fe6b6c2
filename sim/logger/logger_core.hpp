// The simulated Corax logger's message layer: one message from the PC in, the
// replies out. No I/O here; the transports of the simulator (LiveSpool relay
// connection, simulated USB device, GPRS call-in) carry what it decides.
//
// CONTRACT (other modules code against these names; extend, don't rename):
//   corax::sim::LoggerCore, LoggerCore::handle(), corax::sim::Response,
//   corax::sim::Behaviour, LoggerCore::setBehaviour()/behaviour(),
//   LoggerCore::received(), LoggerCore::registerHandler().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace corax::sim {

using Bytes = std::vector<std::uint8_t>;

// What the simulated logger does with one message that arrived from the PC.
struct Response {
    std::vector<Bytes> blocks;                // replies in order; each is one block the PC reads at once
    std::chrono::milliseconds delay{0};       // wait this long before the first block
    std::size_t splitInto = 1;                // network links: send each block in this many segments
    bool dropConnection = false;              // close the link after the blocks (if any)
};

// Scriptable behaviour for tests and demos.
struct Behaviour {
    std::chrono::milliseconds replyDelay{0};  // delay before every answer
    int pingsBeforeAnswer = 0;                // a data request is answered only after this many pings;
                                              // until then requests and pings get 04 40 busyState 01
    std::uint8_t busyState = 0x51;            // state byte reported while holding a request
    int emptyStatusCount = 0;                 // the next N data requests get 04 40 00 00 (holds no request)
    bool noConnection = false;                // every message gets 04 40 40 20 (link to the logger down)
    bool silent = false;                      // answer nothing at all
    bool dropOnNextMessage = false;           // drop the link instead of answering the next message (once)
    std::size_t splitReplies = 1;             // split every reply over this many segments
};

// One message as the logger received it (bare, length byte first).
struct ReceivedMessage {
    Bytes bytes;
    std::chrono::steady_clock::time_point at;
};

// A handler answers one request (message without anything around it) with
// the data reply's bytes (R[0] length byte first). Empty: no data reply.
using Handler = std::function<Bytes(std::span<const std::uint8_t> message)>;

class LoggerCore {
public:
    explicit LoggerCore(std::string name = "CORAX-SIM");
    ~LoggerCore();

    const std::string& name() const;

    // Thread-safe. Decides the replies to one complete message from the PC.
    Response handle(std::span<const std::uint8_t> message);

    void setBehaviour(const Behaviour& behaviour);
    Behaviour behaviour() const;

    // Answers requests whose command byte is `command` (later registrations
    // of the same byte win). The core's own handlers cover ping, status and
    // the built-in records; modules of the simulator add theirs.
    void registerHandler(std::uint8_t command, Handler handler);

    // Every message received so far, pings included, in order.
    std::vector<ReceivedMessage> received() const;
    void clearReceived();

private:
    // Implementation details are the owner's choice.
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace corax::sim
