// "mastp.ini" parsing over arbitrary files, and writing the settings into
// them: whatever the file held, the written keys must read back as written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/comm_settings_detail.hpp"

using namespace corax::devhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CommSettings parsed = parseCommSettings(text);
    if (parsed.useProxy != false && parsed.useProxy != true)
        std::abort();

    CommSettings written;
    written.communication = "LiveSpool";
    written.serialNumber = "CORAX-7";
    written.bluetoothAddr = "42";
    written.gprsUser = "user";
    written.gprsPass = "pa=ss;#";
    written.serverIp = "192.0.2.10";
    written.proxyIp = "192.0.2.11";
    written.proxyPort = "0080";
    written.useProxy = true;

    const auto merged = mergeCommSettings(text, written);
    if (!merged)
        return 0;
    const CommSettings back = parseCommSettings(*merged);
    if (back.communication != written.communication || back.serialNumber != written.serialNumber ||
        back.bluetoothAddr != written.bluetoothAddr || back.gprsUser != written.gprsUser ||
        back.gprsPass != written.gprsPass || back.serverIp != written.serverIp || back.proxyIp != written.proxyIp ||
        back.proxyPort != "80" || !back.useProxy)
        std::abort();
    // Keys devhub never writes keep what the file had.
    if (back.serverPort != parsed.serverPort || back.gsmNumber != parsed.gsmNumber)
        std::abort();
    return 0;
}
