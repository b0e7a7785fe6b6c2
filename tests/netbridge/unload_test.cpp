// Unloading libnetbridge.so while live data and the stream are running stops
// its timer thread and closes its connection; nothing runs afterwards.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <future>

#include "netbridge.h"
#include "test_peer.hpp"

using namespace corax::net::testing;

namespace {

std::atomic<int> liveCalls{0};
void onLive(std::int32_t, const std::uint8_t*) { ++liveCalls; }
std::uint8_t onStream(std::int32_t, const std::uint8_t*)
{
    return 1;  // never asks to stop
}

template <typename Function>
Function symbol(void* library, const char* name)
{
    return reinterpret_cast<Function>(::dlsym(library, name));
}

TEST(NetbridgeUnload, StopsTheTimerThreadAndClosesTheConnection)
{
    void* library = ::dlopen(NETBRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto connect = symbol<decltype(&TCPConnect)>(library, "TCPConnect");
    const auto startLive = symbol<decltype(&TCP_Start_Live_Data)>(library, "TCP_Start_Live_Data");
    const auto startStream = symbol<decltype(&TCPGetCallBack)>(library, "TCPGetCallBack");
    ASSERT_TRUE(connect && startLive && startStream);

    PeerListener listener;
    auto server = std::async(std::launch::async, [&] {
        auto connection = listener.accept();
        EXPECT_EQ(connection.readLine(), "CONNECT CORAX-1");
        connection.send("200 CONNECTED CORAX-1\r\n");
        return connection;
    });
    ASSERT_EQ(connect("CORAX-1", listener.port(), "127.0.0.1", "", 0), 1);
    auto peer = server.get();

    ASSERT_EQ(startStream(1, 2, 3, onStream), 1);
    startLive(onLive);
    EXPECT_EQ(peer.read(20).size(), 20u);  // the stream request
    EXPECT_EQ(peer.read(8), (Bytes{0xA5, 0x03, 0xA8, 0x04, 0xB0, 0x97, 0x47, 0xE2}));
    peer.send(Bytes{0x05, 0xB0, 0x97, 0x00, 0x47});  // keeps a live tick busy

    ASSERT_EQ(::dlclose(library), 0);
    EXPECT_EQ(::dlopen(NETBRIDGE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    EXPECT_TRUE(peer.closedByClient());
    const int callsAtUnload = liveCalls.load();
    // Were a tick still running, its code would be gone: the next request
    // or callback would crash this process.
    EXPECT_TRUE(peer.read(1, std::chrono::milliseconds(300)).empty());
    EXPECT_EQ(liveCalls.load(), callsAtUnload);
}

}  // namespace
