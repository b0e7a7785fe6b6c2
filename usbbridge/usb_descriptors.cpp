/*
 * Picks the interface to claim from a device's descriptor model. A vendor-class interface holding
 * both of the match's bulk endpoints wins; otherwise a device with a listed id falls back to its
 * first interface.
 */
#include "usb_descriptors.hpp"

#include <algorithm>

namespace corax::usb {
namespace {

bool hasBulk(const InterfaceDescriptor& setting, std::uint8_t address)
{
    // The address must match exactly, direction bit included, and the type bits must say bulk; an
    // interrupt endpoint at 0x86 does not count.
    return std::any_of(setting.endpoints.begin(), setting.endpoints.end(), [&](const EndpointDescriptor& e) {
        return e.address == address && (e.attributes & kTransferTypeMask) == kTransferBulk;
    });
}

bool loggerEndpoints(const InterfaceDescriptor& setting, const DeviceMatch& match)
{
    return hasBulk(setting, match.outEndpoint) && hasBulk(setting, match.inEndpoint);
}

InterfaceChoice choiceOf(const InterfaceDescriptor& setting, const DeviceMatch& match)
{
    return {setting.number, static_cast<int>(setting.endpoints.size()), loggerEndpoints(setting, match)};
}

}  // namespace

std::optional<InterfaceChoice> chooseInterface(const DeviceDescriptors& device, const DeviceMatch& match)
{
    const InterfaceDescriptor* first = nullptr;
    for (const auto& setting : device.interfaces) {
        // Only alternate setting 0 counts, both for the vendor match and for the fallback
        // interface.
        if (setting.alternateSetting != 0)
            continue;
        if (!first)
            first = &setting;
        if (setting.interfaceClass == kClassVendor && loggerEndpoints(setting, match))
            return choiceOf(setting, match);
    }
    // A listed id with no setting-0 interface at all still yields nothing.
    if (first && std::find(match.ids.begin(), match.ids.end(), device.id) != match.ids.end())
        return choiceOf(*first, match);
    return std::nullopt;
}

}  // namespace corax::usb
