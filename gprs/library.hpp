// The process-wide state of the gprs library and everything its exports do.
// The export file only converts arguments and calls in here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cabi/callback_gate.hpp"
#include "connections.hpp"
#include "gprs.h"
#include "serial_port.hpp"
#include "server.hpp"
#include "timer_thread.hpp"

namespace corax::gprs {

using std::chrono::milliseconds;

// Every wait and period of the transport. Tests shorten them; the defaults
// are the transport's behaviour.
struct Timings {
    milliseconds probeWrite{1000};    // "AT", "ATE0", "at+chup" writes
    milliseconds probeRead{1000};     // answer to "AT"
    milliseconds echoOffRead{500};    // answer to "ATE0"
    milliseconds identifyPause{100};  // before "ATI4"
    milliseconds identifyWrite{1000};
    milliseconds identifyRead{1000};
    milliseconds dialWrite{500};
    milliseconds monitorPeriod{1000};  // dial monitor ticks
    milliseconds activityWrite{10};    // "AT+CPAS"
    milliseconds activityRead{1000};
    milliseconds answerWait{180000};  // for the logger to call in after the call
    milliseconds livePeriod{100};
    milliseconds liveWait{2000};       // per piece of a live answer
    milliseconds firstMessage{30000};  // for a new peer's first message
};

class Library {
public:
    static Library& instance();
    ~Library();

    std::int32_t connect(std::int32_t port);
    std::int32_t disconnect();
    void setStatusCallback(ConnectionStatusCallback callback);
    std::uint8_t storeUnusedPointer(void* pointer);

    std::int32_t read(std::int32_t socket, bool bulk, std::int32_t waitMs, std::uint8_t* out);
    std::int32_t write(std::int32_t socket, const std::uint8_t* message);
    std::int32_t probeSocket(std::int32_t socket);

    std::uint8_t lookForModem(char* out, std::uint8_t comPort);
    std::uint8_t dialUp(const char* phoneNumber, std::uint8_t comPort);
    void breakDial();

    void startLiveData(LiveDataCallback callback);
    std::int32_t stopLiveData();

    // For tests.
    void setTimings(const Timings& timings);
    Timings timings() const;
    // The clock GPRSRead's and the live ticks' waits run on; null: the steady clock.
    void setReadClock(std::shared_ptr<timing::ReadClock> clock);
    void setBindAddress(std::string address);  // empty: all local addresses
    std::uint16_t serverPort() const;          // 0 when not listening
    void reset();                              // back to the state after loading

private:
    Library() = default;

    enum Timer { kMonitorTimer = 1, kAnswerTimer = 2, kLiveTimer = 3 };
    enum DialStatus { kDialling = 0, kCallEnded = 1, kBrokenOff = 2 };

    void arrival(UniqueFd socket, std::span<const std::uint8_t> firstMessage);
    // A logger that has hung up is closed and forgotten at once.
    void dropIfHungUp(std::int32_t socket, Connection& connection);
    void monitorTick();
    void answerWaitExpired();
    void liveTick();
    void report(std::int32_t status);  // reportMutex_ held
    std::shared_ptr<timing::ReadClock> readClock() const;
    bool probeModem(SerialPort& port, const Timings& timings);
    std::unique_ptr<SerialPort> openModem(std::uint8_t comPort);
    void stopDialTimers();  // reportMutex_ held
    // Asks the running server to stop and hands back the stopped servers
    // that can be joined now (serverMutex_ held); they are destroyed, which
    // joins them, after the lock is released: a joined accepting thread may
    // itself be waiting for a lock held by a callback that calls us.
    std::vector<std::unique_ptr<Server>> retireServer();
    void stopServers();  // retire and join, without serverMutex_

    mutable std::mutex timingsMutex_;
    Timings timings_;
    std::shared_ptr<timing::ReadClock> readClock_;  // timingsMutex_
    std::string bindAddress_;

    // Server. Stopped servers wait in retired_ until they can be joined (a
    // server stopped from its own callback cannot join itself).
    mutable std::mutex serverMutex_;
    std::unique_ptr<Server> server_;
    std::vector<std::unique_ptr<Server>> retired_;
    bool serverStarted_ = false;

    ConnectionTable connections_;
    std::atomic<int> liveSocket_{-1};

    // The record and the status callback: reports are made with
    // reportMutex_ held, so the callback is never entered twice at once and
    // the record does not change under it. Recursive: the callback may call
    // the library. Lock order: reportMutex_ before modemMutex_.
    std::recursive_mutex reportMutex_;
    ConnectionStatusRecord record_{};
    std::atomic<ConnectionStatusCallback> statusCallback_{nullptr};
    std::atomic<void*> unusedPointer_{nullptr};
    bool monitorActive_ = false;     // reportMutex_
    bool answerWaitActive_ = false;  // reportMutex_

    std::mutex modemMutex_;
    std::unique_ptr<SerialPort> modem_;
    std::atomic<int> dialStatus_{kDialling};
    std::atomic<bool> breakSignalled_{false};

    // Live data: no callback after GPRS_Stop_Live_Data has returned.
    CallbackGate<LiveDataCallback> liveGate_;
    std::array<std::uint8_t, 10000> liveBuffer_{};  // timer thread only

    // Declared last: destroyed first, so no timer runs on a dying object.
    TimerThread timers_;
};

}  // namespace corax::gprs
