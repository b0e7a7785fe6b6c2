#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

namespace corax::gprs {

namespace {

// accept() failures that concern one connection only; the server goes on.
bool transientAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM: return true;
    default: return false;
    }
}

// Out of descriptors or memory: wait a little before the next accept instead
// of spinning; the pending connection stays queued.
bool resourceAcceptError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

Server::Server(Options options, Arrival arrival) : options_(std::move(options)), arrival_(std::move(arrival))
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return;
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!options_.bindAddress.empty() && ::inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1)
        return;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    // As long a queue as the system allows: the thread accepts at once, but
    // with a short queue a burst of peers would have the system turn the
    // SYNs of loggers away.
    constexpr int kBacklog = SOMAXCONN;
    if (::listen(fd.get(), kBacklog) != 0)
        return;
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        boundPort_ = ntohs(address.sin_port);
    listenFd_ = std::move(fd);
    thread_ = std::thread([this] { run(); });
}

Server::~Server()
{
    stop();
    if (thread_.joinable())
        thread_.detach();  // destroyed on its own thread: cannot happen through the library, which retires servers first
}

void Server::requestStop()
{
    if (!stopping_.exchange(true) && wakeWrite_) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
    }
    // The accepting thread, in a callback, is outside its wait: the socket
    // can go now, so the port is free when the callback returns.
    if (onAcceptingThread())
        listenFd_.reset();
}

void Server::stop()
{
    requestStop();
    if (thread_.joinable() && !onAcceptingThread())
        thread_.join();
    if (!thread_.joinable())
        listenFd_.reset();  // the thread has ended (or never ran)
}

bool Server::waitReadable(int fd, int timeoutMs)
{
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wakeRead_.get(), POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds.data(), fds.size(), timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || fds[1].revents != 0 || stopping_)
            return false;
        return fds[0].revents != 0;
    }
}

void Server::run()
{
    using Clock = std::chrono::steady_clock;
    // Peers accepted but not yet heard from, oldest first. Any peer may
    // connect, so each waits for its first message on its own deadline, all
    // at once: a silent one neither holds the server nor the loggers calling
    // in after it. The waiting room is bounded, per address and in all; a
    // newcomer takes the place of the oldest silent peer (of its own address
    // first), so silent peers can never keep a logger out.
    struct Pending {
        UniqueFd fd;
        Clock::time_point deadline;
        std::uint32_t address;
    };
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    const int listenFd = listenFd_.get();
    while (!stopping_) {
        fds.clear();
        fds.push_back(pollfd{wakeRead_.get(), POLLIN, 0});
        fds.push_back(pollfd{listenFd, POLLIN, 0});
        int timeoutMs = -1;
        const auto now = Clock::now();
        for (const auto& peer : pending) {
            fds.push_back(pollfd{peer.fd.get(), POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
            const int wait = static_cast<int>(std::max<long long>(0, left));
            timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
        }
        const int r = ::poll(fds.data(), fds.size(), timeoutMs);
        if (r < 0 && errno != EINTR)
            return;
        if (stopping_ || (r > 0 && fds[0].revents != 0))
            return;

        // First messages (or hang-ups and time-outs) of the waiting peers.
        const auto after = Clock::now();
        for (std::size_t i = pending.size(); i-- > 0;) {
            const short revents = r > 0 ? fds[2 + i].revents : 0;
            if (revents == 0) {
                if (after >= pending[i].deadline)
                    pending.erase(pending.begin() + static_cast<long>(i));  // closes the silent peer
                continue;
            }
            UniqueFd accepted = std::move(pending[i].fd);
            pending.erase(pending.begin() + static_cast<long>(i));
            std::array<std::uint8_t, kFirstMessageSize + 1> first{};
            ssize_t n;
            do
                n = ::recv(accepted.get(), first.data(), kFirstMessageSize, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                continue;  // failed or closed before saying anything: not a logger
            arrival_(std::move(accepted), std::span<const std::uint8_t>(first).first(static_cast<std::size_t>(n)));
            if (stopping_)
                return;  // the host stopped the server from its callback
        }

        if (r <= 0 || (fds[1].revents & POLLIN) == 0)
            continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        UniqueFd accepted(::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
        if (!accepted) {
            const int error = errno;
            if (transientAcceptError(error))
                continue;
            if (resourceAcceptError(error)) {
                constexpr int kBackOffMs = 100;
                waitReadable(wakeRead_.get(), kBackOffMs);
                continue;
            }
            return;  // the listening socket itself has failed
        }
        if (accepted.get() < kLowestSocket) {
            UniqueFd moved(::fcntl(accepted.get(), F_DUPFD_CLOEXEC, kLowestSocket));
            if (!moved)
                continue;
            accepted = std::move(moved);
        }
        const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
        if (options_.callers && !options_.callers->contains(address))
            continue;  // closes it: not one of ours
        const int on = 1;
        ::setsockopt(accepted.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        const auto sameAddress = [address](const Pending& p) { return p.address == address; };
        if (static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), sameAddress)) >=
            kMaxPendingPerAddress)
            pending.erase(std::find_if(pending.begin(), pending.end(), sameAddress));  // closes it
        else if (pending.size() >= kMaxPending)
            pending.erase(pending.begin());
        pending.push_back(Pending{std::move(accepted), Clock::now() + options_.firstMessageTimeout, address});
    }
}

}  // namespace corax::gprs
