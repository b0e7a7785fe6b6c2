#include "serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "modem_text.hpp"

namespace corax::gprs {

namespace {

using Clock = std::chrono::steady_clock;

// How long a final result line waits for the LF behind its CR; a modem that
// ends its lines with CR alone costs only this much.
constexpr std::chrono::milliseconds kLineFeedGrace{100};

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r > 0)
            return (p.revents & events) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

SerialPort::SerialPort(const std::string& path) : path_(path)
{
    // Non-blocking: every wait below is a poll with a time-out.
    fd_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_)
        throwErrno("open " + path);
    if (!::isatty(fd_.get()))
        throw std::runtime_error(path + " is not a terminal");
    // Not shared: a second user of the modem (another dial, a modem search)
    // must not talk into the middle of our commands.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0)
        throwErrno("lock " + path);

    termios tio{};
    if (::tcgetattr(fd_.get(), &tio) != 0)
        throwErrno("tcgetattr " + path);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
        ::tcsetattr(fd_.get(), TCSANOW, &tio) != 0)
        throwErrno("configure " + path);
    cancelPending();
}

void SerialPort::cancelPending() { ::tcflush(fd_.get(), TCIOFLUSH); }

bool SerialPort::write(std::span<const char> bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (!waitFor(fd_.get(), POLLOUT, deadline))
            return false;
    }
    return true;
}

std::size_t SerialPort::readAnswer(std::span<std::uint8_t> into, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    std::size_t held = 0;
    while (held < into.size()) {
        const ssize_t n = ::read(fd_.get(), into.data() + held, into.size() - held);
        if (n > 0) {
            held += static_cast<std::size_t>(n);
            const AnswerEnd end = answerEnd(into.first(held));
            if (end == AnswerEnd::Complete)
                break;
            if (end == AnswerEnd::AwaitsLineFeed)
                deadline = std::min(deadline, Clock::now() + kLineFeedGrace);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (!waitFor(fd_.get(), POLLIN, deadline))
            break;
    }
    return held;
}

}  // namespace corax::gprs
