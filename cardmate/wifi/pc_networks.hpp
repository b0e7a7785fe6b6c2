// What the PC itself knows about WiFi: the access points its WiFi devices
// see, and the IPv4 settings of its connected devices. Behind this small
// interface so the page is tested without a bus; NetworkManager over D-Bus
// is the real one (nm_networks.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corax::cardmate::wifi {

// One access point as a device reports it.
struct AccessPoint {
    std::string ssid;
    int strength = 0;  // percent
    std::uint32_t flags = 0;
    std::uint32_t wpaFlags = 0;
    std::uint32_t rsnFlags = 0;
};

// The IPv4 settings of one device; an empty text is a value it does not have.
struct Ipv4Settings {
    std::string address;  // the first address
    std::string mask;     // from the first address's prefix length
    std::string dns;      // the first name server
    std::string gateway;
    std::string device;   // its interface name ("wlan0")
    bool wifi = false;    // a WiFi device
    bool active = false;  // its connection is up
};

// The one device whose settings "Clone PC Settings" takes: the active WiFi
// connection, else the active device with a gateway (the default route);
// loopback, container bridges and other devices without a gateway never.
// Null when there is none.
const Ipv4Settings* cloneSource(const std::vector<Ipv4Settings>& devices);

class PcNetworks {
public:
    virtual ~PcNetworks() = default;
    // Called once per device, between asking it to scan and listing what it
    // sees: the pause that lets the scan finish (device counts from 0).
    using ScanWait = std::function<void(int device, int devices)>;
    // Every access point with a name that each WiFi device sees after a
    // fresh scan, device after device; nullopt when they cannot be listed.
    virtual std::optional<std::vector<AccessPoint>> scan(const ScanWait& wait) = 0;
    // The settings of each device with an IPv4 address, in the order the
    // devices are listed; nullopt when they cannot be read.
    virtual std::optional<std::vector<Ipv4Settings>> ipv4() = 0;
    // Why the last call came back with nothing, in a line for the window.
    virtual std::string problem() const = 0;
};

// The security of an access point under the names the chooser lists
// ("Open", "WPA1", "WPA2", ...), from its flags; empty for a kind it has no
// name for.
std::string securityName(const AccessPoint& accessPoint);
// The index into "Open", "WPA1", "WPA2", "WEP" of the entry equal to `name`
// without regard to letter case, else 0 ("Open").
int securityIndexForName(std::string_view name);
// "255.255.255.0" for 24; prefixes above 32 count as 32.
std::string maskFromPrefix(unsigned prefix);

}  // namespace corax::cardmate::wifi
