// A logger on the LiveSpool relay whose every answer is scripted byte by
// byte: it registers over a raw socket, takes the PC's network frames and
// answers each with what the test says, including nothing, a part and then a
// hang-up, garbage or far too much. After a hang-up it registers again, as a
// real logger does, so the next exchange can work.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/netframe.hpp"

namespace faults {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
    Bytes bytes;          // sent as they are (nothing: no answer)
    bool hangUp = false;  // close the connection after them
};

class ScriptedLogger {
public:
    using Script = std::function<Answer(const Bytes& message)>;

    ScriptedLogger(std::uint16_t relayPort, std::string name) : port_(relayPort), name_(std::move(name))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedLogger()
    {
        stop_ = true;
        thread_.join();
    }
    ScriptedLogger(const ScriptedLogger&) = delete;
    ScriptedLogger& operator=(const ScriptedLogger&) = delete;

    void setScript(Script script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // Waits (bounded) until the logger is registered `count` times in all.
    bool waitRegistered(int count = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return registrations_ >= count; });
    }
    int registrations() const
    {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    // The PC's bytes the current connection has dealt with (a frame once
    // answered) and the bytes it has sent or is sending.
    std::uint64_t taken() const { return taken_.load(); }
    std::uint64_t sent() const { return sent_.load(); }

private:
    void run()
    {
        while (!stop_) {
            const int fd = connectAndRegister();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            serve(fd);
            ::close(fd);
        }
    }

    int connectAndRegister()
    {
        taken_ = 0;
        sent_ = 0;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string line = "REGISTER " + name_ + "\r\n";
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            ::close(fd);
            return -1;
        }
        std::string reply;
        char c = 0;
        while (reply.find("\r\n") == std::string::npos && waitReadable(fd) && ::recv(fd, &c, 1, 0) == 1)
            reply += c;
        if (reply.rfind("200 ", 0) != 0) {
            ::close(fd);
            return -1;
        }
        std::lock_guard lock(mutex_);
        ++registrations_;
        changed_.notify_all();
        return fd;
    }

    bool waitReadable(int fd)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (ready != 0)
                return ready > 0;
        }
        return false;
    }

    // Answers frames until the PC side goes, the script hangs up or the test ends.
    void serve(int fd)
    {
        Bytes pending;
        std::uint8_t chunk[4096];
        while (waitReadable(fd)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            pending.insert(pending.end(), chunk, chunk + n);
            for (;;) {
                const auto scan = corax::protocol::scanNetworkFrame(pending);
                if (scan.kind == corax::protocol::NetFrameScan::Kind::NeedMore)
                    break;
                const Bytes message(scan.message.begin(), scan.message.end());
                const bool frame = scan.kind == corax::protocol::NetFrameScan::Kind::Frame;
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
                if (!frame) {
                    taken_ += scan.consumed;
                    continue;
                }
                Script script;
                {
                    std::lock_guard lock(mutex_);
                    script = script_;
                }
                const Answer answer = script ? script(message) : Answer{};
                sent_ += answer.bytes.size();
                if (!answer.bytes.empty())
                    ::send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
                taken_ += scan.consumed;
                if (answer.hangUp)
                    return;
            }
        }
    }

    std::uint16_t port_;
    std::string name_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Script script_;
    int registrations_ = 0;
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// Threads of this process right now.
inline int threadCount()
{
    // ThreadSanitizer starts a helper thread of its own at the first thread
    // creation; make that happen before anything is counted.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace faults
