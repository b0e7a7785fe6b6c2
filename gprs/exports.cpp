// The exported C functions: argument conversion only. No exception leaves
// the library; an unexpected one becomes the function's failure value.
#include "gprs.h"

#include "cabi/guarded.hpp"
#include "library.hpp"

using corax::guarded;
using corax::guardedVoid;

namespace {

// Every export goes through the one Library object, created on first use.
corax::gprs::Library& lib() { return corax::gprs::Library::instance(); }

}  // namespace

extern "C" {

CORAX_API int32_t GPRSConnect(int32_t port)
{
    // Returns 1 for a port above 0xFFFF or a failed bind too; a failure shows only as the server
    // staying silent.
    return guarded<int32_t>(1, [&] { return lib().connect(port); });
}

CORAX_API int32_t GPRSDisconnect(int32_t)
{
    // The socket argument is ignored: every running server is stopped.
    return guarded<int32_t>(0, [&] { return lib().disconnect(); });
}

CORAX_API void ShowConnectedCoraxes(ConnectionStatusCallback callback)
{
    guardedVoid([&] { lib().setStatusCallback(callback); });
}

CORAX_API uint8_t SendCallBackPointer_1(void* pointer)
{
    // The pointer is only stored; the result is 1 when it is non-null.
    return guarded<uint8_t>(0, [&] { return lib().storeUnusedPointer(pointer); });
}

CORAX_API int32_t GPRSRead(int32_t socket, uint8_t bulk, int32_t waitMs, int32_t, uint8_t* out, int32_t)
{
    // The out-size argument is not used. Up to kReadBufferSize bytes are copied, so out must hold
    // that many.
    return guarded<int32_t>(-1, [&] { return lib().read(socket, bulk != 0, waitMs, out); });
}

CORAX_API int32_t GPRSWrite(int32_t socket, int32_t, int32_t, const uint8_t* message, int32_t)
{
    // The length argument is not used; the message's first byte gives its length.
    return guarded<int32_t>(-1, [&] { return lib().write(socket, message); });
}

CORAX_API int32_t GPRSSetInterface(int32_t socket)
{
    // 1 when the socket is alive with nothing pending. Otherwise 0, and the connection is dropped
    // from the table.
    return guarded<int32_t>(0, [&] { return lib().probeSocket(socket); });
}

CORAX_API uint8_t GPRSLookForInstalledModem(char* out, uint8_t comPort)
{
    return guarded<uint8_t>(0, [&] { return lib().lookForModem(out, comPort); });
}

CORAX_API uint8_t GPRSDialUP(const char* phoneNumber, uint8_t comPort)
{
    return guarded<uint8_t>(0, [&] { return lib().dialUp(phoneNumber, comPort); });
}

CORAX_API void GPRSBreakDial(void)
{
    guardedVoid([&] { lib().breakDial(); });
}

CORAX_API void GPRS_Start_Live_Data(LiveDataCallback callback)
{
    guardedVoid([&] { lib().startLiveData(callback); });
}

CORAX_API int32_t GPRS_Stop_Live_Data(void)
{
    return guarded<int32_t>(0, [&] { return lib().stopLiveData(); });
}

}  // extern "C"
