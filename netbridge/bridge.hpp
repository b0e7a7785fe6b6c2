// The relay client behind netbridge's exports: the one process-wide
// connection to a LiveSpool relay server, the message reads and writes over
// it, and the live-data and data-stream ticks on the library's timer thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "cabi/callback_gate.hpp"
#include "netbridge.h"
#include "read_assembly.hpp"
#include "socket.hpp"
#include "tick_timer.hpp"
#include "timing/read_clock.hpp"

namespace corax::net {

// Every wait the client makes. The defaults are the product's; tests shorten
// them so that time-outs do not make a test slow.
struct Timings {
    std::chrono::microseconds drainPoll{100};      // per poll while draining pending input
    std::chrono::microseconds writableWait{200};   // before a frame or text line is sent
    std::chrono::milliseconds readWait{4000};      // per piece of a TCPRead
    std::chrono::milliseconds replyWait{5000};     // server and proxy replies
    std::chrono::milliseconds connectWait{20000};  // TCP connect
    std::chrono::milliseconds liveWait{2000};      // per piece of a live-data answer
    std::chrono::milliseconds streamWait{1000};    // per stream tick
    std::chrono::milliseconds livePeriod{100};
    std::chrono::milliseconds streamPeriod{20};
};

inline constexpr std::size_t kListReplyBuffer = 8192;
inline constexpr std::size_t kJoinReplyBuffer = 512;
inline constexpr std::size_t kStreamBuffer = 16384;
inline constexpr std::size_t kLiveBuffer = 10000;
inline constexpr std::size_t kLiveAnswerTarget = 504;

class Bridge {
public:
    Bridge();
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    bool connect(std::string_view loggerName, std::int32_t serverPort, std::string_view serverAddress,
                 std::string_view proxyAddress, std::int32_t proxyPort);
    void disconnect();
    // Null proxy strings count as "0".
    std::uint8_t discover(std::int32_t serverPort, std::string_view serverAddress, const char* proxyAddress,
                          const char* proxyPort);
    void setDiscoveryCallback(DiscoveryCallback callback);
    std::int32_t write(const std::uint8_t* message);
    std::int32_t read(bool bulk, std::uint16_t expectedLength, std::uint8_t* out);
    bool startStream(std::uint32_t p1, std::uint32_t p2, std::uint32_t byteCount, StreamCallback callback);
    void startLive(LiveDataCallback callback);
    bool stopLive();
    bool probe();

    void setTimings(const Timings& timings);
    Timings timings();
    // The clock the waits of TCPRead and of the live-data ticks run on;
    // null: the steady clock.
    void setReadClock(std::shared_ptr<timing::ReadClock> clock);

private:
    enum Timer : std::size_t { StreamTimer, LiveTimer, TimerCount };
    using Lock = std::unique_lock<std::mutex>;

    // All of these need mutex_ held.
    struct Proxy {
        std::string_view address;
        std::int32_t port;
    };
    // Replaces the connection with one to the server, through `proxy` when
    // given. False (and no connection) when that fails.
    bool openLocked(std::string_view serverAddress, std::int32_t serverPort, std::optional<Proxy> proxy);
    void sendLineLocked(std::string_view text);
    std::optional<std::size_t> readReplyLocked(std::span<char> into);
    void drainLocked();
    std::int32_t writeLocked(std::span<const std::uint8_t> message);
    // Every byte that goes over the connection passes these two, so that
    // traffic_ holds what was exchanged since the join.
    ssize_t sendLocked(std::span<const std::uint8_t> bytes);
    ssize_t receiveLocked(std::span<std::uint8_t> into);
    timing::ReadClock& readClockLocked();

    void tick(std::size_t timer) noexcept;
    void liveTick();
    void streamTick();

    std::mutex mutex_;  // the connection, the receive buffer and the timings
    Socket socket_;
    Timings timings_;
    std::shared_ptr<timing::ReadClock> readClock_;
    timing::Traffic traffic_;
    std::array<std::uint8_t, kReceiveBuffer> receive_{};

    std::atomic<DiscoveryCallback> discoveryCallback_{nullptr};
    // Never taken while mutex_ is held: a callback may call any export.
    CallbackGate<StreamCallback> streamGate_;
    CallbackGate<LiveDataCallback> liveGate_;

    // Used by the ticks only, which all run on the timer thread.
    std::array<std::uint8_t, kStreamBuffer> streamBuffer_{};
    std::array<std::uint8_t, kLiveBuffer> liveBuffer_{};

    CancelEvent cancel_;
    ShortWaitTimer shortWait_;  // used with mutex_ held
    TickTimer timers_;
};

// The library's one instance.
Bridge& bridge();

}  // namespace corax::net
