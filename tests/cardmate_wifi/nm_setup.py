"""Fills python-dbusmock's NetworkManager template (on the bus named by
DBUS_SYSTEM_BUS_ADDRESS) with the PC the WiFi page tests expect: a wired
device with 192.168.1.37/24 listed first, then two WiFi devices that both see
"Depot", the first one connected with 10.0.0.27/24."""
import dbus

NM = 'org.freedesktop.NetworkManager'
AP = 'org.freedesktop.NetworkManager.AccessPoint'
MOCK = 'org.freedesktop.DBus.Mock'
ACTIVATED, DISCONNECTED = 100, 30

bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), MOCK)


def ip4(name, address, prefix, gateway, dns):
    path = '/org/freedesktop/NetworkManager/IP4Config/' + name
    manager.AddObject(path, 'org.freedesktop.NetworkManager.IP4Config', {
        'AddressData': dbus.Array([{'address': address, 'prefix': dbus.UInt32(prefix)}], signature='a{sv}'),
        'Gateway': gateway,
        'NameserverData': dbus.Array([{'address': dns}], signature='a{sv}'),
    }, [])
    return dbus.ObjectPath(path)


def device_ip4(device, config):
    dbus.Interface(bus.get_object(NM, device), MOCK).AddProperty(
        'org.freedesktop.NetworkManager.Device', 'Ip4Config', config)


def access_point(device, name, ssid, strength, security, **overrides):
    path = manager.AddAccessPoint(device, name, ssid, '00:11:22:33:44:%02x' % strength, 2, 2412, 54000,
                                  dbus.Byte(strength), dbus.UInt32(security))
    for prop, value in overrides.items():
        manager.SetProperty(path, AP, prop, dbus.UInt32(value, variant_level=1))


eth0 = manager.AddEthernetDevice('eth0', 'eth0', ACTIVATED)
device_ip4(eth0, ip4('1', '192.168.1.37', 24, '192.168.1.1', '192.168.1.53'))
wlan0 = manager.AddWiFiDevice('wlan0', 'wlan0', ACTIVATED)
device_ip4(wlan0, ip4('2', '10.0.0.27', 24, '10.0.0.1', '10.0.0.53'))
wlan1 = manager.AddWiFiDevice('wlan1', 'wlan1', DISCONNECTED)
device_ip4(wlan1, dbus.ObjectPath('/'))

access_point(wlan0, 'ap0', 'Depot', 80, 0x188)                      # WPA2 personal
access_point(wlan0, 'ap1', 'Yard', 40, 0)                           # open
access_point(wlan1, 'ap2', 'Depot', 30, 0x188)                      # the same network, seen again
access_point(wlan1, 'ap3', 'Old Gate', 20, 0x144, RsnFlags=0)       # WPA only
access_point(wlan1, 'ap4', 'Shed', 10, 0, Flags=1)                  # WEP
access_point(wlan1, 'ap5', 'Office', 60, 0x288, WpaFlags=0)         # WPA2 enterprise
