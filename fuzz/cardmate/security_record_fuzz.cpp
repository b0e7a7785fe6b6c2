// A security settings file of any content: a current (non-version-1) record
// read and written again gives back the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "settings/security_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using corax::cardmate::SecurityRecord;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto record = corax::cardmate::decodeSecurityRecord(bytes);
    if (record.has_value() != (size >= SecurityRecord::kSize))
        std::abort();
    if (!record)
        return 0;
    const auto stored = corax::cardmate::encodeSecurityRecord(*record);
    if (record->version != 1 && !std::equal(stored.begin(), stored.end(), bytes.begin()))
        std::abort();
    if (corax::cardmate::decodeSecurityRecord(stored) != record && record->version != 1)
        std::abort();
    return 0;
}
