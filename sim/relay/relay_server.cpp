#include "relay_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include "relay_protocol.hpp"
#include "socket_util.hpp"

namespace corax::sim {

namespace {
using Clock = std::chrono::steady_clock;
// How long a refused or abandoned connection may take to read our last
// words before we close it anyway.
constexpr std::chrono::milliseconds kLinger{2000};
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::chrono::milliseconds kAcceptPause{100};

struct Connection {
    enum class Role { Pending, Logger, Pc, Closing };

    std::uint64_t key = 0;
    net::Fd fd;
    std::string peer;
    std::uint32_t address = 0;  // the peer's IPv4 address, host order
    Role role = Role::Pending;
    relay::FirstLine firstLine;  // Pending
    Clock::time_point deadline{};
    std::vector<std::uint8_t> out;  // bytes waiting to be sent to this socket
    // Relayed bytes held back until their time (Options::delay), oldest first.
    struct Held {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Held> held;
    std::size_t heldBytes = 0;
    Connection* partner = nullptr;
    std::string name;         // Logger: its registered name
    bool registered = false;  // Logger: holds its name in the registry
    bool shutDown = false;    // Closing: our write side is shut
    bool dead = false;
};
}  // namespace

struct RelayServer::Impl {
    Options options;
    net::Fd listener;
    std::uint16_t port = 0;
    net::WakePipe wake;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex stopMutex;

    // Relay thread only.
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    relay::Registry registry;
    std::uint64_t nextKey = 1;
    Clock::time_point acceptPausedUntil{};

    // Shared with callers.
    std::atomic<std::size_t> connectionCount{0};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::string> events;  // the most recent ones
    std::size_t eventsRecorded = 0;
    struct Listed {
        std::uint32_t id;
        std::string name;
        bool joined;
    };
    std::vector<Listed> listed;

    explicit Impl(Options o) : options(std::move(o)), registry(options.maxLoggers, options.maxLoggersPerAddress)
    {
        if (!options.secret.empty() && !relay::validSecret(options.secret))
            throw std::runtime_error("the secret must be 1 to 127 printable characters without spaces");
        listener = net::listenTcp(options.bind, options.port);
        net::setNonBlocking(listener.get());
        port = net::localPort(listener.get());
        thread = std::thread([this] { run(); });
    }

    void record(std::string line)
    {
        if (options.onEvent)
            options.onEvent(line);
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(line));
            ++eventsRecorded;
            while (events.size() > options.eventsKept)
                events.pop_front();
        }
        changed.notify_all();
    }

    void publishRegistry()
    {
        std::vector<Listed> now;
        for (auto& entry : registry.entries())
            now.push_back({entry.id, std::move(entry.name), entry.joined});
        {
            std::lock_guard lock(mutex);
            listed = std::move(now);
        }
        changed.notify_all();
    }

    void unregister(Connection& c)
    {
        if (!c.registered)
            return;
        c.registered = false;
        registry.remove(c.key);
        publishRegistry();
    }

    // Sends what we can of c.out without blocking; false when the socket failed.
    bool flush(Connection& c)
    {
        while (!c.out.empty()) {
            const auto sent = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            c.out.erase(c.out.begin(), c.out.begin() + sent);
        }
        return true;
    }

    void queue(Connection& c, std::string_view text) { c.out.insert(c.out.end(), text.begin(), text.end()); }

    // Let c finish sending what it holds, then close it.
    void beginClosing(Connection& c)
    {
        unregister(c);
        c.role = Connection::Role::Closing;
        c.partner = nullptr;
        c.deadline = Clock::now() + kLinger;
    }

    void refuse(Connection& c, std::string_view line)
    {
        queue(c, line);
        beginClosing(c);
        flush(c);
    }

    // One side of a pair (or a waiting logger) is gone.
    void drop(Connection& c)
    {
        if (c.dead)
            return;
        c.dead = true;
        Connection* partner = c.partner;
        if (partner) {
            const Connection& pc = c.role == Connection::Role::Pc ? c : *partner;
            const Connection& logger = c.role == Connection::Role::Pc ? *partner : c;
            record("leave " + pc.peer + " " + logger.name);
            beginClosing(*partner);
        }
        unregister(c);
        c.partner = nullptr;
    }

    std::size_t openConnections() const
    {
        return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                      [](const auto& entry) { return !entry.second->dead; }));
    }

    std::size_t openConnectionsFrom(std::uint32_t address) const
    {
        return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(), [address](const auto& e) {
            return !e.second->dead && e.second->address == address;
        }));
    }

    // Closes the oldest connection (from `address` only, when given) that
    // has not said what it is; false when there is none. Clients send their
    // first line at once, so a silent one is the likeliest to be a stray or
    // a flood.
    bool evictOldestPending(std::optional<std::uint32_t> address = std::nullopt)
    {
        for (auto& [key, c] : connections) {
            if (c->role == Connection::Role::Pending && !c->dead && (!address || c->address == *address)) {
                c->dead = true;
                c->fd.reset();
                return true;
            }
        }
        return false;
    }

    // Keep-alive finds a peer that vanished without closing (power cut, lost
    // radio link): a silent registered logger or PC would otherwise hold its
    // name or its logger for ever. The user time-out bounds how long sent
    // data may stay unacknowledged in the same way.
    void keepAlive(int fd) const
    {
        const int on = 1;
        const int idle = static_cast<int>(options.keepAliveIdle.count());
        const int interval = static_cast<int>(options.keepAliveInterval.count());
        const int probes = options.keepAliveProbes;
        const unsigned userTimeout = static_cast<unsigned>((idle + interval * probes) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    }

    // The line fits any socket buffer; the descriptor is closed at once, so
    // a flood of refusals holds none.
    static void refuseAtOnce(const net::Fd& fd, const std::string& line)
    {
        [[maybe_unused]] const auto sent = ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void accept()
    {
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            net::Fd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                // Out of descriptors: the pending client stays queued; look again
                // a little later instead of spinning on the readable listener.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptPausedUntil = Clock::now() + kAcceptPause;
                return;
            }
            const std::uint32_t address = ntohl(from.sin_addr.s_addr);
            if (!options.allowed.empty() && !options.allowed.contains(address)) {
                refuseAtOnce(fd, relay::forbiddenLine());
                continue;
            }
            // One address over its share makes room among its own silent
            // connections only; the others' places are not its to take.
            if ((openConnectionsFrom(address) >= options.maxConnectionsPerAddress && !evictOldestPending(address)) ||
                (openConnections() >= options.maxConnections && !evictOldestPending())) {
                refuseAtOnce(fd, relay::tooManyConnectionsLine());
                continue;
            }
            keepAlive(fd.get());
            auto c = std::make_unique<Connection>();
            c->key = nextKey++;
            c->peer = net::peerName(fd.get());
            c->address = address;
            c->firstLine = relay::FirstLine(options.secret);
            c->fd = std::move(fd);
            c->deadline = Clock::now() + options.firstLineTimeout;
            connections.emplace(c->key, std::move(c));
        }
    }

    // Reads up to `limit` bytes; 0 with `closed` set when the peer is gone.
    std::size_t receive(Connection& c, std::uint8_t* into, std::size_t limit, bool& closed)
    {
        closed = false;
        for (;;) {
            const auto n = ::recv(c.fd.get(), into, limit, 0);
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR)
                continue;
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return 0;
        }
    }

    void onFirstLine(Connection& c, const relay::Request& request, std::string_view rest)
    {
        using Kind = relay::Registry::Decision::Kind;
        const auto decision = registry.decide(request, c.key, c.address);
        switch (decision.kind) {
        case Kind::Refused:
        case Kind::Listed: refuse(c, decision.reply); return;
        case Kind::Registered:
            c.role = Connection::Role::Logger;
            c.name = request.name;
            c.registered = true;
            publishRegistry();  // before the reply, so a logger that has it is listed
            queue(c, decision.reply);
            flush(c);
            return;  // anything a logger says before a PC joins has no one to hear it
        case Kind::Joined: {
            // A registered logger's connection is alive: it leaves the registry when it ends.
            Connection& logger = *connections.at(decision.logger);
            c.role = Connection::Role::Pc;
            c.partner = &logger;
            logger.partner = &c;
            queue(c, decision.reply);
            logger.out.insert(logger.out.end(), rest.begin(), rest.end());
            flush(c);
            flush(logger);
            publishRegistry();
            record("join " + c.peer + " " + logger.name);
            return;
        }
        }
    }

    void onReadable(Connection& c)
    {
        std::uint8_t buffer[kReadChunk];
        bool closed = false;
        switch (c.role) {
        case Connection::Role::Pending: {
            const auto n = receive(c, buffer, sizeof buffer, closed);
            if (closed) {
                drop(c);
                return;
            }
            const auto state = c.firstLine.add(std::string_view(reinterpret_cast<const char*>(buffer), n));
            if (state == relay::FirstLine::State::Bad) {
                refuse(c, relay::badRequestLine());
            } else if (state == relay::FirstLine::State::Ready) {
                const auto request = c.firstLine.request();
                const std::string rest(c.firstLine.rest());
                c.firstLine = relay::FirstLine(options.secret);
                onFirstLine(c, request, rest);
            }
            return;
        }
        case Connection::Role::Logger:
        case Connection::Role::Pc: {
            if (!c.partner) {  // a logger waiting for its PC: nothing to relay
                receive(c, buffer, sizeof buffer, closed);
                if (closed)
                    drop(c);
                return;
            }
            Connection& to = *c.partner;
            const std::size_t room = options.bufferSize - std::min(options.bufferSize, queued(to));
            if (room == 0)
                return;
            const auto n = receive(c, buffer, std::min(room, sizeof buffer), closed);
            if (closed) {
                drop(c);
                return;
            }
            if (options.delay.count() > 0) {
                to.held.push_back({Clock::now() + options.delay, {buffer, buffer + n}});
                to.heldBytes += n;
                return;
            }
            to.out.insert(to.out.end(), buffer, buffer + n);
            if (!flush(to))
                drop(to);
            return;
        }
        case Connection::Role::Closing:
            receive(c, buffer, sizeof buffer, closed);
            if (closed)
                c.dead = true;
            return;
        }
    }

    void onWritable(Connection& c)
    {
        if (!flush(c)) {
            drop(c);
            return;
        }
    }

    void afterIo(Connection& c, Clock::time_point now)
    {
        if (c.dead)
            return;
        if (c.role == Connection::Role::Pending && now >= c.deadline)
            refuse(c, relay::badRequestLine());
        if (c.role != Connection::Role::Closing)
            return;
        if (c.out.empty() && c.held.empty() && !c.shutDown) {
            ::shutdown(c.fd.get(), SHUT_WR);
            c.shutDown = true;
        }
        if (now >= c.deadline)
            c.dead = true;
    }

    static std::size_t queued(const Connection& c) { return c.out.size() + c.heldBytes; }

    // Passes on the held bytes whose time has come.
    void releaseHeld(Connection& c, Clock::time_point now)
    {
        bool released = false;
        while (!c.held.empty() && c.held.front().due <= now) {
            auto& front = c.held.front();
            c.out.insert(c.out.end(), front.bytes.begin(), front.bytes.end());
            c.heldBytes -= front.bytes.size();
            c.held.pop_front();
            released = true;
        }
        if (released && !flush(c))
            drop(c);
    }

    short wantedEvents(const Connection& c) const
    {
        short events = 0;
        if (!c.out.empty())
            events |= POLLOUT;
        if (c.partner)
            events |= queued(*c.partner) < options.bufferSize ? POLLIN : 0;
        else
            events |= POLLIN;
        return events;
    }

    // How long the next poll may sleep; nullopt: until something happens.
    std::optional<std::chrono::nanoseconds> pollTimeout(Clock::time_point now) const
    {
        auto nearest = acceptPausedUntil > now ? acceptPausedUntil : Clock::time_point::max();
        for (const auto& [key, c] : connections) {
            if (c->role == Connection::Role::Pending || c->role == Connection::Role::Closing)
                nearest = std::min(nearest, c->deadline);
            if (!c->held.empty())
                nearest = std::min(nearest, c->held.front().due);
        }
        if (nearest == Clock::time_point::max())
            return std::nullopt;
        return std::clamp<std::chrono::nanoseconds>(nearest - now, std::chrono::nanoseconds(0),
                                                    std::chrono::minutes(1));
    }

    void run()
    {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> keys;
        while (!stopping) {
            const bool accepting = Clock::now() >= acceptPausedUntil;
            fds.assign({{wake.fd(), POLLIN, 0}, {accepting ? listener.get() : -1, POLLIN, 0}});
            keys.assign(2, 0);
            for (const auto& [key, c] : connections) {
                // A side held back for its partner must not report its hang-up
                // over and over; it is looked at again once there is room.
                const short wanted = wantedEvents(*c);
                fds.push_back({wanted ? c->fd.get() : -1, wanted, 0});
                keys.push_back(key);
            }
            // Held bytes are due to the microsecond, not at the next whole millisecond.
            const auto timeout = pollTimeout(Clock::now());
            timespec span{};
            if (timeout) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
                span = {static_cast<time_t>(seconds.count()), static_cast<long>((*timeout - seconds).count())};
            }
            const int ready = ::ppoll(fds.data(), fds.size(), timeout ? &span : nullptr, nullptr);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                wake.drain();
            if (stopping)
                break;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                const auto found = connections.find(keys[i]);
                if (found == connections.end() || found->second->dead || fds[i].revents == 0)
                    continue;
                Connection& c = *found->second;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    onReadable(c);
                if (!c.dead && (fds[i].revents & POLLOUT))
                    onWritable(c);
            }
            if (fds[1].revents)
                accept();
            const auto now = Clock::now();
            for (auto& [key, c] : connections)
                if (!c->dead)
                    releaseHeld(*c, now);
            for (auto& [key, c] : connections)
                afterIo(*c, now);
            std::erase_if(connections, [](const auto& entry) { return entry.second->dead; });
            connectionCount = connections.size();
        }
        connections.clear();
        connectionCount = 0;
    }
};

RelayServer::RelayServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

RelayServer::~RelayServer() { stop(); }

std::uint16_t RelayServer::port() const { return impl_->port; }

void RelayServer::stop()
{
    std::lock_guard lock(impl_->stopMutex);
    impl_->stopping = true;
    impl_->wake.notify();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::vector<std::string> RelayServer::events() const
{
    std::lock_guard lock(impl_->mutex);
    return {impl_->events.begin(), impl_->events.end()};
}

bool RelayServer::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->eventsRecorded >= count; });
}

std::size_t RelayServer::connectionCount() const { return impl_->connectionCount; }

bool RelayServer::waitForLogger(std::string_view name, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->listed.begin(), impl_->listed.end(),
                           [&](const Impl::Listed& l) { return l.name == name && !l.joined; });
    });
}

std::vector<std::string> RelayServer::loggers() const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> names;
    for (const auto& l : impl_->listed)
        names.push_back(l.name);
    return names;
}

}  // namespace corax::sim
