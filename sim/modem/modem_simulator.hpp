// A simulated AT modem on a pseudo-terminal, for the GPRS dial-up. The PC's
// side opens devicePath() like a real serial port and talks to it through
// termios; the simulator answers the commands of the dial-up: AT, ATE0/ATE1,
// ATI4 (identification text), ATD<number>; (a voice call whose progress shows
// through AT+CPAS: 4 while active, 0 once ended) and AT+CHUP. When a call
// ends by itself (the logger has seen the ring) it calls onCallEnded, which
// is where the simulated logger is told to call in. On request it writes
// its answers byte by byte with gaps (Options::byteGap).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corax::sim {

class ModemSimulator {
public:
    struct Options {
        std::string identification = "MODEL A";  // the text of the ATI4 answer
        bool silent = false;                     // answers nothing at all
        bool noIdentification = false;           // leaves ATI4 unanswered
        bool callNeverEnds = false;              // AT+CPAS reports the call active for ever
        int activePolls = 2;                     // AT+CPAS polls that see the call active before it ends
        // Nonzero: every answer (echo included) goes out one byte at a time
        // with this pause after each byte, as a slow line or a USB serial
        // adapter delivers it (a CR and its LF then arrive in separate reads).
        std::chrono::milliseconds byteGap{0};
        // A final line left over from an earlier answer ("OK") arrives just
        // before every AT+CPAS answer, as the tail of a slow answer does after
        // the PC flushed its input, or as an unsolicited result would.
        bool staleLineBeforeStatus = false;
        // Called on the simulator's thread with the dialled number when a call
        // ends by itself (not when the PC hangs up first).
        std::function<void(const std::string& number)> onCallEnded;
    };

    explicit ModemSimulator(Options options);  // throws std::system_error
    ~ModemSimulator();
    ModemSimulator(const ModemSimulator&) = delete;
    ModemSimulator& operator=(const ModemSimulator&) = delete;

    // The pseudo-terminal's slave side: what the PC opens.
    const std::string& devicePath() const;

    // Every command line received so far, without its CR, in order.
    std::vector<std::string> commands() const;
    // True once `count` commands equal to `command` (ignoring case) arrived.
    bool waitForCommand(const std::string& command, std::chrono::milliseconds timeout, std::size_t count = 1) const;
    std::string dialledNumber() const;
    bool inCall() const;
    std::size_t endedCalls() const;  // calls that ended by themselves

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corax::sim
