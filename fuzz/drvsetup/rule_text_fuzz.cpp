// Any text as os-release and as what the helper printed: reading either
// never fails, and the rule for any access holds only our lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "access_rule.hpp"
#include "rule_install.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto choice = corax::drvsetup::chooseAccess({std::string(text), true, size % 2 == 0});
    if (choice.systemName.empty() || !choice.supported)
        std::abort();
    const auto access = corax::drvsetup::accessInLine(text).value_or(choice.access);
    const auto rule = corax::drvsetup::ruleText(corax::drvsetup::builtInIds(), access);
    if (rule.find("RUN") != std::string::npos)
        std::abort();
    return 0;
}
