// The WiFi page as the logger information window plugs it in: made inside
// the window's "WiFi Settings" container, with the window's firmware version
// number, link port, message box and command queue.
#pragma once

#include "ui/form_man_info.hpp"
#include "wifi/pc_networks.hpp"
#include "wifi/wifi_page.hpp"

namespace corax::cardmate {

class WifiSettingsPage;

// `link` and `pc` outlive the windows the factory makes pages for.
TFormManInfo::WifiPageFactory wifiPageFactory(wifi::WifiLink& link, wifi::PcNetworks& pc);

// The page a factory made, for tests: null when `window` has none.
WifiSettingsPage* wifiSettingsPage(TFormManInfo& window);

}  // namespace corax::cardmate
