#include "bridge.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

#include "protocol/envelope.hpp"
#include "protocol/netframe.hpp"
#include "relay_text.hpp"

namespace corax::net {

namespace {
constexpr std::size_t kDiscardChunk = 512;

std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

Bridge::Bridge() : timers_(TimerCount, [this](std::size_t timer) { tick(timer); }) {}

Bridge::~Bridge()
{
    // Waits in progress end at once; then the timer thread can be joined
    // before the connection it uses goes away.
    cancel_.signal();
    timers_.shutdown();
}

void Bridge::setTimings(const Timings& timings)
{
    std::lock_guard lock(mutex_);
    timings_ = timings;
}

Timings Bridge::timings()
{
    std::lock_guard lock(mutex_);
    return timings_;
}

void Bridge::setReadClock(std::shared_ptr<timing::ReadClock> clock)
{
    std::lock_guard lock(mutex_);
    readClock_ = std::move(clock);
}

timing::ReadClock& Bridge::readClockLocked() { return readClock_ ? *readClock_ : timing::steadyReadClock(); }

ssize_t Bridge::sendLocked(std::span<const std::uint8_t> bytes)
{
    const ssize_t sent = sendBytes(socket_.fd(), bytes);
    if (sent > 0)
        traffic_.sent += static_cast<std::uint64_t>(sent);
    return sent;
}

ssize_t Bridge::receiveLocked(std::span<std::uint8_t> into)
{
    const ssize_t got = receivePending(socket_.fd(), into);
    if (got > 0)
        traffic_.received += static_cast<std::uint64_t>(got);
    return got;
}

// --- opening and the text protocol -----------------------------------------

bool Bridge::openLocked(std::string_view serverAddress, std::int32_t serverPort, std::optional<Proxy> proxy)
{
    socket_.close();
    if (!proxy) {
        socket_ = connectTo(serverAddress, serverPort, timings_.connectWait, cancel_);
        return socket_.isOpen();
    }
    if (serverPort <= 0 || serverPort > 65535)
        return false;
    std::array<char, kMaxRequestLine> request{};
    const auto length = proxyRequest(serverAddress, static_cast<std::uint16_t>(serverPort), request);
    if (!length)
        return false;
    socket_ = connectTo(proxy->address, proxy->port, timings_.connectWait, cancel_);
    if (!socket_.isOpen())
        return false;
    sendLineLocked(std::string_view(request.data(), *length));
    // The proxy's answer is read once and not examined: a refused tunnel
    // shows as a missing "200" from the server.
    std::array<char, kJoinReplyBuffer> reply{};
    readReplyLocked(reply);
    return true;
}

void Bridge::sendLineLocked(std::string_view text)
{
    const Readiness ready = waitFor(socket_.fd(), true, true, timings_.writableWait, cancel_, &shortWait_);
    if (ready.readable) {
        std::array<std::uint8_t, kDiscardChunk> stale{};
        receiveLocked(stale);
    }
    sendLocked(asBytes(text));
}

std::optional<std::size_t> Bridge::readReplyLocked(std::span<char> into)
{
    const Readiness ready = waitFor(socket_.fd(), true, false, timings_.replyWait, cancel_);
    if (!ready.readable)
        return std::nullopt;
    const ssize_t got = receiveLocked(std::span(reinterpret_cast<std::uint8_t*>(into.data()), into.size()));
    if (got <= 0)
        return std::nullopt;
    return static_cast<std::size_t>(got);
}

bool Bridge::connect(std::string_view loggerName, std::int32_t serverPort, std::string_view serverAddress,
                     std::string_view proxyAddress, std::int32_t proxyPort)
{
    std::lock_guard lock(mutex_);
    std::optional<Proxy> proxy;
    if (!serverAddress.empty() && proxyPort != 0)
        proxy = Proxy{proxyAddress, proxyPort};
    std::array<char, kMaxRequestLine> request{};
    const auto length = joinRequest(loggerName, request);
    if (!length || !openLocked(serverAddress, serverPort, proxy)) {
        socket_.close();
        return false;
    }
    sendLineLocked(std::string_view(request.data(), *length));
    std::array<char, kJoinReplyBuffer> reply{};
    const auto got = readReplyLocked(reply);
    if (got && joinAccepted(std::string_view(reply.data(), *got))) {
        // From here on the bytes are the logger's and ours.
        traffic_ = {};
        return true;
    }
    socket_.close();
    return false;
}

void Bridge::disconnect()
{
    std::lock_guard lock(mutex_);
    socket_.close();
}

void Bridge::setDiscoveryCallback(DiscoveryCallback callback)
{
    if (callback)
        discoveryCallback_.store(callback);
}

std::uint8_t Bridge::discover(std::int32_t serverPort, std::string_view serverAddress, const char* proxyAddress,
                              const char* proxyPort)
{
    // The reply lives on this call's stack: the callbacks below run without
    // the lock and may call into the library again.
    std::array<char, kListReplyBuffer> reply{};
    std::size_t length = 0;
    {
        std::lock_guard lock(mutex_);
        std::optional<Proxy> proxy;
        const std::string_view address = proxyAddress ? proxyAddress : "0";
        const std::string_view port = proxyPort ? proxyPort : "0";
        if (address != "0" && port != "0") {
            const auto number = parsePort(port);
            if (!number) {
                socket_.close();
                return 0;
            }
            proxy = Proxy{address, *number};
        }
        std::optional<std::size_t> got;
        if (openLocked(serverAddress, serverPort, proxy)) {
            sendLineLocked(kListRequest);
            got = readReplyLocked(reply);
        }
        // The list connection is never kept.
        socket_.close();
        if (!got)
            return 0;
        length = *got;
    }
    LoggerList list(std::string_view(reply.data(), length));
    std::size_t count = 0;
    while (const auto record = list.next()) {
        if (const auto callback = discoveryCallback_.load())
            callback(*record);
        ++count;
    }
    return static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
}

// --- messages ------------------------------------------------------------

void Bridge::drainLocked()
{
    for (;;) {
        const Readiness ready = waitFor(socket_.fd(), true, false, timings_.drainPoll, cancel_, &shortWait_);
        if (!ready.readable || receiveLocked(receive_) <= 0)
            return;
    }
}

std::int32_t Bridge::writeLocked(std::span<const std::uint8_t> message)
{
    if (!socket_.isOpen())
        return -1;
    drainLocked();
    const Readiness ready = waitFor(socket_.fd(), true, true, timings_.writableWait, cancel_, &shortWait_);
    if (ready.failed)
        return -1;
    std::array<std::uint8_t, protocol::kMaxNetFrame> frame{};
    const auto length = protocol::wrapNetworkFrame(message, frame);
    if (!length || !ready.writable)
        return -1;
    const ssize_t sent = sendLocked(std::span(frame).first(*length));
    return sent < 0 ? -1 : static_cast<std::int32_t>(sent);
}

std::int32_t Bridge::write(const std::uint8_t* message)
{
    if (!message)
        return -1;
    // The message is as long as its first byte says; nothing past that is read.
    const std::size_t length = protocol::messageLength(message[0]);
    std::lock_guard lock(mutex_);
    return writeLocked(std::span(message, length));
}

namespace {
// One wait of `wait` on `clock` for the connection to become readable (or
// to end), in the clock's slices; `traffic` is what it has exchanged.
ReadSource::Wait waitReadableOn(timing::ReadClock& clock, int fd, std::chrono::milliseconds wait,
                                const CancelEvent& cancel, const timing::Traffic& traffic)
{
    const auto deadline = clock.now() + wait;
    for (;;) {
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now()),
                                   std::chrono::milliseconds(0));
        const Readiness ready = waitFor(fd, true, false, std::min(left, clock.slice()), cancel);
        if (ready.failed)
            return ReadSource::Wait::Failed;
        if (ready.readable)
            return ReadSource::Wait::Readable;
        if (clock.now() >= deadline)
            return ReadSource::Wait::TimedOut;
        clock.idle(deadline, traffic);
    }
}

// TCPRead's source: the connection, with the read's wait per piece on the
// bridge's read clock.
class SocketSource final : public ReadSource {
public:
    // What is received is added to `traffic`, the connection's count.
    SocketSource(int fd, std::chrono::milliseconds wait, const CancelEvent& cancel, timing::ReadClock& clock,
                 timing::Traffic& traffic)
        : fd_(fd), wait_(wait), cancel_(cancel), clock_(clock), traffic_(traffic)
    {
    }
    Wait waitReadable() override { return waitReadableOn(clock_, fd_, wait_, cancel_, traffic_); }
    Received receive(std::span<std::uint8_t> into) override
    {
        const ssize_t got = receivePending(fd_, into);
        if (got > 0) {
            traffic_.received += static_cast<std::uint64_t>(got);
            return {Received::Kind::Bytes, static_cast<std::size_t>(got)};
        }
        if (got == 0)
            return {Received::Kind::Closed, 0};
        return {errno == EAGAIN || errno == EWOULDBLOCK ? Received::Kind::NothingPending : Received::Kind::Failed, 0};
    }

private:
    int fd_;
    std::chrono::milliseconds wait_;
    const CancelEvent& cancel_;
    timing::ReadClock& clock_;
    timing::Traffic& traffic_;
};
}  // namespace

std::int32_t Bridge::read(bool bulk, std::uint16_t expectedLength, std::uint8_t* out)
{
    std::lock_guard lock(mutex_);
    if (!socket_.isOpen() || !out)
        return -1;
    SocketSource source(socket_.fd(), timings_.readWait, cancel_, readClockLocked(), traffic_);
    return readAssembled(source, bulk, expectedLength, receive_, std::span(out, blockLimit(expectedLength)));
}

bool Bridge::probe()
{
    std::lock_guard lock(mutex_);
    if (!socket_.isOpen())
        return false;
    const int fd = socket_.fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::uint8_t byte = 0;
    ssize_t peeked = 0;
    do {
        peeked = ::recv(fd, &byte, 1, MSG_PEEK);
    } while (peeked < 0 && errno == EINTR);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    socket_.close();
    return false;
}

// --- periodic work ---------------------------------------------------------

bool Bridge::startStream(std::uint32_t p1, std::uint32_t p2, std::uint32_t byteCount, StreamCallback callback)
{
    if (!callback) {
        // Waits for a call in progress: the host may free its state next.
        streamGate_.close();
        return false;
    }
    streamGate_.open(callback);
    std::lock_guard lock(mutex_);
    if (socket_.isOpen())
        drainLocked();
    writeLocked(protocol::streamRequest(p1, p2, byteCount));
    timers_.arm(StreamTimer, timings_.streamPeriod);
    return true;
}

void Bridge::startLive(LiveDataCallback callback)
{
    std::chrono::milliseconds period{};
    {
        std::lock_guard lock(mutex_);
        if (!socket_.isOpen())
            return;
        period = timings_.livePeriod;
    }
    liveGate_.open(callback);
    timers_.arm(LiveTimer, period);
}

bool Bridge::stopLive()
{
    // Returns only when no live callback runs (unless called from inside
    // one) and none can start.
    const bool wasOpen = liveGate_.close();
    const bool active = timers_.disarm(LiveTimer);
    return wasOpen && active;
}

void Bridge::tick(std::size_t timer) noexcept
{
    try {
        if (timer == LiveTimer)
            liveTick();
        else
            streamTick();
    } catch (...) {
        // A tick has nobody to report to; the next one tries again.
    }
}

void Bridge::liveTick()
{
    if (!liveGate_.isOpen())
        return;
    std::size_t held = 0;
    std::chrono::milliseconds period{};
    {
        std::lock_guard lock(mutex_);
        period = timings_.livePeriod;
        if (socket_.isOpen()) {
            std::array<std::uint8_t, protocol::kMaxNetFrame> frame{};
            const auto length = protocol::wrapNetworkFrame(protocol::kLiveDataRequest, frame);
            sendLocked(std::span(frame).first(length.value_or(0)));
            // Take the answer as it comes, until it is long enough or a wait
            // brings nothing; the callback never gets more than the answer's
            // size, the rest waits in the socket.
            while (held < kLiveAnswerTarget) {
                if (waitReadableOn(readClockLocked(), socket_.fd(), timings_.liveWait, cancel_, traffic_) !=
                    ReadSource::Wait::Readable)
                    break;
                const ssize_t got = receiveLocked(std::span(liveBuffer_).subspan(held, kLiveAnswerTarget - held));
                if (got <= 0)
                    break;
                held += static_cast<std::size_t>(got);
            }
        }
    }
    if (held > 0)
        liveGate_.withCallback(
            [&](LiveDataCallback callback) { callback(static_cast<std::int32_t>(held), liveBuffer_.data()); });
    // Armed only while live data are on, so a stop between here and the
    // next tick cannot be undone.
    liveGate_.whileOpen([&] { timers_.arm(LiveTimer, period); });
}

void Bridge::streamTick()
{
    std::int32_t count = 0;
    std::chrono::milliseconds period{};
    {
        std::lock_guard lock(mutex_);
        period = timings_.streamPeriod;
        streamBuffer_.fill(0);
        const Readiness ready = waitFor(socket_.fd(), true, false, timings_.streamWait, cancel_);
        if (ready.readable) {
            const ssize_t got = receiveLocked(streamBuffer_);
            count = got > 0 ? static_cast<std::int32_t>(got) : 0;
        }
    }
    // With the callback taken away (TCPGetCallBack with null) there is
    // nobody to take the data: the stream ends without further calls.
    bool goOn = false;
    streamGate_.withCallback([&](StreamCallback callback) {
        goOn = callback(count, streamBuffer_.data()) != 0;
        if (goOn)
            timers_.arm(StreamTimer, period);
        else
            callback(0, streamBuffer_.data());
    });
    if (goOn)
        return;
    std::lock_guard lock(mutex_);
    writeLocked(protocol::kStreamStopRequest);
    if (socket_.isOpen())
        drainLocked();
}

Bridge& bridge()
{
    static Bridge instance;
    return instance;
}

}  // namespace corax::net
