// netbridge's C exports: argument conversion only; no exception leaves.
#include "netbridge.h"

#include "bridge.hpp"
#include "cabi/guarded.hpp"
#include "read_clock_seam.hpp"

using corax::guarded;
using corax::net::bridge;

// Hands the clock to bridge(), the same accessor every export below calls; the shared pointer is
// moved in.
void corax::net::setReadClockForTesting(std::shared_ptr<corax::timing::ReadClock> clock)
{
    bridge().setReadClock(std::move(clock));
}

namespace {
// Maps a null C string to an empty view, so the bridge gets text rather than a null pointer;
// otherwise the view runs to the first NUL.
std::string_view text(const char* value) { return value ? std::string_view(value) : std::string_view{}; }
}  // namespace

extern "C" {

uint8_t TCPConnect(const char* loggerName, int32_t serverPort, const char* serverAddress, const char* proxyAddress,
                   int32_t proxyPort)
{
    return guarded<uint8_t>(0, [&] {
        // The bool from connect reaches C as 1 or 0.
        return bridge().connect(text(loggerName), serverPort, text(serverAddress), text(proxyAddress), proxyPort) ? 1
                                                                                                                  : 0;
    });
}

void TCPDisconnect(void)
{
    guarded<int>(0, [] {
        // The lambda returns 0 only so that guarded has a result type; a void export discards it.
        bridge().disconnect();
        return 0;
    });
}

uint8_t TCPDiscovery(int32_t serverPort, const char* serverAddress, const char* proxyAddress, const char* proxyPort)
{
    return guarded<uint8_t>(
        0, [&] { return bridge().discover(serverPort, text(serverAddress), proxyAddress, proxyPort); });
}

void TCPSendCallBackInfo(DiscoveryCallback callback)
{
    guarded<int>(0, [&] {
        bridge().setDiscoveryCallback(callback);
        return 0;
    });
}

int32_t TCPWrite(int32_t, int32_t, const uint8_t* message, int32_t)
{
    // The unnamed parameters, the message length among them, are not used: write receives only the
    // message pointer.
    return guarded<int32_t>(-1, [&] { return bridge().write(message); });
}

int32_t TCPRead(uint8_t bulk, int32_t, uint16_t expectedLength, uint8_t* out, int32_t)
{
    // A nonzero bulk selects bulk mode. expectedLength sets how much out must hold: above 512 that
    // is 4096 bytes (600 gives 4096), otherwise 512.
    return guarded<int32_t>(-1, [&] { return bridge().read(bulk != 0, expectedLength, out); });
}

uint8_t TCPGetCallBack(uint32_t p1, uint32_t p2, uint32_t byteCount, StreamCallback callback)
{
    // p1 and p2 pass through unchanged; the bool from startStream becomes 1 or 0.
    return guarded<uint8_t>(0, [&] { return bridge().startStream(p1, p2, byteCount, callback) ? 1 : 0; });
}

void TCP_Start_Live_Data(LiveDataCallback callback)
{
    guarded<int>(0, [&] {
        bridge().startLive(callback);
        return 0;
    });
}

int32_t TCP_Stop_Live_Data(void)
{
    return guarded<int32_t>(0, [] { return bridge().stopLive() ? 1 : 0; });
}

int32_t TCPSetInterface(void)
{
    return guarded<int32_t>(0, [] { return bridge().probe() ? 1 : 0; });
}

}  // extern "C"
