// devhub's exchange loop over a logger whose replies the fuzzer chooses:
// data replies, status replies with any state and acknowledge, silence,
// failed writes and host aborts, on USB, LiveSpool and GPRS. Each exchange
// must end once the logger says nothing more (see KeepAlive), leave the
// engine idle and keep its reply length within the reply buffer.
//
// Input: one header byte (bits 0-1 interface, 2 raw replies, 3 large reads,
// 4 link-check mode, 5 a USB controller still loading its firmware, 6-7
// exchanges to run less one), then the link's script (scripted_link.hpp).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/serial_communication.hpp"
#include "scripted_link.hpp"

using namespace corax::devhub;
using namespace corax::devhub::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t header = data[0];
    auto link = std::make_shared<ScriptedLink>(std::span<const std::uint8_t>(data + 1, size - 1));
    constexpr std::int32_t kInterfaces[] = {kInterfaceUsb, kInterfaceLiveSpool, kInterfaceGprs, kInterfaceUsb};
    const std::int32_t interface = kInterfaces[header & 0x03];
    if (interface == kInterfaceUsb && (header & 0x20))
        link->pipes = 1;

    // Every link must end an exchange by itself once the logger falls silent.
    const auto owned = engineOver(link);
    TFormSerialCommunication& engine = *owned;
    if (interface == kInterfaceGprs) {
        engine.SelectInterface("GPRS");
        if (link->gprsHandler)
            link->gprsHandler(12, "CORAX-FUZZ");
    }
    engine.InterfaceCode = interface;

    const int exchanges = 1 + (header >> 6);
    for (int i = 0; i < exchanges; ++i) {
        KeepAlive::reset(linkFlags());
        engine.RawReply = (header & 0x04) != 0;
        engine.LargeReads = (header & 0x08) != 0;
        engine.LinkCheckMode = (header & 0x10) != 0;
        const std::uint8_t body[] = {0x74, 0x01, static_cast<std::uint8_t>(i)};
        const bool result = engine.sendAndWait(body, 2000, true);
        check(!engine.ExchangeBusy());
        check(engine.CloseAcknowledged);
        check(engine.ReplyLength >= 0 && static_cast<std::size_t>(engine.ReplyLength) <= kReplyBufferSize);
        if (result && !engine.LinkCheckMode)
            check(engine.ReplyLength >= 4);
    }
    engine.setKeepAlive(nullptr);
    KeepAlive::reset(linkFlags());
    return 0;
}
