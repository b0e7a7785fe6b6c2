#include "library.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "callers.hpp"
#include "modem_text.hpp"
#include "port_resolver.hpp"
#include "protocol/envelope.hpp"
#include "protocol/netframe.hpp"

namespace corax::gprs {

namespace {

constexpr std::size_t kEchoOffAnswerSize = 100;
constexpr std::size_t kLiveAnswerEnough = 504;

// The activity status of the call. A final line left over from an earlier
// answer (the dial command's OK still arriving on a slow line after the
// flush, an unsolicited NO CARRIER) ends a read without the status: read on
// until the status comes or the read time is over.
std::optional<int> readActivity(SerialPort& modem, std::chrono::milliseconds readTime)
{
    const auto deadline = std::chrono::steady_clock::now() + readTime;
    std::array<std::uint8_t, kModemAnswerSize> answer{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return std::nullopt;
        const std::size_t count = modem.readAnswer(answer, left);
        if (count == 0)
            return std::nullopt;
        if (const auto activity = activityStatus(std::span<const std::uint8_t>(answer).first(count)))
            return activity;
    }
}

}  // namespace

Library& Library::instance()
{
    static Library library;
    return library;
}

Library::~Library()
{
    // Unloading (or exit) may come while the accepting thread waits: end the
    // timers and the servers before the state they use goes away.
    timers_.shutdown();
    stopServers();
    {
        const std::lock_guard lock(serverMutex_);
        retired_.clear();  // only left when unloading from a status callback
    }
    {
        const std::lock_guard lock(modemMutex_);
        modem_.reset();
    }
    connections_.closeAll();
}

// ---------------------------------------------------------------- server

std::vector<std::unique_ptr<Server>> Library::retireServer()
{
    if (server_) {
        server_->requestStop();
        retired_.push_back(std::move(server_));
    }
    // Everything except a server whose own callback we are running in.
    std::vector<std::unique_ptr<Server>> joinable;
    for (auto& server : retired_)
        if (!server->onAcceptingThread())
            joinable.push_back(std::move(server));
    std::erase(retired_, nullptr);
    return joinable;
}

void Library::stopServers()
{
    std::vector<std::unique_ptr<Server>> stopped;
    {
        const std::lock_guard lock(serverMutex_);
        stopped = retireServer();
    }
    stopped.clear();  // joins the threads and closes the listening sockets
}

std::int32_t Library::connect(std::int32_t port)
{
    {
        const std::lock_guard lock(reportMutex_);
        record_.text[0] = '\0';
        record_.status = 0;
    }
    const Timings timing = timings();
    stopServers();  // the port is free again before the new server binds
    const std::lock_guard lock(serverMutex_);
    serverStarted_ = true;
    liveSocket_ = -1;
    if (port <= 0)
        port = GPRS_DEFAULT_PORT;
    if (port > 0xFFFF)
        return 1;  // cannot be bound: the server stays silent, as for any failed bind
    Server::Options options;
    options.port = static_cast<std::uint16_t>(port);
    options.bindAddress = bindAddress_;
    options.firstMessageTimeout = timing.firstMessage;
    // Read at every start, so an edited list counts from the next GPRSConnect.
    options.callers = loadCallers(callersFile());
    server_ = std::make_unique<Server>(
        options, [this](UniqueFd socket, std::span<const std::uint8_t> first) { arrival(std::move(socket), first); });
    if (!server_->listening())
        server_.reset();
    return 1;
}

std::int32_t Library::disconnect()
{
    stopServers();
    const std::lock_guard lock(serverMutex_);
    return serverStarted_ ? 1 : 0;
}

void Library::arrival(UniqueFd socket, std::span<const std::uint8_t> firstMessage)
{
    const int number = connections_.replace(std::move(socket));
    // The live-data socket before the report, so that a host starting live
    // data from its callback (or right after it) reaches this logger.
    liveSocket_ = number;
    {
        const std::lock_guard lock(reportMutex_);
        record_.status = number;
        {
            const std::lock_guard modemLock(modemMutex_);
            if (modem_)
                modem_->write(kHangUpCommand, timings().probeWrite);
        }
        // The first message as text: up to its first NUL, at most 19 characters.
        const auto end = std::find(firstMessage.begin(), firstMessage.end(), std::uint8_t{0});
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::size_t>(end - firstMessage.begin()), sizeof record_.text - 1);
        std::memcpy(record_.text, firstMessage.data(), length);
        record_.text[length] = '\0';
        stopDialTimers();
        if (const auto callback = statusCallback_.load())
            callback(&record_);
    }
}

void Library::setStatusCallback(ConnectionStatusCallback callback)
{
    if (callback)
        statusCallback_ = callback;
}

std::uint8_t Library::storeUnusedPointer(void* pointer)
{
    unusedPointer_ = pointer;
    return pointer ? 1 : 0;
}

// -------------------------------------------------------------- exchange

std::int32_t Library::read(std::int32_t socket, bool bulk, std::int32_t waitMs, std::uint8_t* out)
{
    const auto connection = connections_.find(socket);
    if (!connection || !out)
        return -1;
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    const auto clock = readClock();
    const int count = connection->read(bulk ? ReadMode::Bulk : ReadMode::Message, waitMs, buffer, *clock);
    if (count > 0)
        std::copy_n(buffer.begin(), count, out);
    if (count < 0)
        dropIfHungUp(socket, *connection);
    return count;
}

void Library::dropIfHungUp(std::int32_t socket, Connection& connection)
{
    if (connection.hungUp())
        connections_.remove(socket, connection);
}

std::int32_t Library::write(std::int32_t socket, const std::uint8_t* message)
{
    const auto connection = connections_.find(socket);
    if (!connection || !message)
        return -1;
    // The caller passes a whole message; its first byte says how long it is.
    const std::size_t length = std::max<std::size_t>(protocol::messageLength(message[0]), 1);
    const int sent = connection->write(std::span<const std::uint8_t>(message, length));
    if (sent < 0)
        dropIfHungUp(socket, *connection);
    return sent;
}

std::int32_t Library::probeSocket(std::int32_t socket)
{
    const auto connection = connections_.find(socket);
    if (!connection)
        return 0;
    const int alive = connection->probe();
    if (!alive)
        connections_.remove(socket, *connection);
    return alive;
}

// ----------------------------------------------------------------- modem

std::unique_ptr<SerialPort> Library::openModem(std::uint8_t comPort)
{
    const auto path = resolveSerialPort(comPort);
    if (!path)
        return nullptr;
    try {
        return std::make_unique<SerialPort>(*path);
    } catch (const std::exception&) {
        return nullptr;  // missing, not a terminal, or in use
    }
}

bool Library::probeModem(SerialPort& port, const Timings& timing)
{
    std::array<std::uint8_t, kModemAnswerSize> answer{};
    if (!port.write(kProbeCommand, timing.probeWrite))
        return false;
    if (port.readAnswer(answer, timing.probeRead) == 0)
        return false;
    // Echo off; the answer does not matter.
    port.write(kEchoOffCommand, timing.probeWrite);
    port.readAnswer(std::span<std::uint8_t>(answer).first(kEchoOffAnswerSize), timing.echoOffRead);
    return true;
}

std::uint8_t Library::lookForModem(char* out, std::uint8_t comPort)
{
    if (!out)
        return 0;
    const Timings timing = timings();
    const auto port = openModem(comPort);
    if (!port || !probeModem(*port, timing))
        return 0;
    std::this_thread::sleep_for(timing.identifyPause);
    // Whatever is left of earlier answers must not start this one: the text
    // is taken from fixed positions.
    port->cancelPending();
    std::array<std::uint8_t, kModemAnswerSize> answer{};
    if (!port->write(kIdentifyCommand, timing.identifyWrite))
        return 0;
    const std::size_t count = port->readAnswer(answer, timing.identifyRead);
    if (count == 0)
        return 0;
    const auto text = identificationFromAti4(std::span<const std::uint8_t>(answer).first(count),
                                             std::span<char, kIdentificationSize>(out, kIdentificationSize));
    return text ? 1 : 0;
}

std::uint8_t Library::dialUp(const char* phoneNumber, std::uint8_t comPort)
{
    {
        const std::lock_guard lock(reportMutex_);
        stopDialTimers();  // a new dial replaces the previous one's monitor and answer wait
    }
    dialStatus_ = kDialling;
    const Timings timing = timings();
    {
        const std::lock_guard modemLock(modemMutex_);
        modem_.reset();
        if (comPort == 0 || !phoneNumber)
            return 0;
        const auto command = dialCommand(phoneNumber);
        if (!command)
            return 0;
        auto port = openModem(comPort);
        if (!port || !probeModem(*port, timing))
            return 0;
        modem_ = std::move(port);
        breakSignalled_ = false;
        if (!modem_->write(command->view(), timing.dialWrite))
            return 0;
    }
    {
        const std::lock_guard lock(reportMutex_);
        monitorActive_ = true;
        timers_.start(
            kMonitorTimer, timing.monitorPeriod, [this] { monitorTick(); }, TimerThread::Repeat::Periodic);
    }
    return 0;
}

void Library::monitorTick()
{
    const Timings timing = timings();
    std::optional<int> activity;
    if (dialStatus_ == kDialling) {
        const std::lock_guard modemLock(modemMutex_);
        if (modem_) {
            modem_->cancelPending();
            modem_->write(kActivityCommand, timing.activityWrite);
            activity = readActivity(*modem_, timing.activityRead);
            if (activity == kActivityReady) {
                modem_->write(kHangUpCommand, timing.probeWrite);
                modem_.reset();
            }
        }
    }
    const std::lock_guard lock(reportMutex_);
    // Reports only while the monitor runs: once a logger has called in, the
    // dial was broken off or the answer wait ran out, a tick that was already
    // under way stays quiet.
    if (monitorActive_) {
        if (activity == kActivityReady && dialStatus_ == kDialling) {
            dialStatus_ = kCallEnded;
            answerWaitActive_ = true;
            timers_.start(
                kAnswerTimer, timing.answerWait, [this] { answerWaitExpired(); }, TimerThread::Repeat::Once);
        }
        report(dialStatus_);
    }
    if (breakSignalled_.exchange(false)) {
        report(GPRS_STATUS_BROKEN_OFF);
        const std::lock_guard modemLock(modemMutex_);
        modem_.reset();
    }
}

void Library::answerWaitExpired()
{
    const std::lock_guard lock(reportMutex_);
    if (!answerWaitActive_)
        return;
    report(GPRS_STATUS_NO_ANSWER);
    stopDialTimers();
}

void Library::stopDialTimers()
{
    monitorActive_ = false;
    answerWaitActive_ = false;
    timers_.stop(kMonitorTimer);
    timers_.stop(kAnswerTimer);
}

void Library::breakDial()
{
    {
        const std::lock_guard lock(reportMutex_);
        stopDialTimers();
    }
    const std::lock_guard modemLock(modemMutex_);
    if (modem_) {
        dialStatus_ = kBrokenOff;
        breakSignalled_ = true;
        modem_->write(kHangUpCommand, timings().probeWrite);
        modem_.reset();
    }
}

void Library::report(std::int32_t status)
{
    record_.status = status;
    if (const auto callback = statusCallback_.load())
        callback(&record_);
}

// ------------------------------------------------------------- live data

void Library::startLiveData(LiveDataCallback callback)
{
    if (liveSocket_ < 0)
        return;  // no logger has called in yet
    liveGate_.open(callback);
    timers_.start(
        kLiveTimer, timings().livePeriod, [this] { liveTick(); }, TimerThread::Repeat::Once);
}

std::int32_t Library::stopLiveData()
{
    // Returns only when no live callback runs (unless called from inside
    // one) and none can start.
    const bool wasRunning = liveGate_.close();
    timers_.stop(kLiveTimer);
    return wasRunning ? 1 : 0;
}

void Library::liveTick()
{
    if (!liveGate_.isOpen())
        return;
    const Timings timing = timings();
    std::size_t count = 0;
    if (const auto connection = connections_.find(liveSocket_))
        count = connection->liveExchange(liveBuffer_, kLiveAnswerEnough, static_cast<int>(timing.liveWait.count()),
                                         *readClock());
    if (count > 0)
        liveGate_.withCallback(
            [&](LiveDataCallback callback) { callback(static_cast<std::int32_t>(count), liveBuffer_.data()); });
    // Armed only while live data are on, so a stop between here and the
    // next tick cannot be undone.
    liveGate_.whileOpen([&] {
        timers_.start(
            kLiveTimer, timing.livePeriod, [this] { liveTick(); }, TimerThread::Repeat::Once);
    });
}

// ----------------------------------------------------------------- tests

void Library::setTimings(const Timings& timings)
{
    const std::lock_guard lock(timingsMutex_);
    timings_ = timings;
}

Timings Library::timings() const
{
    const std::lock_guard lock(timingsMutex_);
    return timings_;
}

void Library::setReadClock(std::shared_ptr<timing::ReadClock> clock)
{
    const std::lock_guard lock(timingsMutex_);
    readClock_ = std::move(clock);
}

std::shared_ptr<timing::ReadClock> Library::readClock() const
{
    const std::lock_guard lock(timingsMutex_);
    if (readClock_)
        return readClock_;
    // Not owned: the product's clock lives as long as the process.
    return std::shared_ptr<timing::ReadClock>(std::shared_ptr<void>(), &timing::steadyReadClock());
}

void Library::setBindAddress(std::string address)
{
    const std::lock_guard lock(serverMutex_);
    bindAddress_ = std::move(address);
}

std::uint16_t Library::serverPort() const
{
    const std::lock_guard lock(serverMutex_);
    return server_ ? server_->port() : 0;
}

void Library::reset()
{
    stopLiveData();
    breakDial();
    stopServers();
    {
        const std::lock_guard lock(serverMutex_);
        serverStarted_ = false;
    }
    connections_.closeAll();
    setReadClock(nullptr);
    liveSocket_ = -1;
    statusCallback_ = nullptr;
    unusedPointer_ = nullptr;
    dialStatus_ = kDialling;
    breakSignalled_ = false;
    const std::lock_guard lock(reportMutex_);
    record_ = ConnectionStatusRecord{};
}

}  // namespace corax::gprs
