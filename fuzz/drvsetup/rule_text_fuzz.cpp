// Any text as the privileged helper's input: accepted only when it is
// exactly what ruleText() makes of the ids and access it parses to, and
// os-release reading never fails on it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "access_rule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = corax::drvsetup::parseRuleText(text)) {
        if (parsed->ids.empty() || corax::drvsetup::ruleText(parsed->ids, parsed->access) != text)
            std::abort();
    }
    const auto choice = corax::drvsetup::chooseAccess({std::string(text), true, size % 2 == 0});
    if (choice.systemName.empty() || !choice.supported)
        std::abort();
    return 0;
}
