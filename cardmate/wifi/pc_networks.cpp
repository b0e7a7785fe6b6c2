#include "wifi/pc_networks.hpp"

#include <array>
#include <algorithm>

#include "wifi/wifi_config.hpp"

namespace corax::cardmate::wifi {

namespace {

// NetworkManager's access point flags (NM80211ApFlags, NM80211ApSecurityFlags).
constexpr std::uint32_t kPrivacy = 0x1;
constexpr std::uint32_t kKeyMgmtPsk = 0x100;
constexpr std::uint32_t kKeyMgmt8021x = 0x200;

enum class Flags { Rsn, Wpa, PrivacyOnly, None };

struct SecurityRow {
    Flags flags;
    std::uint32_t keyManagement;  // for Rsn and Wpa: the key management bit looked for
    const char* name;             // the name the chooser shows
};

// The first matching row names the access point. RSN is WPA2, plain WPA is
// WPA1; a pre-shared key is the personal kind, 802.1X the enterprise kind.
// Privacy without WPA is WEP, whose authentication is the shared key.
constexpr std::array kSecurityTable{
    SecurityRow{Flags::Rsn, kKeyMgmtPsk, "WPA2"},           SecurityRow{Flags::Rsn, kKeyMgmt8021x, "RSNA"},
    SecurityRow{Flags::Wpa, kKeyMgmtPsk, "WPA1"},           SecurityRow{Flags::Wpa, kKeyMgmt8021x, "WPA"},
    SecurityRow{Flags::PrivacyOnly, 0, "80211_SHARED_KEY"}, SecurityRow{Flags::None, 0, "Open"},
};

bool matches(const SecurityRow& row, const AccessPoint& ap)
{
    switch (row.flags) {
    case Flags::Rsn: return (ap.rsnFlags & row.keyManagement) != 0;
    case Flags::Wpa: return (ap.wpaFlags & row.keyManagement) != 0;
    case Flags::PrivacyOnly: return (ap.flags & kPrivacy) != 0 && ap.wpaFlags == 0 && ap.rsnFlags == 0;
    case Flags::None: return (ap.flags & kPrivacy) == 0 && ap.wpaFlags == 0 && ap.rsnFlags == 0;
    }
    return false;
}

}  // namespace

std::string securityName(const AccessPoint& accessPoint)
{
    for (const auto& row : kSecurityTable) {
        if (matches(row, accessPoint)) {
            return row.name;
        }
    }
    return {};
}

int securityIndexForName(std::string_view name)
{
    for (std::size_t i = 0; i < kSecurityNames.size(); ++i) {
        if (equalIgnoringCase(name, kSecurityNames[i])) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

const Ipv4Settings* cloneSource(const std::vector<Ipv4Settings>& devices)
{
    for (const Ipv4Settings& d : devices) {
        if (d.wifi && d.active && !d.address.empty()) {
            return &d;
        }
    }
    for (const Ipv4Settings& d : devices) {
        if (d.active && !d.address.empty() && !d.gateway.empty()) {
            return &d;
        }
    }
    return nullptr;
}

std::string maskFromPrefix(unsigned prefix)
{
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix, 32U));
    return numberToDotted(mask);
}

}  // namespace corax::cardmate::wifi
