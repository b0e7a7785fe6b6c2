// A plain blocking TCP client for tests that play the PC or a logger against
// the relay by hand, and a child process with its stdout on a pipe for the
// program tests. Every read has a generous limit only so that a fault shows
// as a failure instead of a hang; no test measures time with them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace corax::test {

inline constexpr std::chrono::milliseconds kPatience{10000};

class RawClient {
public:
    // `source`: the loopback address to connect from (127.0.0.2, ...), so
    // one test plays clients at several addresses; null: the system's choice.
    explicit RawClient(std::uint16_t port, const char* source = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd_);
                throw std::runtime_error(std::string("cannot bind to ") + source);
            }
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error("cannot connect to the relay");
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // "address:port" of our end, as the relay names a PC in its events.
    std::string localName() const
    {
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
        char address[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &sa.sin_addr, address, sizeof address);
        return std::string(address) + ":" + std::to_string(ntohs(sa.sin_port));
    }

    bool send(std::string_view text) { return send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
    bool send(std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One receive of what is there, waiting up to `limit`; empty on close or time-out.
    std::vector<std::uint8_t> receiveSome(std::chrono::milliseconds limit = kPatience)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return {};
        const auto n = ::recv(fd_, scratch_.data(), scratch_.size(), 0);
        if (n <= 0) {
            closed_ = true;
            return {};
        }
        return {scratch_.begin(), scratch_.begin() + n};
    }

    // Exactly `count` bytes, fewer when the peer closes or nothing comes in time.
    std::vector<std::uint8_t> receiveExactly(std::size_t count, std::chrono::milliseconds limit = kPatience)
    {
        while (pending_.size() < count) {
            const auto more = receiveSome(limit);
            if (more.empty())
                break;
            pending_.insert(pending_.end(), more.begin(), more.end());
        }
        const auto n = static_cast<std::ptrdiff_t>(std::min(count, pending_.size()));
        std::vector<std::uint8_t> bytes(pending_.begin(), pending_.begin() + n);
        pending_.erase(pending_.begin(), pending_.begin() + n);
        return bytes;
    }

    // One line without its CR LF; empty when the peer closed first.
    std::string readLine(std::chrono::milliseconds limit = kPatience)
    {
        std::string line;
        for (;;) {
            const auto byte = receiveExactly(1, limit);
            if (byte.empty())
                return line;
            if (byte[0] == '\n')
                break;
            line += static_cast<char>(byte[0]);
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    // Everything until the peer closes; true when it did close.
    bool readToEnd(std::string* text = nullptr, std::chrono::milliseconds limit = kPatience)
    {
        std::string all(pending_.begin(), pending_.end());
        pending_.clear();
        for (;;) {
            auto more = receiveSome(limit);
            if (more.empty())
                break;
            all.append(more.begin(), more.end());
        }
        if (text)
            *text = all;
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> scratch_ = std::vector<std::uint8_t>(65536);  // one receive
};

// Polls `condition` until it holds or the patience runs out.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A program started with its stdout on a pipe; terminated on destruction.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0]);
    }
    ~ChildProcess()
    {
        terminate();
        ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One stdout line; empty at the end of output or when nothing comes in time.
    std::string readLine(std::chrono::milliseconds limit = kPatience)
    {
        std::string line;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 || ::read(out_, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    // Sends SIGTERM and returns the exit status (-1 if it did not exit normally).
    int terminate()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        return wait();
    }

    // Waits for the program to end by itself; its exit status.
    int wait()
    {
        if (pid_ <= 0)
            return status_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

}  // namespace corax::test
