// The PC's WiFi and addresses from NetworkManager over D-Bus: each WiFi
// device is asked to scan (RequestScan), then its access points are listed;
// the IPv4 settings come from the IP4Config object of each device.
#pragma once

#include <QDBusConnection>

#include "wifi/pc_networks.hpp"

namespace corax::cardmate::wifi {

inline constexpr const char* kNetworkManagerMissing =
    "NetworkManager is not running: the PC's WiFi networks and addresses cannot be read.";

class NmNetworks final : public PcNetworks {
public:
    explicit NmNetworks(QDBusConnection bus = QDBusConnection::systemBus());

    std::optional<std::vector<AccessPoint>> scan(const ScanWait& wait) override;
    std::optional<std::vector<Ipv4Settings>> ipv4() override;
    std::string problem() const override { return problem_; }

private:
    std::optional<std::vector<QString>> devices();

    QDBusConnection bus_;
    std::string problem_;
};

}  // namespace corax::cardmate::wifi
