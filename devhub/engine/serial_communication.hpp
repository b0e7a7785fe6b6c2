// The engine object: the one synchronous exchange every logger operation
// uses, the interface binding, the event list and the link to the host's
// procedures. No user interface here; a window may sit on top of it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devhub.h"
#include "engine/clock.hpp"
#include "engine/comm_settings.hpp"
#include "engine/event_log.hpp"
#include "engine/link_flags.hpp"
#include "engine/text_memo.hpp"
#include "engine/transport.hpp"
#include "protocol/envelope.hpp"
#include "protocol/exchange_port.hpp"

namespace corax::devhub {

class ExchangeWorker;
class TCommsThread;
class TPingThread;
class WorkerThread;
struct WorkerContext;

inline constexpr std::size_t kReplyBufferSize = 20060;
// gprs reports sockets as 11 or more; smaller values are statuses.
inline constexpr std::int32_t kFirstGprsSocket = 11;

struct EngineOptions {
    std::shared_ptr<Transports> transports;
    std::shared_ptr<Clock> clock;
    std::filesystem::path settingsPath;
};

class TFormSerialCommunication final : public ExchangePort {
public:
    explicit TFormSerialCommunication(EngineOptions options);
    // Disconnects by the current interface name (LiveSpool, GPRS).
    ~TFormSerialCommunication() override;
    TFormSerialCommunication(const TFormSerialCommunication&) = delete;
    TFormSerialCommunication& operator=(const TFormSerialCommunication&) = delete;

    // ---- Exchange fields (set by each operation before SendAndWait) ----
    std::int32_t InterfaceCode = kInterfaceNone;
    std::uint16_t ReplyTimeout = 0;  // ms; 0 means 2000
    bool NormalRequest = false;      // read and cleared by SendAndWait
    bool RawReply = false;           // replies stored whole, LiveSpool reads in bulk
    bool LargeReads = false;         // 4096-byte reads instead of 512
    std::int32_t ReplyLength = 0;    // last data reply's byte count, length byte included
    // Index i holds R[i] of the last reply (raw mode: the whole block from index 1).
    std::array<std::uint8_t, kReplyBufferSize> ReplyBuffer{};
    bool Delivered = false;
    std::atomic<bool> CloseRequested{false};
    std::atomic<bool> CloseAcknowledged{true};
    std::atomic<bool> LinkCheckMode{false};
    std::atomic<bool> LinkCheckAnswered{false};
    bool DebugMode = false;
    bool LogEnabled = true;  // "Events Log Enabled"
    // The request body operations may build in place (cleared by ResetExchange).
    protocol::RequestBody Request;

    // ---- The exchange ----
    // `bodyWithSum`: command byte, payload and sum. True when a data reply is
    // in ReplyBuffer (in link-check mode: when the logger answered at all).
    bool SendAndWait(std::span<const std::uint8_t> bodyWithSum);
    bool SendRequest();
    bool PingAndWait();
    void ResetExchange();
    // Writes 03 10 10 straight through the transport; no reply is read.
    bool SendStopWait();
    bool ExchangeBusy() const { return flags_.exchangeBusy; }
    std::recursive_mutex& ExchangeLock() { return flags_.exchangeLock; }

    // ---- Interface binding ----
    bool openDevice();       // settings read + binding as OpenDevice
    bool changeInterface();  // as ChangeInterface, with its pause
    bool SelectInterface(const std::string& name);
    bool linkCheck();  // SendCheckInterface / SendCheckConnections
    bool CheckLink();
    std::uint8_t usbSpeed();
    // Writes back the settings fields that differ from the file as read
    // (HXUCloseDevice); a failure is shown through the status path (false).
    bool saveSettings();
    // The settings page's fields, as the window edits them; the interface
    // name is the one to be saved. Nothing is written until saveSettings.
    void setSettingsFields(const CommSettings& fields);
    // Writes every key the settings window's OK writes (not only the changed
    // ones); false, shown through the status path, when it fails.
    bool saveAllSettings();
    const std::filesystem::path& settingsPath() const { return settingsPath_; }
    // The interface the window chose (what closing disconnects by).
    void setCurrentInterfaceName(std::string name) { currentInterfaceName_ = std::move(name); }

    // ---- Host relationship ----
    void setKeepAlive(VantorKeepAliveProc procedure);
    // Called at most every 100 ms while a wait runs; nothing by default.
    void setPumpHook(std::function<void()> hook);
    bool registerMessageBox(VantorMessageBoxProc procedure);
    bool startLiveData(LiveDataCallback callback);
    bool stopLiveData();
    void closeRequest() { CloseRequested = true; }
    void setNewInterfaceMessage(std::int32_t value) { newInterfaceMessage_ = value; }
    std::int32_t newInterfaceMessage() const { return newInterfaceMessage_; }
    void setSettingsPage(std::uint8_t page) { settingsPage_ = page; }
    std::uint8_t settingsPage() const { return settingsPage_; }

    // What a window keeps between its showings; goes with the engine.
    struct WindowState {
        virtual ~WindowState() = default;
    };
    std::unique_ptr<WindowState> settingsWindowState;

    // ---- Debug trace (USB) ----
    bool debugUsbStop();
    bool debugUsbStart();
    // `sub` is 0x04 (hint) or 0x02 (status).
    bool debugQuery(std::uint8_t sub, std::uint8_t value, std::int32_t& count, std::span<std::uint8_t> buffer);

    // ---- Observation ----
    const EventLog& events() const { return events_; }
    EventLog& events() { return events_; }
    void addEvent(std::string_view line) override;
    void showStatus(std::string_view text) const;
    void updateStatus(std::string_view text) const;
    // Engine-level message boxes ("   Unsupported Device!"): shown through
    // the host's message-box procedure.
    void messageBox(std::string_view text) const { showStatus(text); }
    std::int32_t gprsSocket() const { return gprsSocket_; }
    std::string gprsLoggerName() const;
    bool liveSpoolConnected() const { return connected_; }
    // Closes the LiveSpool connection and marks the link as lost (after a
    // reprogramming run the logger restarts and leaves the relay).
    void dropLiveSpoolLink();
    const std::string& currentInterfaceName() const { return currentInterfaceName_; }
    const std::string& loggerName() const { return loggerName_; }
    const CommSettings& settings() const { return settings_; }
    bool pingTimedOut() const { return pingTimedOut_; }
    // A firmware reprogramming runs: the link check answers true on every link.
    std::atomic<bool> ReprogrammingActive{false};
    // The dial-up modem chosen on the settings page (none without a window).
    std::optional<int> dialPort;
    void resetDialProgress();

    // ---- For the logger service operations (devhub/services) ----
    // Their fixed pauses go through the engine's clock; their direct writes
    // (outside the exchange) through its transports, logged like the exchange.
    Clock& clock() { return *clock_; }
    Transports& transports() { return transports_; }
    void logSent(std::span<const std::uint8_t> frame) { logTx(frame); }
    void logReceived(std::span<const std::uint8_t> block) { logRx(block); }
    // Lets the calling thread's messages run once (the pump hook).
    void processMessages()
    {
        if (pumpHook_) {
            pumpHook_();
        }
    }
    // The Diagnostics page's hardware report memo (ListBoxHWSettings).
    TextMemo& hardwareSettingsMemo() { return hardwareSettingsMemo_; }

    // ---- Dash configuration (devhub/diagnostics) ----
    // How long a handshake keeps trying: 1000 ms, or 10000 ms after a channel
    // set-up whose answer reported a slowly starting dash.
    std::int32_t DashHandshakeLimit = 1000;
    // "Events Log Enabled" as it was when the last handshake started.
    bool DashSavedLogSetting = false;

    // ---- ExchangePort ----
    bool sendAndWait(std::span<const std::uint8_t> body, std::uint16_t replyTimeoutMs, bool normalRequest) override;
    std::span<const std::uint8_t> replyBuffer() const override { return ReplyBuffer; }
    std::int32_t replyLength() const override { return ReplyLength; }
    std::int32_t interfaceCode() const override { return InterfaceCode; }

private:
    enum class WaitKind { Request, Ping };
    WorkerContext workerContext();
    void configureWorker(ExchangeWorker& worker);
    // The wait loop of SendRequest and PingAndWait. False when the wait was
    // given up early (link lost) before the worker finished.
    bool waitForWorker(ExchangeWorker& worker, WaitKind kind);
    void callAbortPoll();
    bool abortOrClose() const;
    void abortUsbPipes();
    void pumpIfDue(Clock::Ms& lastPump);
    bool linkUsable(std::int32_t pipes) const;
    void progress(std::uint8_t state);
    void logTx(std::span<const std::uint8_t> frame);
    void logRx(std::span<const std::uint8_t> block);
    void logTimestamp();
    void readSettingsIntoFields(bool emptyLoggerList);
    bool bind(bool selectEveryInterface);
    bool connectLiveSpool();
    // The LiveSpool part of SelectInterface: disconnect, check the settings,
    // connect. Used again by the link check's reconnect.
    void dropLiveSpoolConnection();
    bool selectLiveSpool();
    void onGprsReport(std::int32_t status, std::string_view text);
    // One debug-trace frame written straight to the USB pipe and its answer
    // read (up to 64 bytes); the count read, 0 for nothing or a failed write.
    std::int32_t debugTransfer(std::span<const std::uint8_t> frame, std::int32_t waitMs, std::span<std::uint8_t> block);
    void keepDebugReply(std::span<const std::uint8_t> block, std::int32_t count);

    Transports& transports_;
    std::shared_ptr<Transports> transportsOwner_;
    std::shared_ptr<Clock> clock_;
    LinkFlags& flags_;
    std::filesystem::path settingsPath_;
    Clock::Ms created_;

    VantorKeepAliveProc abortPoll_ = nullptr;
    std::function<void()> pumpHook_;
    std::array<std::uint8_t, protocol::kMaxBodyLength + 1> pendingBody_{};
    std::size_t pendingLength_ = 0;
    std::uint8_t lengthByte_ = 0;
    std::optional<std::uint8_t> previousState_;
    std::uint8_t lastPingState_ = 0;
    std::string progressText_;
    bool pingTimedOut_ = false;

    CommSettings settings_;
    // The fields as they stood when the file was read (what saveSettings compares).
    CommSettings fieldsAsRead_;
    CommSettings fieldsToSave() const;
    std::string currentInterfaceName_;
    std::string shownInterfaceName_;
    std::string savedInterfaceName_;
    std::string loggerName_;
    bool connected_ = false;
    std::atomic<std::int32_t> gprsSocket_{-1};
    bool gprsReportsRouted_ = false;
    mutable std::mutex gprsMutex_;
    std::string gprsLoggerName_;
    std::string gsmNumber_;
    int dialCount_ = 0;
    int connectCount_ = 0;
    std::int32_t newInterfaceMessage_ = 0;
    std::uint8_t settingsPage_ = 0;
    EventLog events_;
    // How much of the next data answer the event list may show (set by the
    // request it answers).
    std::size_t answerShown_ = kShowAll;
    TextMemo hardwareSettingsMemo_;
    // The two step workers and the thread they run on, kept from step to
    // step; the thread goes first, once no step runs.
    std::unique_ptr<TCommsThread> commsWorker_;
    std::unique_ptr<TPingThread> pingWorker_;
    std::unique_ptr<WorkerThread> workerThread_;
};

}  // namespace corax::devhub
