// The simulated Corax logger's message layer: one message from the PC in, the
// replies out. No I/O here; the transports of the simulator (LiveSpool relay
// connection, simulated USB device, GPRS call-in) carry what it decides.
//
// CONTRACT (other modules code against these names; extend, don't rename):
//   corax::sim::LoggerCore, LoggerCore::handle(), corax::sim::Response,
//   corax::sim::Behaviour, LoggerCore::setBehaviour()/behaviour(),
//   LoggerCore::received(), LoggerCore::registerHandler().
//
// What the core answers by itself (all replies are "length, echo, data, sum"):
//   - the ping 03 40 40: the held data reply once it is due, else a status
//     reply (04 40 40 00 idle; 04 40 busyState 01 while holding a request;
//     04 40 00 00 (or 04 40 emptyState emptyAck, Behaviour) after a request
//     was turned away with an empty status);
//   - BC 01..08, the manufacturing (17 bytes), user (25), application (8) and
//     system (7) records: writes/resets store the payload's first bytes and
//     every record request is answered with the record as it then stands;
//     a manufacturing write keeps the stored hardware version (byte 0) and
//     hardware options (byte 4) where it carries 0 and takes only the LAN bit
//     of byte 5, the way the management program writes it;
//   - D8, the clock: marker 2 sets it from the 7 fields (the clock then runs
//     on from there), any other marker reads it; the reply carries the marker
//     and the 7 fields. Out-of-range fields leave the clock as it is;
//   - DC, the firmware version text, 23 bytes zero-padded;
//   - every other command: the echo `length, command, 00, payload…, sum`
//     (reply code 0 = positive answer, then the request's payload, cut to
//     keep the reply within 127 bytes).
// A message shorter than its length byte announces is taken as far as it
// goes; fewer than 3 bytes (length, command, sum) get no answer. Sums of
// requests are not checked: the PC leaves some of them unset.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corax::sim {

using Bytes = std::vector<std::uint8_t>;

// What the simulated logger does with one message that arrived from the PC.
struct Response {
    std::vector<Bytes> blocks;           // replies in order; each is one block the PC reads at once
    std::chrono::milliseconds delay{0};  // wait this long before the first block
    std::size_t splitInto = 1;           // network links: send each block in this many segments
    bool dropConnection = false;         // close the link after the blocks (if any)
};

// Scriptable behaviour for tests and demos.
struct Behaviour {
    std::chrono::milliseconds replyDelay{0};  // delay before every answer
    int pingsBeforeAnswer = 0;                // a data request is answered only after this many pings;
                                              // until then requests and pings get 04 40 busyState 01
                                              // (N = 3: the request and 3 pings get status, the 4th ping data)
    std::uint8_t busyState = 0x51;            // state byte reported while holding a request
    int emptyStatusCount = 0;                 // the next N data requests get 04 40 00 00 (holds no request);
                                              // pings after such a request get it too
    std::uint8_t emptyState = 0x00;           // state byte of that empty status: 00, or 40 (idle: 04 40 40 00)
    std::uint8_t emptyAck = 0x00;             // its acknowledge byte: 00, or 01 (idle, acknowledge 1: 04 40 40 01,
                                              // a large-block request the logger took and then dropped)
    bool noConnection = false;                // every message gets 04 40 40 20 (link to the logger down)
    bool silent = false;                      // answer nothing at all (messages are still recorded)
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
// Handlers run without the core's lock held, so they may call the core. A
// handler that throws leaves the request unanswered (reported on stderr).
using Handler = std::function<Bytes(std::span<const std::uint8_t> message)>;

// A data reply: length byte, `command` as echo, `data`, and the sum of echo
// and data. `data` beyond what fits into 127 bytes is cut.
Bytes makeReply(std::uint8_t command, std::span<const std::uint8_t> data);
// The 4-byte status reply 04 40 state acknowledge.
Bytes statusReply(std::uint8_t state, std::uint8_t acknowledge);

struct LoggerOptions {
    std::string firmwareVersion = "CORAX-SIM_L1200";  // version number 0x1200
    // Where the records and the clock offset survive a restart; empty: memory only.
    std::filesystem::path stateFile;
    // The PC's clock the logger's clock runs from; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> clock;
    // received() keeps at most this many messages (the oldest go first); 0: no limit.
    std::size_t receivedLimit = 100000;
};

// The four information records (command 0xBC).
enum class Record { Manufacturing, User, Application, System };

class LoggerCore {
public:
    explicit LoggerCore(std::string name = "CORAX-SIM");
    // Throws std::runtime_error when the state file exists but cannot be read.
    LoggerCore(std::string name, LoggerOptions options);
    ~LoggerCore();
    LoggerCore(const LoggerCore&) = delete;
    LoggerCore& operator=(const LoggerCore&) = delete;

    const std::string& name() const;

    // Thread-safe. Decides the replies to one complete message from the PC.
    Response handle(std::span<const std::uint8_t> message);

    void setBehaviour(const Behaviour& behaviour);
    Behaviour behaviour() const;

    // Answers requests whose command byte is `command` (later registrations
    // of the same byte win). The core's own handlers cover ping, status and
    // the built-in records; modules of the simulator add theirs.
    void registerHandler(std::uint8_t command, Handler handler);
    // Answers requests whose command byte is `command` and whose first payload
    // byte is `sub`. Of a whole-command handler and a sub handler that both
    // match, the one registered later wins.
    void registerSubHandler(std::uint8_t command, std::uint8_t sub, Handler handler);
    // Answers the three-byte message "03 command last" alone: requests whose
    // caller sends a ready-made body without a sum byte of its own (the
    // single-network WiFi reads "03 BC 12"), so their last byte is not a sum.
    // Wins over the whole-command handler of `command` for that message.
    void registerShortHandler(std::uint8_t command, std::uint8_t last, Handler handler);

    void setFirmwareVersion(std::string text);  // at most 23 bytes are sent
    std::string firmwareVersion() const;

    Bytes record(Record which) const;
    // Stores the record (cut or zero-padded to its length) and persists it.
    void setRecord(Record which, std::span<const std::uint8_t> bytes);
    // A setting another module of the simulator keeps with the records (and
    // in the state file): nullopt when never set.
    std::optional<Bytes> setting(const std::string& name) const;
    // Stores and persists it; `name` as isSettingName (logger_state.hpp) allows.
    void setSetting(const std::string& name, std::span<const std::uint8_t> bytes);
    // The logger's clock as broken-down fields, in the D8 layout (bytes 1..7:
    // seconds, minutes, hours, weekday Monday = 1, day, month, year % 100).
    std::array<std::uint8_t, 7> clockFields() const;

    // Number of messages handled so far (pings included), also beyond receivedLimit.
    std::size_t messageCount() const;

    // Every message received so far, pings included, in order (the newest
    // LoggerOptions::receivedLimit of them).
    std::vector<ReceivedMessage> received() const;
    void clearReceived();

private:
    // Implementation details are the owner's choice.
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace corax::sim
