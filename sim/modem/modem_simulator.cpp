/*
 * Simulates an AT modem on a pseudo-terminal: the constructor opens the master and slave ends,
 * puts the slave in raw mode and starts a reader thread on the master. run() passes each byte read
 * to take(), which collects a line up to CR and hands it to command(). command() records the line,
 * lets answer() pick the reply and update the call, and writes the echo and reply back through
 * send(). The recorded commands and the call fields are shared with the public methods under one
 * mutex, with a condition variable that wakes waitForCommand. stop() signals the wake pipe and
 * joins the thread, once only.
 */
#include "modem_simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "socket_util.hpp"

namespace corax::sim {

namespace {

// Longest command line we keep; a real modem's buffer is smaller still.
constexpr std::size_t kMaxLine = 256;
constexpr std::chrono::milliseconds kStaleLineLead{50};  // between a stale line and the answer behind it

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Throws with the errno of the failed call, so the message names both the step and the system
// error.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

struct ModemSimulator::Impl {
    Options options;
    net::Fd master;
    net::Fd slave;  // held open so the master never sees a hang-up between the PC's opens
    std::string path;
    net::WakePipe wake;
    std::thread thread;
    std::once_flag stopped;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> commands;
    std::string number;
    bool inCall = false;
    int pollsLeft = 0;
    std::size_t endedCalls = 0;

    // Thread only.
    bool echo = true;
    // The command being typed, held to at most kMaxLine characters by take().
    std::string line;

    explicit Impl(Options o) : options(std::move(o))
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal;
        // grantpt and unlockpt must succeed before the slave end can be opened.
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
            fail("posix_openpt");
        std::array<char, 128> name{};
        if (::ptsname_r(master.get(), name.data(), name.size()) != 0)
            fail("ptsname_r");
        path = name.data();
        slave.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave)
            fail("open pty slave");
        // Raw mode switches off the terminal's own echo and line processing, so the PC's bytes
        // reach the master unchanged and any echo comes only from command(); if the settings
        // cannot be read, they are left as they are.
        termios tio{};
        if (::tcgetattr(slave.get(), &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave.get(), TCSANOW, &tio);
        }
        // Non-blocking, so write() gets EAGAIN instead of hanging when the PC stops reading.
        net::setNonBlocking(master.get());
        // The thread starts last, once every member it uses is set.
        thread = std::thread([this] { run(); });
    }

    void send(const std::string& text)
    {
        // With no gap the whole answer goes in one write. Otherwise each byte is followed by the
        // gap, so "\r\nOK\r\n" with a 10 ms gap takes about 60 ms, and a stop cuts off the rest.
        if (options.byteGap.count() <= 0) {
            write(text);
            return;
        }
        for (const char c : text) {
            write(std::string_view(&c, 1));
            if (!pause(options.byteGap))
                return;
        }
    }

    // False when the simulator stops meanwhile (the pause then ends early).
    bool pause(std::chrono::milliseconds length)
    {
        // Waits on the wake pipe only: a timeout makes poll return 0 and the result true, while a
        // readable wake pipe makes it false.
        pollfd p{wake.fd(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(length.count())) <= 0;
    }

    void write(std::string_view text)
    {
        std::string_view rest = text;
        while (!rest.empty()) {
            // Partial writes advance through the text, and EINTR retries at once.
            const ssize_t n = ::write(master.get(), rest.data(), rest.size());
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // When the pty buffer is full, waits up to one second for room before trying again.
            if (n < 0 && errno == EAGAIN) {
                pollfd p{master.get(), POLLOUT, 0};
                if (::poll(&p, 1, 1000) > 0)
                    continue;
            }
            return;  // the PC's side is gone or stuck: drop the answer like a real line would
        }
    }

    // Frames an answer with CRLF on both sides: result("OK") is "\r\nOK\r\n".
    static std::string result(const std::string& text) { return "\r\n" + text + "\r\n"; }

    // Decides the answer to one command line and updates the call.
    std::string answer(const std::string& command, std::string& endedNumber)
    {
        // Commands are compared upper-cased, so "at+cpas" matches; the dialled number is taken
        // from the text as typed.
        const std::string cmd = upper(command);
        std::lock_guard lock(mutex);
        if (cmd == "AT")
            return result("OK");
        if (cmd == "ATE0" || cmd == "ATE1") {
            echo = cmd == "ATE1";
            return result("OK");
        }
        if (cmd == "ATI4")
            return options.noIdentification ? std::string() : result(options.identification) + result("OK");
        // "ATD123;" has size 7, so substr(3, 3) gives "123"; a dial without the trailing ';' or
        // without a number falls through to ERROR.
        if (cmd.starts_with("ATD") && cmd.ends_with(";") && cmd.size() > 4) {
            number = command.substr(3, command.size() - 4);
            inCall = true;
            pollsLeft = options.activePolls;
            return result("OK");
        }
        if (cmd == "AT+CPAS") {
            int status = 0;
            // The decrement happens only while callNeverEnds is false. With activePolls 2, polls
            // one and two report status 4, and the third reports 0 and ends the call.
            if (inCall && (options.callNeverEnds || pollsLeft-- > 0)) {
                status = 4;  // call in progress
            } else if (inCall) {
                inCall = false;  // the logger has seen the ring and rejected the call
                ++endedCalls;
                endedNumber = number;
            }
            return result("+CPAS: " + std::to_string(status)) + result("OK");
        }
        // Hanging up ends the call without counting it in endedCalls or reporting a number, so no
        // call-in follows.
        if (cmd == "AT+CHUP") {
            inCall = false;
            return result("OK");
        }
        return result("ERROR");
    }

    void command(const std::string& text)
    {
        {
            // The line is recorded and waiters are woken before silent mode is checked, so
            // waitForCommand sees commands even when nothing is answered.
            std::lock_guard lock(mutex);
            commands.push_back(text);
        }
        changed.notify_all();
        if (options.silent)
            return;
        std::string ended;
        // answer runs before the echo, so ATE0 itself is not echoed while ATE1 is.
        const std::string reply = answer(text, ended);
        if (echo)
            send(text + "\r");
        // With staleLineBeforeStatus, an extra OK goes out ahead of the status answer, followed by
        // a short pause.
        if (options.staleLineBeforeStatus && upper(text) == "AT+CPAS") {
            send(result("OK"));
            if (!pause(kStaleLineLead))  // so that the PC reads it on its own
                return;
        }
        send(reply);
        // The callback runs on the reader thread, after the reply has been written.
        if (!ended.empty() && options.onCallEnded)
            options.onCallEnded(ended);
        changed.notify_all();
    }

    void take(char c)
    {
        // Only CR ends a command, and an empty line produces nothing; characters beyond kMaxLine
        // are dropped, so a long line is handled as its first 256 characters.
        if (c == '\r') {
            if (!line.empty())
                command(line);
            line.clear();
        } else if (c != '\n' && c != '\0' && line.size() < kMaxLine) {
            line.push_back(c);  // LF and the NUL after a dial command are not part of a command
        }
    }

    void run()
    {
        std::array<char, 512> buffer{};
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{wake.fd(), POLLIN, 0}, pollfd{master.get(), POLLIN, 0}};
            // Waits with no time limit on both the wake pipe and the master; a poll error other
            // than EINTR ends the thread.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            // The wake pipe is checked first, so a stop ends the thread even while input is
            // waiting.
            if (fds[0].revents)
                return;
            if (!fds[1].revents)
                continue;
            const ssize_t n = ::read(master.get(), buffer.data(), buffer.size());
            if (n <= 0) {
                // EAGAIN and EINTR simply retry, EIO goes to the short wait below, and any other
                // error ends the thread.
                if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                    return;
                if (n < 0 && errno == EIO) {
                    pollfd p{wake.fd(), POLLIN, 0};  // no slave open: wait a little, do not spin
                    if (::poll(&p, 1, 20) > 0)
                        return;
                }
                continue;
            }
            for (ssize_t i = 0; i < n; ++i)
                take(buffer[static_cast<std::size_t>(i)]);
        }
    }

    void stop()
    {
        // call_once makes later stops do nothing, including the destructor's after an explicit
        // stop(); the join makes sure the thread has finished before Impl is destroyed.
        std::call_once(stopped, [this] {
            wake.notify();
            if (thread.joinable())
                thread.join();
        });
    }
};

ModemSimulator::ModemSimulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ModemSimulator::~ModemSimulator() { stop(); }

const std::string& ModemSimulator::devicePath() const { return impl_->path; }

std::vector<std::string> ModemSimulator::commands() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->commands;
}

bool ModemSimulator::waitForCommand(const std::string& command, std::chrono::milliseconds timeout,
                                    std::size_t count) const
{
    const std::string wanted = upper(command);
    std::unique_lock lock(impl_->mutex);
    // Counts matching commands case-insensitively and waits until at least count of them have
    // arrived, for example count 2 for a second AT+CPAS; returns false on timeout.
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->commands.begin(), impl_->commands.end(),
                                                      [&](const std::string& c) { return upper(c) == wanted; })) >=
               count;
    });
}

std::string ModemSimulator::dialledNumber() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->number;
}

bool ModemSimulator::inCall() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->inCall;
}

std::size_t ModemSimulator::endedCalls() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->endedCalls;
}

void ModemSimulator::stop() { impl_->stop(); }

}  // namespace corax::sim
