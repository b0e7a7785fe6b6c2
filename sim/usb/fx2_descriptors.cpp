/*
 * Builds the simulated controller's USB descriptors as structures and turns them into the raw byte
 * layout of the USB standard. fx2DefaultDescriptors and loggerDescriptors take their packet sizes
 * from the bus speed, the logger through bulkPacketSize. descriptorBytes walks any
 * DeviceDescriptors twice: once to sum the configuration's total length and count its interfaces,
 * and once to write each interface descriptor followed by its endpoints.
 */
#include "fx2_descriptors.hpp"

namespace corax::sim {

using corax::usb::DeviceDescriptors;
using corax::usb::EndpointDescriptor;
using corax::usb::InterfaceDescriptor;
using corax::usb::Speed;

namespace {

// bmAttributes transfer-type values of an endpoint descriptor, as the USB standard numbers them.
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kInterrupt = 0x03;
constexpr std::uint8_t kIsochronous = 0x01;

// Appends the low byte first, the byte order of all multi-byte descriptor fields; bits above 16
// are dropped.
void put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::size_t bulkPacketSize(Speed speed) { return speed == Speed::High ? 512 : 64; }

DeviceDescriptors fx2DefaultDescriptors(Speed speed)
{
    const bool high = speed == Speed::High;
    // Endpoint 1 stays at 64 bytes in every setting; only these endpoints follow the speed.
    const std::uint16_t large = high ? 512 : 64;  // endpoints 2, 4, 6 and 8
    // The bInterval of every interrupt endpoint; isochronous endpoints always get 1 and bulk ones
    // 0.
    const std::uint8_t every = high ? 1 : 10;     // interrupt polling
    auto endpoint = [](std::uint8_t address, std::uint8_t type, std::uint16_t size, std::uint8_t interval) {
        return EndpointDescriptor{address, type, size, interval};
    };
    auto setting = [](std::uint8_t alternate, std::vector<EndpointDescriptor> endpoints) {
        // Every alternate setting belongs to interface 0 and is vendor-specific (class, subclass
        // and protocol 0xFF).
        return InterfaceDescriptor{0, alternate, 0xFF, 0xFF, 0xFF, std::move(endpoints)};
    };
    DeviceDescriptors device;
    device.id = kFx2FactoryId;
    device.interfaces = {
        setting(0, {}),
        setting(1, {endpoint(0x01, kBulk, 64, 0), endpoint(0x81, kBulk, 64, 0), endpoint(0x02, kBulk, large, 0),
                    endpoint(0x04, kBulk, large, 0), endpoint(0x86, kBulk, large, 0), endpoint(0x88, kBulk, large, 0)}),
        setting(2, {endpoint(0x01, kInterrupt, 64, every), endpoint(0x81, kInterrupt, 64, every),
                    endpoint(0x02, kInterrupt, large, every), endpoint(0x04, kBulk, large, 0),
                    endpoint(0x86, kInterrupt, large, every), endpoint(0x88, kBulk, large, 0)}),
        setting(3, {endpoint(0x01, kInterrupt, 64, every), endpoint(0x81, kInterrupt, 64, every),
                    endpoint(0x02, kIsochronous, large, 1), endpoint(0x04, kBulk, large, 0),
                    endpoint(0x86, kIsochronous, large, 1), endpoint(0x88, kBulk, large, 0)}),
    };
    return device;
}

DeviceDescriptors loggerDescriptors(corax::usb::UsbId id, Speed speed)
{
    const auto size = static_cast<std::uint16_t>(bulkPacketSize(speed));
    DeviceDescriptors device;
    device.id = id;
    // A single interface 0, alternate 0, whose two bulk endpoints both use the speed's packet
    // size, e.g. 512 each at high speed.
    device.interfaces = {InterfaceDescriptor{0, 0, 0xFF, 0x00, 0x00, {{0x04, kBulk, size, 0}, {0x86, kBulk, size, 0}}}};
    return device;
}

Bytes descriptorBytes(const DeviceDescriptors& device)
{
    // Device descriptor: length 18, type 1, USB 2.00, vendor-specific class, 64-byte endpoint 0.
    Bytes out{18, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64};
    put16(out, device.id.vendor);
    put16(out, device.id.product);
    put16(out, 0xA001);                               // bcdDevice
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});  // no strings, one configuration
    // wTotalLength is 9 for the configuration descriptor, plus 9 per setting and 7 per endpoint;
    // for the FX2 defaults that gives 9 + 9 + 3 * (9 + 6 * 7) = 171.
    unsigned total = 9;
    std::uint8_t interfaces = 0;
    for (const auto& setting : device.interfaces) {
        total += 9 + 7 * static_cast<unsigned>(setting.endpoints.size());
        // bNumInterfaces counts interfaces, not settings, so only alternate setting 0 is counted:
        // the four FX2 default settings give 1.
        if (setting.alternateSetting == 0)
            ++interfaces;
    }
    out.insert(out.end(), {9, 0x02});
    put16(out, total);
    out.insert(out.end(), {interfaces, 0x01, 0x00, 0x80, 50});  // configuration 1, bus powered, 100 mA
    for (const auto& setting : device.interfaces) {
        // Each interface descriptor is followed at once by its own endpoint descriptors, in list
        // order, with no string index.
        out.insert(out.end(), {9, 0x04, setting.number, setting.alternateSetting,
                               static_cast<std::uint8_t>(setting.endpoints.size()), setting.interfaceClass,
                               setting.subClass, setting.protocol, 0x00});
        for (const auto& endpoint : setting.endpoints) {
            out.insert(out.end(), {7, 0x05, endpoint.address, endpoint.attributes});
            put16(out, endpoint.maxPacketSize);
            out.push_back(endpoint.interval);
        }
    }
    return out;
}

}  // namespace corax::sim
