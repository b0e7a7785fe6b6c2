// How a link writes a Response: seen through a packet socket pair, where every
// send arrives as its own packet, so the segments of a split reply can be counted.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "frame_session.hpp"

using namespace corax::sim;
using namespace std::chrono_literals;

namespace {

class FrameSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        ours_.reset(fds[0]);
        theirs_.reset(fds[1]);
        net::setNonBlocking(ours_.get());
        // A missing packet fails the test instead of hanging it.
        const timeval patience{10, 0};
        ::setsockopt(theirs_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }

    std::vector<Bytes> packets(std::size_t count)
    {
        std::vector<Bytes> all;
        for (std::size_t i = 0; i < count; ++i) {
            Bytes packet(1024);
            const auto n = ::recv(theirs_.get(), packet.data(), packet.size(), 0);
            packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            all.push_back(packet);
        }
        return all;
    }

    LoggerCore core_;
    net::WakePipe wake_;
    std::atomic<bool> stopping_{false};
    FrameSession session_{core_, wake_, stopping_, 1ms};
    net::Fd ours_, theirs_;
};

}  // namespace

TEST_F(FrameSessionTest, SplitsEveryBlockIntoTheAskedSegments)
{
    Response response;
    response.blocks = {Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Bytes{0x04, 0x40, 0x40, 0x00}};
    response.splitInto = 3;
    EXPECT_TRUE(session_.answer(ours_.get(), response));
    EXPECT_EQ(packets(6), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7}, {8, 9, 10}, {0x04, 0x40}, {0x40}, {0x00}}));

    response.blocks = {Bytes{7, 8}};
    response.splitInto = 5;  // never an empty segment
    EXPECT_TRUE(session_.answer(ours_.get(), response));
    EXPECT_EQ(packets(2), (std::vector<Bytes>{{7}, {8}}));
}

TEST_F(FrameSessionTest, DropEndsTheConnectionAfterTheBlocks)
{
    Response response;
    response.blocks = {Bytes{0x04, 0x40, 0x40, 0x00}};
    response.dropConnection = true;
    EXPECT_FALSE(session_.answer(ours_.get(), response));
    EXPECT_EQ(packets(1), (std::vector<Bytes>{{0x04, 0x40, 0x40, 0x00}}));
    EXPECT_TRUE(session_.answer(ours_.get(), Response{}));  // nothing to say, stays open
}

TEST_F(FrameSessionTest, StopCutsADelayShort)
{
    Response response;
    response.blocks = {Bytes{0x04, 0x40, 0x40, 0x00}};
    response.delay = std::chrono::hours(1);
    std::thread stopper([this] {
        stopping_ = true;
        wake_.notify();
    });
    EXPECT_FALSE(session_.answer(ours_.get(), response));
    stopper.join();
}

TEST_F(FrameSessionTest, ServesFramesUntilThePeerCloses)
{
    // The PC's ping in a network frame, then a frame with a broken sum, then the end.
    const Bytes stream{0xA5, 0x03, 0xA8, 0x03, 0x40, 0x40, 0xD3, 0xA5, 0x03, 0xA8, 0x03, 0x40, 0x40, 0x00};
    ASSERT_EQ(::send(theirs_.get(), stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
    ::shutdown(theirs_.get(), SHUT_WR);
    std::vector<std::uint8_t> pending;
    session_.serve(ours_.get(), pending);
    EXPECT_EQ(packets(1), (std::vector<Bytes>{{0x04, 0x40, 0x40, 0x00}}));
    EXPECT_EQ(session_.badFrames(), 1u);
    EXPECT_EQ(core_.received().size(), 1u);
}
