/*
 * Forwards the page's WiFi settings reads and writes to devhub's exported calls, counting any
 * nonzero return as success.
 */
#include "wifi/devhub_wifi_link.hpp"

#include "devhub.h"

namespace corax::cardmate::wifi {

bool DevhubWifiLink::getWiFiSettings(ReadBuffer& buffer)
{
    return GetWiFiSettings(buffer.data(), static_cast<std::int32_t>(buffer.size())) != 0;
}

bool DevhubWifiLink::sendWiFiSettings(const WriteBuffer& buffer)
{
    return SendWiFiSettings(buffer.data(), static_cast<std::int32_t>(buffer.size() - 1)) != 0;
}

}  // namespace corax::cardmate::wifi
