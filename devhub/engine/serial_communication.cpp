// The exchange: SendAndWait with its two steps SendRequest and PingAndWait.
#include "engine/serial_communication.hpp"

#include <algorithm>
#include <cstdio>

#include "engine/host_procs.hpp"
#include "engine/workers.hpp"

namespace corax::devhub {

namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kDebugCommand = 0x49;
constexpr std::array<std::uint8_t, 3> kStopWaitFrame{0x03, 0x10, 0x10};
// When one state is reported again and again, each report adds a dot until the progress text
// reaches this length.
constexpr std::size_t kProgressTextLimit = 200;
// How long an exchange keeps asking while USB reports one pipe (the
// controller is still loading its firmware) before it gives up.
constexpr milliseconds kUsbInitialisationLimit{10000};

// Gives the status line for each logger state that has one. Any other state gives nullopt;
// progress then shows nothing but still records the state.
std::optional<std::string_view> stateText(std::uint8_t state)
{
    namespace st = protocol::state;
    switch (state) {
    case st::kInitialisation: return "Corax initialisation";
    case st::kOperationInProgress: return "Operation in progress";
    case st::kStreamBuffersInit: return "Stream buffers initialisation";
    case st::kReconfiguring: return "Reconfiguring in progress";
    case st::kConfigurationInit: return "Configuration initialisation";
    case st::kDaqTableInit: return "DAQ table initialisation";
    case st::kOperationInProgress2: return "Operation in progress";
    default: return std::nullopt;
    }
}

}  // namespace

// There is one set of flags per process, so every engine instance and worker thread sees the same
// abort byte, busy flag and acknowledge state.
LinkFlags& linkFlags()
{
    static LinkFlags flags;
    return flags;
}

// Falls back to a SteadyClock when the options give none. Both workers are built over
// workerContext(), which refers to this engine's transports, flags and link-check fields.
TFormSerialCommunication::TFormSerialCommunication(EngineOptions options)
    : transports_(*options.transports),
      transportsOwner_(std::move(options.transports)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SteadyClock>()),
      flags_(linkFlags()),
      settingsPath_(std::move(options.settingsPath)),
      created_(clock_->now()),
      commsWorker_(std::make_unique<TCommsThread>(workerContext())),
      pingWorker_(std::make_unique<TPingThread>(workerContext())),
      workerThread_(std::make_unique<WorkerThread>())
{
    // The flags are process-wide and outlive earlier engines, so they are reset to the no-exchange
    // state under the exchange lock.
    std::lock_guard lock(flags_.exchangeLock);
    flags_.lastAck = 0xFF;
    flags_.noConnection = true;
    flags_.exchangeCounter = 0;
    flags_.exchangeBusy = false;
    // The abort byte belongs to the previous host session's keep-alive.
    flags_.abortRequest = 0;
}

// Unregisters the GPRS route if this engine set it, then drops the connection of the current
// interface. Exceptions are swallowed so destruction cannot throw.
TFormSerialCommunication::~TFormSerialCommunication()
{
    // The window's state uses the members below; it goes first.
    settingsWindowState.reset();
    try {
        if (gprsReportsRouted_) {
            transports_.gprsShowConnected({});
        }
        if (currentInterfaceName_ == "LiveSpool") {
            transports_.tcpDisconnect();
        } else if (currentInterfaceName_ == "GPRS") {
            transports_.gprsDisconnect(gprsSocket_);
        }
    } catch (...) {
        // Closing must not fail; the transports report nothing worth keeping.
    }
}

void TFormSerialCommunication::addEvent(std::string_view line)
{
    if (LogEnabled) {
        events_.add(line);
    }
}

void TFormSerialCommunication::showStatus(std::string_view text) const { hostProcs().showStatus(text); }

void TFormSerialCommunication::updateStatus(std::string_view text) const { hostProcs().updateStatus(text); }

void TFormSerialCommunication::logTimestamp()
{
    addEvent("Timestamp: " + std::to_string((clock_->now() - created_).count()));
}

void TFormSerialCommunication::logTx(std::span<const std::uint8_t> frame)
{
    // The frame starts with its length byte; what may be shown of it and of
    // its answer follows from the body.
    const Disclosure disclosure = disclosureOf(frame.empty() ? frame : frame.subspan(1));
    // Recorded even when logging is off, so that the logRx of the answer masks according to the
    // request just sent.
    answerShown_ = disclosure.answerShown;
    if (!LogEnabled) {
        return;
    }
    // requestShown counts body bytes, so one is added for the length byte in front of the body: a
    // requestShown of 3 shows four frame bytes.
    const std::size_t shown = disclosure.requestShown == kShowAll ? kShowAll : disclosure.requestShown + 1;
    for (const auto& line : formatTx(frame, shown)) {
        events_.add(line);
    }
    logTimestamp();
}

void TFormSerialCommunication::logRx(std::span<const std::uint8_t> block)
{
    if (!LogEnabled) {
        return;
    }
    // A status reply while the logger works holds no data of the answer.
    const bool status = protocol::classifyBlock(block) == protocol::BlockKind::Status;
    for (const auto& line : formatRx(block, status ? kShowAll : answerShown_)) {
        events_.add(line);
    }
    logTimestamp();
}

void TFormSerialCommunication::setKeepAlive(VantorKeepAliveProc procedure)
{
    std::lock_guard lock(flags_.exchangeLock);
    abortPoll_ = procedure;
}

void TFormSerialCommunication::setPumpHook(std::function<void()> hook) { pumpHook_ = std::move(hook); }

// The keep-alive procedure gets the abort byte's address and may set it to 1. It runs under the
// recursive lock, so handlers it triggers can take the lock again.
void TFormSerialCommunication::callAbortPoll()
{
    std::lock_guard lock(flags_.exchangeLock);
    if (abortPoll_ != nullptr) {
        abortPoll_(&flags_.abortRequest, 0);
    }
}

bool TFormSerialCommunication::abortOrClose() const { return flags_.abortRequest == 1 || CloseRequested; }

void TFormSerialCommunication::abortUsbPipes()
{
    transports_.usbAbortPipe(1);
    transports_.usbAbortPipe(0);
}

// Runs the pump hook at most once per 100 ms of clock time; lastPump advances even when no hook is
// set.
void TFormSerialCommunication::pumpIfDue(Clock::Ms& lastPump)
{
    const auto now = clock_->now();
    if (now - lastPump > milliseconds(100)) {
        lastPump = now;
        if (pumpHook_) {
            pumpHook_();
        }
    }
}

void TFormSerialCommunication::ResetExchange()
{
    ReplyLength = 0;
    Request.clear();
}

// Writes the stop frame on USB, LiveSpool or GPRS. Any other interface sends nothing and counts as
// sent, and a failed write is recorded as an event.
bool TFormSerialCommunication::SendStopWait()
{
    bool sent = true;
    switch (InterfaceCode) {
    case kInterfaceUsb: sent = !writeFailed(transports_.usbWrite(kStopWaitFrame)); break;
    case kInterfaceLiveSpool: sent = !writeFailed(transports_.tcpWrite(kStopWaitFrame)); break;
    case kInterfaceGprs: sent = !writeFailed(transports_.gprsWrite(gprsSocket_, kStopWaitFrame)); break;
    default: break;
    }
    if (!sent) {
        addEvent("Stop Wait Cmmd");
    }
    return sent;
}

WorkerContext TFormSerialCommunication::workerContext()
{
    return WorkerContext{transports_, flags_, LinkCheckMode, LinkCheckAnswered};
}

// Copies this engine's reply mode, interface, read size and GPRS socket into the worker; callers
// hold the exchange lock while this runs.
void TFormSerialCommunication::configureWorker(ExchangeWorker& worker)
{
    worker.raw = RawReply;
    worker.interfaceCode = InterfaceCode;
    worker.largeReads = LargeReads;
    worker.gprsSocket = gprsSocket_;
}

// Polls about every millisecond until the worker finishes, calling the keep-alive and pumping the
// host. Abort, close and timeout do not end the loop; on USB they abort the pipes and sleep.
// Returns false only when a LiveSpool or Bluetooth request loses its connection.
bool TFormSerialCommunication::waitForWorker(ExchangeWorker& worker, WaitKind kind)
{
    const auto start = clock_->now();
    auto lastPump = start;
    const bool usb = InterfaceCode == kInterfaceUsb;
    while (!worker.finished()) {
        callAbortPoll();
        if (abortOrClose()) {
            flags_.cancelled = true;
            CloseAcknowledged = true;
            if (usb) {
                abortUsbPipes();
                clock_->sleep(milliseconds(kind == WaitKind::Request ? 200 : 100));
            }
            flags_.exchangeBusy = false;
        }
        if (kind == WaitKind::Request &&
            (InterfaceCode == kInterfaceLiveSpool || InterfaceCode == kInterfaceBluetooth) && flags_.noConnection) {
            worker.markFinished();
            return false;
        }
        // Once past ReplyTimeout, every later pass aborts the USB pipes again and sleeps 200 ms; a
        // ping wait also sets pingTimedOut_.
        if (clock_->now() - start > milliseconds(ReplyTimeout)) {
            if (usb) {
                abortUsbPipes();
                clock_->sleep(milliseconds(200));
            }
            if (kind == WaitKind::Ping) {
                pingTimedOut_ = true;
            }
        }
        worker.waitFinished(milliseconds(1));
        pumpIfDue(lastPump);
    }
    return true;
}

// Sends the length byte and the stored body through the comms worker and waits for the reply.
// Returns false when the wait was abandoned or the worker left status 0.
bool TFormSerialCommunication::SendRequest()
{
    ResetExchange();
    TCommsThread* worker = commsWorker_.get();
    {
        std::lock_guard lock(flags_.exchangeLock);
        if (ReplyTimeout == 0) {
            ReplyTimeout = 2000;
        }
        worker->status = 0;
        configureWorker(*worker);
        worker->readTimeout = ReplyTimeout;
        worker->transmit[0] = lengthByte_;
        std::copy_n(pendingBody_.begin(), pendingLength_, worker->transmit.begin() + 1);
        worker->transmitLength = static_cast<std::int32_t>(pendingLength_ + 1);
    }
    worker->start(*workerThread_);
    if (!RawReply) {
        logTx(std::span<const std::uint8_t>(worker->transmit.data(), static_cast<std::size_t>(worker->transmitLength)));
    }
    const bool waited = waitForWorker(*worker, WaitKind::Request);
    // Freeing the worker waits for its read to return.
    worker->join();
    if (!waited || worker->status == 0) {
        return false;
    }
    ReplyLength = worker->receiveCount;
    const std::span<const std::uint8_t> block(worker->block.data(), static_cast<std::size_t>(worker->blockCount));
    if (LinkCheckMode) {
        logRx(block.subspan(1, std::min<std::size_t>(3, block.size() - 1)));
    } else if (!RawReply) {
        logRx(block);
    }
    // Raw and link-check replies are stored whole; otherwise the last received byte is left out.
    // Storing starts at ReplyBuffer[1], so the copy is capped one below the buffer size.
    const std::size_t stored = RawReply || LinkCheckMode ? static_cast<std::size_t>(worker->receiveCount)
                                                         : static_cast<std::size_t>(worker->receiveCount) - 1;
    std::copy_n(worker->receive.begin(), std::min(stored, kReplyBufferSize - 1), ReplyBuffer.begin() + 1);
    return true;
}

// Pings the logger and sorts the reply by length: a failed write, a four-byte status, silence, or
// a longer data answer. Only the data answer returns true; one to three bytes just return false.
bool TFormSerialCommunication::PingAndWait()
{
    const bool usb = InterfaceCode == kInterfaceUsb;
    const bool liveSpoolOrBluetooth = InterfaceCode == kInterfaceLiveSpool || InterfaceCode == kInterfaceBluetooth;
    // A ping wait allows 3000 ms on USB and 5000 ms elsewhere, replacing the request's timeout.
    ReplyTimeout = usb ? 3000 : 5000;
    ResetExchange();
    TPingThread* worker = pingWorker_.get();
    {
        std::lock_guard lock(flags_.exchangeLock);
        configureWorker(*worker);
    }
    worker->start(*workerThread_);
    addEvent("Check Corax status");
    waitForWorker(*worker, WaitKind::Ping);
    worker->join();

    const std::uint8_t status = worker->status;
    const std::int32_t count = worker->receiveCount;
    const auto& block = worker->receive;
    lastPingState_ = status;
    // A failed write resets the recorded state to 0, so no state check in SendAndWait matches it,
    // and sets linkError, which ends a USB exchange.
    if (status == TPingThread::kWriteFailed) {
        addEvent("Check Corax status error");
        lastPingState_ = 0;
        flags_.linkError = true;
        return false;
    }
    if (count == 4) {
        // When bytes 2 and 3 are both zero the request counts as undelivered, so the loop may send
        // it again; an idle state byte has the same effect.
        Delivered = !(block[2] == 0 && block[3] == 0);
        std::copy_n(block.begin() + 1, 3, ReplyBuffer.begin() + 1);
        logRx({block.data(), 4});
        if (liveSpoolOrBluetooth) {
            clock_->sleep(milliseconds(500));
        }
        if (block[2] == protocol::state::kIdle) {
            Delivered = false;
        }
        progress(block[2]);
        return false;
    }
    if (count == 0) {
        // A network logger that stops answering is gone: without this a GPRS
        // exchange would ping a silent logger for ever.
        if (liveSpoolOrBluetooth || InterfaceCode == kInterfaceGprs) {
            flags_.noConnection = true;
            connected_ = false;
        }
        // Delivered is set so the loop does not resend after a silent ping; on USB the cancelled
        // flag then ends the exchange.
        Delivered = true;
        if (usb) {
            flags_.cancelled = true;
        }
        addEvent("Ping timeout");
        logTimestamp();
        return false;
    }
    // A data answer sets lastAck to 0xFF and is stored from ReplyBuffer[1]: whole when raw, and
    // without the leading count byte otherwise.
    if (count > 4) {
        flags_.lastAck = 0xFF;
        ReplyLength = count;
        if (RawReply) {
            std::copy_n(block.begin(), std::min<std::size_t>(count, kReplyBufferSize - 1), ReplyBuffer.begin() + 1);
        } else {
            std::copy_n(block.begin() + 1, std::min<std::size_t>(count - 1, kReplyBufferSize - 1),
                        ReplyBuffer.begin() + 1);
        }
        logRx({block.data(), static_cast<std::size_t>(count)});
        if (usb) {
            // Take the trailing status reply off the pipe.
            std::array<std::uint8_t, kUsbReadCapacity> trailing{};
            transports_.usbRead(100, 4, trailing);
        }
        return true;
    }
    return false;
}

// A new state shows its text with showStatus, and a repeat adds a dot with updateStatus. Three
// initialisation reports give "Corax initialisation", then the same text with one dot, then two.
// At 200 characters only the two operation states start again.
void TFormSerialCommunication::progress(std::uint8_t state)
{
    const auto base = stateText(state);
    const bool same = previousState_ == state;
    previousState_ = state;
    if (!base) {
        return;
    }
    if (!same) {
        progressText_ = std::string(*base);
        showStatus(progressText_);
        return;
    }
    if (progressText_.size() >= kProgressTextLimit) {
        if (state == protocol::state::kOperationInProgress || state == protocol::state::kOperationInProgress2) {
            progressText_ = std::string(*base);
        }
    } else {
        progressText_ += '.';
    }
    updateStatus(progressText_);
}

// USB needs exactly two pipes. LiveSpool and Bluetooth are always usable here, and any unlisted
// interface code never is.
bool TFormSerialCommunication::linkUsable(std::int32_t pipes) const
{
    switch (InterfaceCode) {
    case kInterfaceUsb: return pipes == 2;
    case kInterfaceLiveSpool:
    case kInterfaceBluetooth: return true;
    // A logger that called in is reached like a LiveSpool one.
    case kInterfaceGprs: return gprsSocket_ >= kFirstGprsSocket;
    default: return false;
    }
}

// Builds the request body, adds its sum and sends it. An empty body, or one that push refuses, is
// rejected before any field changes.
bool TFormSerialCommunication::sendAndWait(std::span<const std::uint8_t> body, std::uint16_t replyTimeoutMs,
                                           bool normalRequest)
{
    protocol::RequestBody request;
    if (body.empty() || !request.push(body)) {
        return false;
    }
    ReplyTimeout = replyTimeoutMs;
    NormalRequest = normalRequest;
    return SendAndWait(request.withSum());
}

// Runs one exchange. It refuses while another exchange is busy, stores the framed body, then loops
// sending and pinging until a data reply, abort, close, lost connection or a failed check ends it.
// Every return after the start goes through finish.
bool TFormSerialCommunication::SendAndWait(std::span<const std::uint8_t> bodyWithSum)
{
    bool result = false;
    flags_.linkError = false;
    if (DebugMode && (bodyWithSum.empty() || bodyWithSum[0] != kDebugCommand)) {
        return false;
    }
    // An exchange started while another runs is logged with its request masked and refused;
    // outside link-check mode the caller is also held back 500 ms.
    if (flags_.exchangeBusy) {
        addEvent("Command in progress");
        for (const auto& line : formatTx(bodyWithSum, disclosureOf(bodyWithSum).requestShown)) {
            addEvent(line);
        }
        if (CloseRequested) {
            CloseAcknowledged = true;
        }
        if (LinkCheckMode) {
            addEvent("Vantor send keepalive message");
            showStatus("Previous operation is in progress");
        } else {
            showStatus("Previous operation is in progress");
            clock_->sleep(milliseconds(500));
        }
        return false;
    }
    // A body that cannot be framed is refused before anything is sent.
    if (bodyWithSum.size() < 2 || bodyWithSum.size() > pendingBody_.size()) {
        NormalRequest = false;
        return false;
    }

    // The counter goes from 0 to 1 for this exchange. The loop sends the request only while the
    // counter differs from lastAck and the request is still undelivered.
    flags_.exchangeCounter = 0;
    CloseAcknowledged = false;
    Delivered = false;
    flags_.exchangeBusy = true;
    flags_.cancelled = false;
    previousState_.reset();
    pingTimedOut_ = false;
    {
        std::lock_guard lock(flags_.exchangeLock);
        std::copy(bodyWithSum.begin(), bodyWithSum.end(), pendingBody_.begin());
        pendingLength_ = bodyWithSum.size();
        lengthByte_ = protocol::lengthByte(pendingLength_, NormalRequest);
        NormalRequest = false;
    }
    ++flags_.exchangeCounter;
    const bool usb = InterfaceCode == kInterfaceUsb;
    if (!usb) {
        // Network links start each exchange as connected; noConnection is set again once the
        // logger is found unreachable.
        flags_.noConnection = false;
    }

    const auto finish = [this](bool value) {
        // An exchange the host gave up on, wherever it noticed, tells the
        // logger to stop: a request it still holds would otherwise answer
        // the next exchange.
        if (abortOrClose()) {
            Delivered = false;
            SendStopWait();
        }
        flags_.exchangeBusy = false;
        CloseAcknowledged = true;
        // An abort request from the keep-alive forces false even when an answer arrived.
        return flags_.abortRequest == 1 ? false : value;
    };

    std::int32_t pipes = 1;
    bool initialisationShown = false;
    const auto exchangeStart = clock_->now();
    auto lastPump = exchangeStart;
    while (!result) {
        if (usb) {
            pipes = transports_.getPipes();
            // One pipe means the controller is still starting, so the loop waits in 10 ms steps,
            // pumping the host, for up to kUsbInitialisationLimit. More than two pipes ends the
            // exchange.
            if (pipes == 1) {
                if (!initialisationShown) {
                    showStatus("USB Communication initialisation . . .");
                    initialisationShown = true;
                }
                if (clock_->now() - exchangeStart > kUsbInitialisationLimit) {
                    return finish(false);
                }
                pumpIfDue(lastPump);
                clock_->sleep(milliseconds(10));
                continue;
            }
            if (pipes > 2) {
                return finish(false);
            }
        }
        callAbortPoll();
        if (abortOrClose()) {
            return finish(false);
        }
        if (flags_.exchangeCounter != flags_.lastAck) {
            if (!linkUsable(pipes)) {
                return finish(false);
            }
            if (!Delivered) {
                result = SendRequest();
            }
        }
        if (flags_.cancelled) {
            return finish(false);
        }
        callAbortPoll();
        if (abortOrClose()) {
            return finish(false);
        }
        if (!result) {
            if (usb) {
                clock_->sleep(milliseconds(500));
            }
            if (!flags_.cancelled && !LinkCheckMode) {
                if (!linkUsable(pipes) || DebugMode) {
                    return finish(false);
                }
                result = PingAndWait();
                if (lastPingState_ == protocol::state::kNotReprogrammed) {
                    showStatus("Corax is not reprogrammed successfully.");
                    return finish(false);
                }
                if (flags_.cancelled) {
                    return finish(result);
                }
                if (CloseRequested) {
                    return finish(false);
                }
            }
            if (usb && flags_.linkError) {
                return finish(result);
            }
        }
        // With large reads, a failed pass on a live link resets lastAck to 0. The counter then
        // differs again, and an undelivered request is sent on the next pass.
        if (!flags_.noConnection && LargeReads && !result) {
            flags_.lastAck = 0;
            ResetExchange();
        }
        if (!usb && flags_.noConnection) {
            addEvent("No connection");
            return finish(false);
        }
        // Link-check mode runs a single pass and returns LinkCheckAnswered, which is handed to the
        // workers through workerContext().
        if (LinkCheckMode) {
            return finish(LinkCheckAnswered);
        }
    }
    return finish(result);
}

}  // namespace corax::devhub
