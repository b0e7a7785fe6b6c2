/*
 * Reads the PC's WiFi access points and per-device IPv4 settings from NetworkManager over one
 * D-Bus connection, as the PcNetworks interface. Every query goes through call(), a blocking
 * method call, and property reads use GetAll on the standard Properties interface. Both scan() and
 * ipv4() start from devices(), which lists the device object paths. On a failed listing the reason
 * is stored in problem_ through describe() and nullopt comes back. A successful listing clears
 * problem_.
 */
#include "wifi/nm_networks.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QtEndian>

#include "wifi/wifi_config.hpp"

namespace corax::cardmate::wifi {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kIp4Config = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr unsigned kWifiDevice = 2;   // NM_DEVICE_TYPE_WIFI
constexpr unsigned kActivated = 100;  // NM_DEVICE_STATE_ACTIVATED
// Each blocking call waits at most ten seconds for its reply.
constexpr int kCallTimeoutMs = 10000;

// Every call targets the NetworkManager service and returns either its reply or the error message.
// Callers check type() before reading arguments.
QDBusMessage call(QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments = {})
{
    auto message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// Bus-level failures (no service, no owner, a lost connection) become the fixed
// missing-NetworkManager line. So does an empty error name, which is what a normal reply that
// merely lacked arguments carries.
std::string describe(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") || name.isEmpty()) {
        return kNetworkManagerMissing;
    }
    return "NetworkManager: " + reply.errorMessage().toStdString();
}

// The properties of one interface; nested containers stay QDBusArguments.
// Empty when the object is gone.
QVariantMap allProperties(QDBusConnection& bus, const QString& path, const QString& interface)
{
    // GetAll takes the interface name as its only argument.
    const auto reply = call(bus, path, kProperties, QStringLiteral("GetAll"), {interface});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // The first reply argument is the a{sv} dictionary. Nested values inside it are left
    // undecoded.
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

// Decodes an array of dictionaries, such as AddressData or NameserverData. A value that is not a
// D-Bus argument, for example a property absent from the map, yields an empty list.
std::vector<QVariantMap> mapList(const QVariant& value)
{
    std::vector<QVariantMap> out;
    if (!value.canConvert<QDBusArgument>()) {
        return out;
    }
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QVariantMap map;
        argument >> map;
        out.push_back(map);
    }
    argument.endArray();
    return out;
}

std::vector<QString> pathList(const QVariant& value)
{
    std::vector<QString> out;
    for (const auto& path : qdbus_cast<QList<QDBusObjectPath>>(value)) {
        out.push_back(path.path());
    }
    return out;
}

}  // namespace

// The header defaults this to the system bus.
NmNetworks::NmNetworks(QDBusConnection bus) : bus_(std::move(bus)) {}

// Shared first step of scan() and ipv4(). It is the only place that clears problem_.
std::optional<std::vector<QString>> NmNetworks::devices()
{
    // A bus that never connected fails at once, without waiting out a call timeout.
    if (!bus_.isConnected()) {
        problem_ = kNetworkManagerMissing;
        return std::nullopt;
    }
    // The manager's interface name equals the service name, so kService serves as both here.
    const auto reply = call(bus_, kManagerPath, kService, QStringLiteral("GetDevices"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        problem_ = describe(reply);
        return std::nullopt;
    }
    problem_.clear();
    return pathList(reply.arguments().at(0));
}

// Keeps only WiFi devices, then handles each in turn: request a scan, let the caller wait, list
// its access points.
std::optional<std::vector<AccessPoint>> NmNetworks::scan(const ScanWait& wait)
{
    const auto all = devices();
    if (!all) {
        return std::nullopt;
    }
    std::vector<QString> wifi;
    for (const QString& device : *all) {
        if (allProperties(bus_, device, kDevice).value(QStringLiteral("DeviceType")).toUInt() == kWifiDevice) {
            wifi.push_back(device);
        }
    }
    std::vector<AccessPoint> seen;
    for (std::size_t i = 0; i < wifi.size(); ++i) {
        // NetworkManager refuses a scan asked for too soon after the last
        // one; what it saw then is still worth listing.
        call(bus_, wifi[i], kWireless, QStringLiteral("RequestScan"), {QVariant::fromValue(QVariantMap{})});
        // The wait is optional. With two WiFi devices it is called as (0, 2) and then (1, 2).
        if (wait) {
            wait(static_cast<int>(i), static_cast<int>(wifi.size()));
        }
        const auto reply = call(bus_, wifi[i], kWireless, QStringLiteral("GetAccessPoints"));
        // One device's failure drops the whole result, including access points already collected
        // from earlier devices.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            problem_ = describe(reply);
            return std::nullopt;
        }
        for (const QString& path : pathList(reply.arguments().at(0))) {
            // Each access point is read on its own. A point that vanished returns empty properties
            // and therefore an empty Ssid.
            const auto properties = allProperties(bus_, path, kAccessPoint);
            const QByteArray ssid = properties.value(QStringLiteral("Ssid")).toByteArray();
            if (ssid.isEmpty()) {
                continue;  // gone meanwhile, or hidden
            }
            // Missing properties read as 0. The three flag words feed securityName().
            seen.push_back(AccessPoint{ssid.toStdString(), properties.value(QStringLiteral("Strength")).toInt(),
                                       properties.value(QStringLiteral("Flags")).toUInt(),
                                       properties.value(QStringLiteral("WpaFlags")).toUInt(),
                                       properties.value(QStringLiteral("RsnFlags")).toUInt()});
        }
    }
    return seen;
}

// Every device with an address is listed, WiFi or not, active or not, in devices() order.
// cloneSource() later picks among them.
std::optional<std::vector<Ipv4Settings>> NmNetworks::ipv4()
{
    const auto all = devices();
    if (!all) {
        return std::nullopt;
    }
    std::vector<Ipv4Settings> out;
    for (const QString& device : *all) {
        const auto deviceProperties = allProperties(bus_, device, kDevice);
        const auto config = deviceProperties.value(QStringLiteral("Ip4Config")).value<QDBusObjectPath>();
        // "/" is the path NetworkManager gives when a device has no IPv4 configuration.
        if (config.path().isEmpty() || config.path() == QLatin1String("/")) {
            continue;
        }
        const auto properties = allProperties(bus_, config.path(), kIp4Config);
        const auto addresses = mapList(properties.value(QStringLiteral("AddressData")));
        if (addresses.empty()) {
            continue;
        }
        Ipv4Settings settings;
        settings.device = deviceProperties.value(QStringLiteral("Interface")).toString().toStdString();
        settings.wifi = deviceProperties.value(QStringLiteral("DeviceType")).toUInt() == kWifiDevice;
        settings.active = deviceProperties.value(QStringLiteral("State")).toUInt() == kActivated;
        // Only the first address and its prefix are used, so a prefix of 24 gives the mask
        // 255.255.255.0.
        settings.address = addresses.front().value(QStringLiteral("address")).toString().toStdString();
        settings.mask = maskFromPrefix(addresses.front().value(QStringLiteral("prefix")).toUInt());
        settings.gateway = properties.value(QStringLiteral("Gateway")).toString().toStdString();
        const auto servers = mapList(properties.value(QStringLiteral("NameserverData")));
        if (!servers.empty()) {
            settings.dns = servers.front().value(QStringLiteral("address")).toString().toStdString();
        } else {
            // Older NetworkManager: addresses as numbers in network byte order.
            const auto numbers = qdbus_cast<QList<uint>>(properties.value(QStringLiteral("Nameservers")));
            if (!numbers.isEmpty()) {
                // qFromBigEndian turns the network-order number into a host value before it is
                // formatted as dotted text.
                settings.dns = numberToDotted(qFromBigEndian<quint32>(numbers.front()));
            }
        }
        out.push_back(settings);
    }
    return out;
}

}  // namespace corax::cardmate::wifi
