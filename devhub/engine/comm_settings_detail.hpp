// Pieces of the "mastp.ini" handling that tests and the fuzzer reach
// directly; the engine uses comm_settings.hpp only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "engine/comm_settings.hpp"
#include "files/ini_update.hpp"

namespace corax::devhub {

inline constexpr const char* kSettingsFileName = "mastp.ini";

// The settings of a file's text; text that does not parse gives empty fields.
CommSettings parseCommSettings(std::string_view text);

// The text of a settings file after writing `settings` into `existing` (or
// into a new file): the keys devhub writes are set, everything else is kept.
// nullopt when the existing text cannot be taken in.
std::optional<std::string> mergeCommSettings(std::optional<std::string_view> existing, const CommSettings& settings);

// "Proxy port" as written: the integer read from the field ("007" -> "7",
// blanks around it ignored), or empty when the field holds no integer.
std::string proxyPortText(std::string_view field);

// The keys devhub writes, with their values as written.
std::vector<files::IniKey> writtenKeys(const CommSettings& settings);
// Those of `now` whose written value differs from `before`'s.
std::vector<files::IniKey> changedKeys(const CommSettings& before, const CommSettings& now);

}  // namespace corax::devhub
