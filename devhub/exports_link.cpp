// C exports of device open and close, interface binding, host registrations,
// live data, debug trace and settings. Argument conversion and exception
// catching only; the engine does the work.
#include <span>

#include "devhub.h"
#include "engine/device.hpp"
#include "engine/host_procs.hpp"
#include "protocol/reply_download.hpp"
#include "services/export_frame.hpp"
#include "ui/window_loader.hpp"

namespace {

using corax::devhub::currentEngine;
using corax::devhub::TFormSerialCommunication;
using corax::devhub::services::flag;
using corax::devhub::services::onEngine;

}  // namespace

extern "C" {

CORAX_API uint8_t OpenDevice(void)
{
    try {
        // Any exception from openDevice becomes 0.
        return flag(corax::devhub::openDevice());
    } catch (...) {
        return 0;
    }
}

CORAX_API uint8_t HXUCloseDevice(void)
{
    try {
        corax::devhub::closeDevice();
    } catch (...) {
        // Closing always reports success.
    }
    // 1 is returned even when closeDevice throws.
    return 1;
}

CORAX_API uint8_t ChangeInterface(void)
{
    try {
        // Exceptions from changeInterface become 0, the same as a false result.
        return flag(corax::devhub::changeInterface());
    } catch (...) {
        return 0;
    }
}

CORAX_API uint8_t SendCheckInterface(uint8_t* interfaceCode)
{
    if (interfaceCode == nullptr) {
        return 0;
    }
    // The low byte of InterfaceCode is written before linkCheck runs, so the host gets it even
    // when the check fails; for example, 0x109 is reported as 0x09.
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        *interfaceCode = static_cast<uint8_t>(engine.InterfaceCode & 0xFF);
        return flag(engine.linkCheck());
    });
}

// It does the same as SendCheckInterface, with the same pointer rule and result.
CORAX_API uint8_t SendCheckConnections(uint8_t* interfaceCode) { return SendCheckInterface(interfaceCode); }

CORAX_API uint8_t SendCheckUSBSpeed(int32_t* speed)
{
    if (speed == nullptr) {
        return 0;
    }
    // speed is written and 1 returned whenever the action runs; usbSpeed has no failure path here.
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        *speed = engine.usbSpeed();
        return 1;
    });
}

CORAX_API uint8_t OpenComms(void)
{
    // The action does no work, so the result only shows whether onEngine ran it.
    return onEngine<uint8_t>(0, [](TFormSerialCommunication&) { return 1; });
}

CORAX_API uint8_t CloseComms(void)
{
    return onEngine<uint8_t>(0, [](TFormSerialCommunication&) { return 1; });
}

// This is the raw engine pointer from currentEngine, passed through without a null check.
CORAX_API void* GetFormPointer(void) { return currentEngine(); }

// The host object is ignored, and 1 is always returned.
CORAX_API uint8_t SetVantorMessageBox(void* /*hostObject*/)
{
    // Host window objects cannot cross this library's boundary.
    return 1;
}

CORAX_API uint8_t SetVantorMessageBoxProcedure(VantorMessageBoxProc procedure)
{
    return onEngine<uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return flag(engine.registerMessageBox(procedure)); });
}

CORAX_API uint8_t SetVantorEditMessageBoxProcedure(VantorEditMessageBoxProc procedure)
{
    // The edit-box procedure goes through hostProcs() instead of onEngine, so no engine is needed
    // and the result is always 1.
    corax::devhub::hostProcs().setEditBox(procedure);
    return 1;
}

CORAX_API void SetVantorKeepAlive(VantorKeepAliveProc procedure)
{
    // The export returns void, so the action's 1 and onEngine's fallback are both discarded.
    onEngine<int>(0, [&](TFormSerialCommunication& engine) {
        engine.setKeepAlive(procedure);
        return 1;
    });
}

CORAX_API uint8_t HxuReceivesCallBackToVantor(LiveDataCallback callback)
{
    // The callback is handed to startLiveData, and its bool result becomes 0 or 1.
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) { return flag(engine.startLiveData(callback)); });
}

CORAX_API uint8_t StopLiveData(void)
{
    return onEngine<uint8_t>(0, [](TFormSerialCommunication& engine) { return flag(engine.stopLiveData()); });
}

CORAX_API uint8_t VantorCloseRequest(void)
{
    return onEngine<uint8_t>(0, [](TFormSerialCommunication& engine) {
        // closeRequest returns nothing, so the host gets 1 whenever the action runs.
        engine.closeRequest();
        return 1;
    });
}

CORAX_API uint8_t StopWaitPings(void)
{
    // It does the same as OpenComms: 1 only when onEngine runs the empty action.
    return onEngine<uint8_t>(0, [](TFormSerialCommunication&) { return 1; });
}

CORAX_API int32_t GetMessageSize(void)
{
    // The count comes from downloadState(), not from the engine, but onEngine still requires an
    // engine and gives 0 otherwise.
    return onEngine<int32_t>(0, [](TFormSerialCommunication&) { return corax::devhub::downloadState().rawCount; });
}

CORAX_API void SendNewInterfaceMessage(int32_t value)
{
    onEngine<int>(0, [&](TFormSerialCommunication& engine) {
        engine.setNewInterfaceMessage(value);
        return 1;
    });
}

// The export does nothing and returns nothing.
CORAX_API void ClearRxBuffer(void) {}

CORAX_API uint8_t CoraxDebug_USBStop(void)
{
    return onEngine<uint8_t>(0, [](TFormSerialCommunication& engine) { return flag(engine.debugUsbStop()); });
}

CORAX_API uint8_t CoraxDebug_USBStart(void)
{
    return onEngine<uint8_t>(0, [](TFormSerialCommunication& engine) { return flag(engine.debugUsbStart()); });
}

namespace {

uint8_t debugQuery(uint8_t sub, uint8_t value, int32_t* count, uint8_t* buffer, int32_t bufferSize)
{
    // Unlike the Wi-Fi and firmware exports, a size of 0 or less is rejected here instead of
    // falling back to a default length.
    if (count == nullptr || buffer == nullptr || bufferSize <= 0) {
        return 0;
    }
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        // count is written through a reference, and the span covers exactly bufferSize bytes.
        return flag(engine.debugQuery(sub, value, *count, std::span(buffer, static_cast<std::size_t>(bufferSize))));
    });
}

}  // namespace

CORAX_API uint8_t CoraxDebug_Hint(uint8_t value, int32_t* count, uint8_t* buffer, int32_t bufferSize)
{
    // Hint and Status differ only in the sub code they pass to debugQuery.
    return debugQuery(0x04, value, count, buffer, bufferSize);
}

CORAX_API uint8_t CoraxDebug_Status(uint8_t value, int32_t* count, uint8_t* buffer, int32_t bufferSize)
{
    return debugQuery(0x02, value, count, buffer, bufferSize);
}

CORAX_API uint8_t OpenSettings(uint8_t page)
{
    return onEngine<uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return flag(corax::devhub::ui::openSettings(engine, page)); });
}

}  // extern "C"
