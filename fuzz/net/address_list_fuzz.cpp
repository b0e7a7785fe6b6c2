// Any text as an allow-list (the relay's --allow, the gprs callers file):
// every entry is kept or named as an error, and what is kept lets in only
// addresses inside the networks it names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/address_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = corax::net::AddressList::parse(text);
    if (parsed.list.size() > size || parsed.errors.size() > size)
        std::abort();
    // Each entry on its own: a network given back as text parses to itself.
    if (const auto network = corax::net::parseNetwork(text)) {
        const auto again =
            corax::net::parseNetwork(corax::net::formatIpv4(network->address) + "/" + std::to_string(network->prefix));
        if (!again || !(*again == *network) || !network->contains(network->address))
            std::abort();
    }
    return 0;
}
