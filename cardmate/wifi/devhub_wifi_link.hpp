// The page's WifiLink over devhub's exports (include/devhub.h), whichever
// devhub the program or test links: the shared library or its static form.
#pragma once

#include "wifi/wifi_page.hpp"

namespace corax::cardmate::wifi {

class DevhubWifiLink : public WifiLink {
public:
    bool getWiFiSettings(ReadBuffer& buffer) override;
    bool sendWiFiSettings(const WriteBuffer& buffer) override;
};

}  // namespace corax::cardmate::wifi
