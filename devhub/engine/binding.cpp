// Interface binding, the link check, and the engine's host-facing actions
// (live data, debug trace, settings).
#include <charconv>

#include "engine/host_procs.hpp"
#include "engine/serial_communication.hpp"

namespace corax::devhub {

namespace {

using std::chrono::milliseconds;

// Parses a decimal port. Empty text, text without leading digits, or a value out of int32 range
// gives 0. Characters after the digits are ignored, so "80x" gives 80.
std::int32_t portNumber(const std::string& text)
{
    std::int32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() ? value : 0;
}

// A count of zero or less gives an empty string. For example, repeated(" .", 3) gives " . . .".
std::string repeated(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

}  // namespace

// The three interface names all take the file's value, with empty read as "USB". fieldsAsRead_
// becomes the baseline that saveSettings compares against.
void TFormSerialCommunication::readSettingsIntoFields(bool emptyLoggerList)
{
    settings_ = loadCommSettings(settingsPath_);
    const std::string name = settings_.communication.empty() ? std::string("USB") : settings_.communication;
    if (emptyLoggerList) {
        loggerName_.clear();
    }
    loggerName_ = settings_.serialNumber;
    {
        // The GPRS reports read the number from gprs's threads.
        std::lock_guard lock(gprsMutex_);
        gsmNumber_ = settings_.gsmNumber;
    }
    currentInterfaceName_ = name;
    shownInterfaceName_ = name;
    savedInterfaceName_ = name;
    fieldsAsRead_ = fieldsToSave();
}

// savedInterfaceName_ and loggerName_ override the matching fields copied from settings_.
CommSettings TFormSerialCommunication::fieldsToSave() const
{
    CommSettings out = settings_;
    out.communication = savedInterfaceName_;
    out.serialNumber = loggerName_;
    return out;
}

// currentInterfaceName_ is left alone, so bind keeps using the previous interface until the
// settings are read again.
void TFormSerialCommunication::setSettingsFields(const CommSettings& fields)
{
    settings_ = fields;
    loggerName_ = fields.serialNumber;
    savedInterfaceName_ = fields.communication.empty() ? std::string("USB") : fields.communication;
}

// A failed save keeps the old baseline, so a later save tries the same changed keys again.
bool TFormSerialCommunication::saveSettings()
{
    // Only what devhub changed goes back, merged into the file as it is now:
    // a key another program changed since devhub read the file stays.
    const CommSettings now = fieldsToSave();
    switch (saveChangedCommSettings(settingsPath_, fieldsAsRead_, now)) {
    case SaveResult::Unchanged: return true;
    case SaveResult::Saved: fieldsAsRead_ = now; return true;
    case SaveResult::Failed: break;
    }
    showStatus("The communication settings could not be saved to " + settingsPath_.string() + ".");
    return false;
}

// Writes every key devhub writes, whether or not it changed, and then takes the written fields as
// the new baseline.
bool TFormSerialCommunication::saveAllSettings()
{
    const CommSettings now = fieldsToSave();
    if (saveCommSettings(settingsPath_, now)) {
        fieldsAsRead_ = now;
        return true;
    }
    showStatus("The communication settings could not be saved to " + settingsPath_.string() + ".");
    return false;
}

// Maps the current name to InterfaceCode. USB is always selected and checked. GPRS, Bluetooth and
// LiveSpool are selected only when selectEveryInterface is true. Any other name gives
// kInterfaceNone and false.
bool TFormSerialCommunication::bind(bool selectEveryInterface)
{
    const std::string& name = currentInterfaceName_;
    if (name == "GPRS") {
        InterfaceCode = kInterfaceGprs;
        return selectEveryInterface ? SelectInterface(name) : true;
    }
    if (name == "Bluetooth") {
        InterfaceCode = kInterfaceBluetooth;
        return selectEveryInterface ? SelectInterface(name) : true;
    }
    if (name == "LiveSpool") {
        InterfaceCode = kInterfaceLiveSpool;
        return selectEveryInterface ? SelectInterface(name) : true;
    }
    if (name == "USB") {
        InterfaceCode = kInterfaceUsb;
        return SelectInterface(name);
    }
    InterfaceCode = kInterfaceNone;
    return false;
}

// At open, only USB gets a link check; the other interfaces are only recorded.
bool TFormSerialCommunication::openDevice()
{
    readSettingsIntoFields(false);
    return bind(false);
}

// Any exception gives false. The one-second pause on the engine's clock follows on every path.
bool TFormSerialCommunication::changeInterface()
{
    bool result = false;
    try {
        readSettingsIntoFields(true);
        result = bind(true);
    } catch (...) {
        result = false;
    }
    clock_->sleep(milliseconds(1000));
    return result;
}

bool TFormSerialCommunication::connectLiveSpool()
{
    // The proxy is passed only when useProxy is set. Ports that do not parse become 0 through
    // portNumber.
    const std::string proxyAddress = settings_.useProxy ? settings_.proxyIp : std::string();
    const std::int32_t proxyPort = settings_.useProxy ? portNumber(settings_.proxyPort) : 0;
    connected_ = transports_.tcpConnect(loggerName_, portNumber(settings_.serverPort), settings_.serverIp, proxyAddress,
                                        proxyPort);
    return connected_;
}

void TFormSerialCommunication::dropLiveSpoolConnection()
{
    // Disconnects only when this engine recorded a connection.
    if (connected_) {
        transports_.tcpDisconnect();
        connected_ = false;
    }
}

void TFormSerialCommunication::dropLiveSpoolLink()
{
    transports_.tcpDisconnect();
    connected_ = false;
    flags_.noConnection = true;
}

// Checks the server address and logger name, then the proxy fields when a proxy is used. It then
// drops any earlier connection and marks the link down before connecting. An empty server port
// returns false with the link still marked down.
bool TFormSerialCommunication::selectLiveSpool()
{
    if (settings_.serverIp.empty() || loggerName_.empty()) {
        showStatus("Corax Serial Number is not selected.");
        return false;
    }
    if (settings_.useProxy && (settings_.proxyIp.empty() || settings_.proxyPort.empty())) {
        showStatus("If you are not using Direct connection you have to add Proxy settings .");
        return false;
    }
    transports_.tcpDisconnect();
    flags_.noConnection = true;
    if (settings_.serverPort.empty()) {
        return false;
    }
    if (connectLiveSpool()) {
        flags_.noConnection = false;
        return true;
    }
    flags_.noConnection = true;
    transports_.tcpDisconnect();
    return false;
}

// Any LiveSpool connection is dropped first. GPRS only routes the transport's reports to
// onGprsReport and returns true without waiting. Bluetooth, like any unknown name, falls through
// to "Unsupported Device!".
bool TFormSerialCommunication::SelectInterface(const std::string& name)
{
    try {
        dropLiveSpoolConnection();
        if (name == "LiveSpool") {
            return selectLiveSpool();
        }
        if (name == "GPRS") {
            transports_.gprsShowConnected(
                [this](std::int32_t status, std::string_view text) { onGprsReport(status, text); });
            gprsReportsRouted_ = true;
            return true;
        }
        if (name == "USB" || name == "Corax") {
            return linkCheck();
        }
        messageBox("   Unsupported Device!");
        return false;
    } catch (...) {
        messageBox("Communication interface error !");
        return false;
    }
}

void TFormSerialCommunication::resetDialProgress()
{
    std::lock_guard lock(gprsMutex_);
    dialCount_ = 0;
    connectCount_ = 0;
}

std::string TFormSerialCommunication::gprsLoggerName() const
{
    std::lock_guard lock(gprsMutex_);
    return gprsLoggerName_;
}

// Statuses from kFirstGprsSocket up name a socket: the first 11 characters of the text become the
// logger name. Below that, the progress text is built under the mutex and shown after it is
// released.
void TFormSerialCommunication::onGprsReport(std::int32_t status, std::string_view text)
{
    if (status >= kFirstGprsSocket) {
        {
            std::lock_guard lock(gprsMutex_);
            gprsLoggerName_ = std::string(text.substr(0, 11));
        }
        gprsSocket_ = status;
        return;
    }
    std::string progressText;
    {
        std::lock_guard lock(gprsMutex_);
        switch (status) {
        case 0:
            // The dial count runs from 1 to 250 and then starts again at 1. For example, the third
            // report shows "Dialling " + number + " . . .)".
            dialCount_ = dialCount_ >= 250 ? 1 : dialCount_ + 1;
            progressText = "Dialling " + gsmNumber_ + repeated(" .", dialCount_) + ")";
            break;
        case 1:
            // The first report shows "Connecting ->". The next ones show one " -" per count, with
            // the count climbing to 20 and then wrapping to 1.
            if (connectCount_ == 0) {
                progressText = "Connecting ->";
                connectCount_ = 1;
            } else {
                progressText = "Connecting " + repeated(" -", connectCount_) + ">";
                connectCount_ = connectCount_ >= 20 ? 1 : connectCount_ + 1;
            }
            break;
        default: break;
        }
    }
    switch (status) {
    case 0:
    case 1: updateStatus(progressText); break;
    case 3:
        showStatus("No DIALTONE.");
        showStatus("Please use ordinary phone to call the Corax.");
        break;
    case 5: showStatus("Connection failed."); break;
    default: break;
    }
}

// While debug mode is on, every check fails, and while reprogramming it passes without touching
// the link. LiveSpool and Bluetooth count a running exchange as alive. USB passes when a pipe is
// open, and otherwise passes when setInterface does not return -1.
bool TFormSerialCommunication::linkCheck()
{
    if (DebugMode) {
        return false;
    }
    // During a reprogramming run on any link: a check must not reload the
    // controller, drop the device or reconnect the relay under the run.
    if (ReprogrammingActive) {
        return true;
    }
    switch (InterfaceCode) {
    case kInterfaceLiveSpool:
    case kInterfaceBluetooth:
        if (flags_.exchangeBusy) {
            return true;
        }
        return !loggerName_.empty() && CheckLink();
    case kInterfaceGprs: return gprsSocket_ >= kFirstGprsSocket;
    case kInterfaceNone: return false;
    default: break;
    }
    if (transports_.getPipes() >= 1) {
        return true;
    }
    DebugMode = false;
    return transports_.setInterface() != -1;
}

// A link already marked down is only reconnected (LiveSpool) and logged, and this call returns
// false even when the reconnection succeeds; the next check then pings. Otherwise a two-byte ping
// goes out with a 4000 ms time-out, and a failed ping marks the link down.
bool TFormSerialCommunication::CheckLink()
{
    if (flags_.noConnection) {
        if (loggerName_.empty()) {
            return false;
        }
        flags_.noConnection = true;
        LinkCheckAnswered = false;
        // Bluetooth has no transport: nothing to connect. LiveSpool connects
        // exactly as choosing the interface does, checks included.
        if (InterfaceCode == kInterfaceLiveSpool) {
            dropLiveSpoolConnection();
            selectLiveSpool();
        }
        if (connected_) {
            LinkCheckAnswered = true;
            flags_.noConnection = false;
            addEvent("The Corax is OnLine.");
        } else {
            transports_.tcpDisconnect();
            flags_.noConnection = true;
            addEvent("LiveSpool connection failed.");
        }
        LinkCheckMode = false;
        flags_.exchangeBusy = false;
        return false;
    }
    LinkCheckMode = true;
    ReplyTimeout = 4000;
    RawReply = false;
    NormalRequest = true;
    LinkCheckAnswered = false;
    addEvent("Vantor checks the Corax");
    constexpr std::array<std::uint8_t, 2> kPingBody{0x40, 0x40};
    bool result = false;
    try {
        // LinkCheckMode is cleared on success, on failure and before an exception is rethrown.
        result = SendAndWait(kPingBody);
    } catch (...) {
        LinkCheckMode = false;
        throw;
    }
    LinkCheckMode = false;
    if (result) {
        LinkCheckAnswered = true;
        return true;
    }
    flags_.noConnection = true;
    return false;
}

std::uint8_t TFormSerialCommunication::usbSpeed() { return transports_.usbSpeed(); }

// Always returns true; the GPRS warning appears only when no dial port is set.
bool TFormSerialCommunication::registerMessageBox(VantorMessageBoxProc procedure)
{
    hostProcs().setMessageBox(procedure);
    if (InterfaceCode == kInterfaceGprs && !dialPort) {
        showStatus("Dialup modem is not selected.Refresh modems or use ordinary phone to call the Corax.");
    }
    return true;
}

bool TFormSerialCommunication::startLiveData(LiveDataCallback callback)
{
    // A null callback returns false without any status text.
    if (callback == nullptr) {
        return false;
    }
    showStatus("Live data transferred:");
    // Bluetooth and unbound interfaces start nothing but still return true after the status text.
    switch (InterfaceCode) {
    case kInterfaceUsb: transports_.usbStartLiveData(callback); break;
    case kInterfaceGprs: transports_.gprsStartLiveData(callback); break;
    case kInterfaceLiveSpool: transports_.tcpStartLiveData(callback); break;
    default: break;
    }
    return true;
}

bool TFormSerialCommunication::stopLiveData()
{
    constexpr std::array<std::uint8_t, 2> kStopLiveBody{0xB0, 0x98};
    try {
        // The stop request waits up to 2000 ms, and its result and any exception are ignored.
        sendAndWait(kStopLiveBody, 2000, true);
    } catch (...) {
        // The transport's live data stop whatever the logger said.
    }
    switch (InterfaceCode) {
    case kInterfaceUsb: transports_.usbStopLiveData(); break;
    case kInterfaceGprs: transports_.gprsStopLiveData(); break;
    case kInterfaceLiveSpool: transports_.tcpStopLiveData(); break;
    default: break;
    }
    return true;
}

// Returns the byte count read, up to 64 bytes, or 0 when the write fails or nothing comes back.
// The frame and the reply are both logged.
std::int32_t TFormSerialCommunication::debugTransfer(std::span<const std::uint8_t> frame, std::int32_t waitMs,
                                                     std::span<std::uint8_t> block)
{
    logTx(frame);
    if (writeFailed(transports_.usbWrite(frame))) {
        return 0;
    }
    const std::int32_t count = transports_.usbRead(waitMs, 64, block);
    if (count <= 0) {
        return 0;
    }
    const std::span<const std::uint8_t> reply(block.data(), static_cast<std::size_t>(count));
    logRx(reply);
    if (protocol::classifyBlock(reply) == protocol::BlockKind::Data) {
        // The logger follows a data reply with a status reply: take it off
        // the pipe so that the next read gets the next answer.
        std::array<std::uint8_t, kUsbReadCapacity> trailing{};
        transports_.usbRead(100, 4, trailing);
    }
    return count;
}

// Copies bytes 1 to count-1 into the same places in ReplyBuffer, leaving byte 0 of ReplyBuffer
// untouched. count must be at least 1, which both callers check first.
void TFormSerialCommunication::keepDebugReply(std::span<const std::uint8_t> block, std::int32_t count)
{
    ReplyLength = count;
    std::copy_n(block.begin() + 1, count - 1, ReplyBuffer.begin() + 1);
}

bool TFormSerialCommunication::debugUsbStop()
{
    if (InterfaceCode != kInterfaceUsb) {
        return false;
    }
    constexpr std::array<std::uint8_t, 4> kFrame{0x04, 0x49, 0x01, 0x4A};
    std::array<std::uint8_t, kUsbReadCapacity> block{};
    const std::int32_t count = debugTransfer(kFrame, 1000, block);
    if (count <= 0) {
        return false;
    }
    // Debug mode is set only when the logger answered. From then on, linkCheck fails.
    DebugMode = true;
    keepDebugReply(block, count);
    return true;
}

bool TFormSerialCommunication::debugUsbStart()
{
    if (InterfaceCode != kInterfaceUsb) {
        return false;
    }
    constexpr std::array<std::uint8_t, 4> kFrame{0x04, 0x49, 0x03, 0x4C};
    std::array<std::uint8_t, kUsbReadCapacity> block{};
    const std::int32_t count = debugTransfer(kFrame, 500, block);
    // Debug mode is cleared whether or not the logger answers.
    DebugMode = false;
    if (count <= 0) {
        return false;
    }
    keepDebugReply(block, count);
    return true;
}

// The body is 0x49, sub, 0, value plus its sum, framed into at most 8 bytes.
bool TFormSerialCommunication::debugQuery(std::uint8_t sub, std::uint8_t value, std::int32_t& count,
                                          std::span<std::uint8_t> buffer)
{
    count = 0;
    if (InterfaceCode != kInterfaceUsb || buffer.empty()) {
        return false;
    }
    protocol::RequestBody body(0x49);
    body.push(sub);
    body.push(0x00);
    body.push(value);
    std::array<std::uint8_t, 8> frame{};
    const auto length = protocol::frameRequest(body.withSum(), true, frame);
    std::array<std::uint8_t, kUsbReadCapacity> block{};
    const std::int32_t read = debugTransfer({frame.data(), *length}, 2000, block);
    if (read <= 0) {
        return false;
    }
    // Reply bytes from index 4 are copied, cut to the buffer's size. For example, a 10-byte reply
    // copies 6 bytes and sets count to 5. count is read minus 5, kept between 0 and the buffer
    // size.
    if (read > 4) {
        const std::size_t moved = std::min<std::size_t>(static_cast<std::size_t>(read) - 4, buffer.size());
        std::copy_n(block.begin() + 4, moved, buffer.begin());
    }
    count = std::clamp<std::int32_t>(read - 5, 0, static_cast<std::int32_t>(buffer.size()));
    return true;
}

}  // namespace corax::devhub
