// A PC whose WiFi and addresses cannot be read, for the tests that are
// about the logger side of the page.
#pragma once

#include "wifi/pc_networks.hpp"

namespace corax::cardmate::wifi::testing {

class NoPc final : public PcNetworks {
public:
    std::optional<std::vector<AccessPoint>> scan(const ScanWait&) override { return std::nullopt; }
    std::optional<std::vector<Ipv4Settings>> ipv4() override { return std::nullopt; }
    std::string problem() const override { return "no NetworkManager"; }
};

}  // namespace corax::cardmate::wifi::testing
