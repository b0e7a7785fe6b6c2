/*
 * Serves one connection. serve() scans the buffered stream for network frames, passes each message
 * with a good sum to the core, sends the Response through answer(), and then reads more with
 * receive(). Every blocking wait polls the wake pipe together with the socket, so the owning link
 * can end a wait by setting the stop flag and waking the pipe. taken_ and sent_ count the request
 * bytes dealt with and the reply bytes sent, for traffic().
 */
#include "frame_session.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "protocol/netframe.hpp"

namespace corax::sim {

namespace {
constexpr std::size_t kReadChunk = 4096;
// More than this many unframed bytes can only be noise: start over.
constexpr std::size_t kMaxPending = 64 * 1024;
}  // namespace

FrameSession::FrameSession(LoggerCore& core, const net::WakePipe& wake, const std::atomic<bool>& stopping,
                           std::chrono::milliseconds splitPause)
    : core_(core), wake_(wake), stopping_(stopping), splitPause_(splitPause)
{
}

bool FrameSession::pause(std::chrono::milliseconds duration) const
{
    // Sleeps by polling only the wake pipe, for at most 600 seconds. A wake ends the poll early,
    // and the stop flag is read again afterwards for the result.
    if (duration.count() > 0 && !stopping_) {
        pollfd fd{wake_.fd(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(duration.count(), 600'000)));
    }
    return !stopping_;
}

bool FrameSession::waitFor(int fd, short events) const
{
    pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        // There is no timeout. Any event on the socket, an error or hang-up included, returns
        // true, so the send or recv that follows reports the failure.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || stopping_)
            return false;
        if (fds[1].revents)
            return true;
    }
}

bool FrameSession::sendAll(int fd, std::span<const std::uint8_t> bytes) const
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT together with
        // waitFor lets a stop end a send blocked on a full buffer.
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool FrameSession::receive(int fd, std::vector<std::uint8_t>& into) const
{
    if (!waitFor(fd, POLLIN))
        return false;
    std::uint8_t buffer[kReadChunk];
    for (;;) {
        // Reads once, up to 4096 bytes. Zero means the peer closed. EAGAIN after readiness counts
        // as success with nothing added, and the caller simply waits again.
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            into.insert(into.end(), buffer, buffer + n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool FrameSession::answer(int fd, const Response& response) const
{
    // The delay applies only when there are blocks to send, so an empty Response that drops the
    // connection ends it at once.
    if (!response.blocks.empty() && !pause(response.delay))
        return false;
    for (const auto& block : response.blocks) {
        // As many segments as asked (at most one per byte), the first ones one byte longer.
        const std::size_t parts =
            std::clamp<std::size_t>(response.splitInto, 1, std::max<std::size_t>(1, block.size()));
        std::size_t at = 0;
        for (std::size_t part = 0; part < parts; ++part) {
            if (part > 0 && !pause(splitPause_))
                return false;
            // Each part gets size/parts bytes and the first size%parts parts get one more, so 10
            // bytes in 3 parts go out as 4, 3, 3.
            const std::size_t size = block.size() / parts + (part < block.size() % parts ? 1 : 0);
            // Bytes are counted before sending, so sent never lags behind what the peer may
            // already hold.
            sent_ += size;
            if (!sendAll(fd, std::span<const std::uint8_t>(block).subspan(at, size)))
                return false;
            at += size;
        }
    }
    return !response.dropConnection;
}

void FrameSession::serve(int fd, std::vector<std::uint8_t>& stream)
{
    for (;;) {
        std::size_t used = 0;
        for (;;) {
            const auto scan = protocol::scanNetworkFrame(std::span<const std::uint8_t>(stream).subspan(used));
            if (scan.kind == protocol::NetFrameScan::Kind::NeedMore)
                break;
            used += scan.consumed;
            // Bytes between frames are used up and counted as taken, with no answer.
            if (scan.kind != protocol::NetFrameScan::Kind::Frame) {
                taken_ += scan.consumed;
                continue;
            }
            if (!scan.sumOk) {
                ++badFrames_;
                taken_ += scan.consumed;
                continue;
            }
            const Bytes message(scan.message.begin(), scan.message.end());
            const bool goOn = answer(fd, core_.handle(message));
            taken_ += scan.consumed;
            if (!goOn)
                return;
        }
        // Used bytes are erased only after the scan loop, so the offsets stay valid while frames
        // are answered. A partial frame stays at the front until more arrives.
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(used));
        // Dropped bytes still count as taken, so a PC that never completes a frame sees its bytes
        // dealt with and memory stays bounded.
        if (stream.size() > kMaxPending) {
            taken_ += stream.size();
            stream.clear();
        }
        // Blocks here until bytes arrive, the peer closes, an error happens or the link stops.
        if (!receive(fd, stream))
            return;
    }
}

}  // namespace corax::sim
