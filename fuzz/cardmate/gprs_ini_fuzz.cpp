// GPRS.ini as any text: its preset names and every section's values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "loggerinfo/gprs_ini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace corax::cardmate::loggerinfo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto names = presetNames(text);
    // The user settings section must never be offered as a preset name; finding it aborts so the
    // fuzzer reports the input.
    if (std::find(names.begin(), names.end(), kUserSettingsSection) != names.end())
        std::abort();
    for (const auto& name : names) {
        const auto values = sectionValues(text, name);
        // Values are cut from the text, so neither can be longer than the input.
        if (values.apn.size() > size || values.serverIp.size() > size)
            std::abort();
    }
    // Run only for bounds and crashes; its result is not checked.
    sectionValues(text, kUserSettingsSection);
    return 0;
}
