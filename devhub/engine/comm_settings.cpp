// "mastp.ini": read at open, interface change and window show; written at OK
// and at close. Keys carry spaces and "/" ("TCP/IP server"); the file goes
// through corax_files' INI document, which keeps every key, section and
// comment that devhub does not write, and is replaced in one step.
//
// The file holds the GPRS password in plain text, as the format has it. So a
// new file is created readable and writable by its owner only, and a save
// never loosens an existing file's mode.
#include "engine/comm_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/comm_settings_detail.hpp"
#include "files/atomic_file.hpp"
#include "files/ini_update.hpp"
#include "paths/program_paths.hpp"

namespace corax::devhub {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSettings = "Settings";
constexpr const char* kGprs = "GPRS";

}  // namespace

std::string proxyPortText(std::string_view field)
{
    const auto notBlank = [](char c) { return c != ' ' && c != '\t'; };
    const auto first = std::find_if(field.begin(), field.end(), notBlank);
    const auto last = std::find_if(field.rbegin(), field.rend(), notBlank).base();
    if (first >= last)
        return {};
    std::string_view digits(first, static_cast<std::size_t>(last - first));
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+')
        return {};
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return {};
    return std::to_string(value);
}

std::vector<files::IniKey> writtenKeys(const CommSettings& s)
{
    return {{kSettings, "Communication", s.communication},
            {kSettings, "Serial Number", s.serialNumber},
            {kSettings, "Bluetooth Addr", s.bluetoothAddr},
            {kGprs, "Default User", s.gprsUser},
            {kGprs, "Default Pass", s.gprsPass},
            {kGprs, "TCP/IP server", s.serverIp},
            {kGprs, "Proxy server", s.proxyIp},
            {kGprs, "Proxy port", proxyPortText(s.proxyPort)},
            {kGprs, "Use Proxy", s.useProxy ? "Yes" : "No"}};
}

std::vector<files::IniKey> changedKeys(const CommSettings& before, const CommSettings& now)
{
    const auto was = writtenKeys(before);
    auto keys = writtenKeys(now);
    std::vector<files::IniKey> changed;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].value != was[i].value)
            changed.push_back(std::move(keys[i]));
    return changed;
}

CommSettings parseCommSettings(std::string_view text)
{
    files::IniDocument ini;
    if (!ini.load(text))
        return {};
    CommSettings s;
    s.communication = ini.value(kSettings, "Communication");
    s.serialNumber = ini.value(kSettings, "Serial Number");
    s.bluetoothAddr = ini.value(kSettings, "Bluetooth Addr");
    s.gprsUser = ini.value(kGprs, "Default User");
    s.gprsPass = ini.value(kGprs, "Default Pass");
    s.serverIp = ini.value(kGprs, "TCP/IP server");
    s.serverPort = ini.value(kGprs, "TCP/IP port");
    s.proxyIp = ini.value(kGprs, "Proxy server");
    s.proxyPort = ini.value(kGprs, "Proxy port");
    s.useProxy = ini.value(kGprs, "Use Proxy") == "Yes";
    s.gsmNumber = ini.value(kGprs, "Corax GSM number");
    return s;
}

std::optional<std::string> mergeCommSettings(std::optional<std::string_view> existing, const CommSettings& settings)
{
    return files::mergeIni(existing, writtenKeys(settings));
}

std::filesystem::path defaultSettingsPath() { return paths::settingsFile(kSettingsFileName); }

CommSettings loadCommSettings(const std::filesystem::path& path)
{
    try {
        std::string text;
        if (files::readSmallFile(path, text, nullptr) != files::ReadResult::Ok)
            return {};
        return parseCommSettings(text);
    } catch (...) {
        return {};
    }
}

bool saveCommSettings(const std::filesystem::path& path, const CommSettings& settings)
{
    return files::updateIniFile(path, writtenKeys(settings));
}

SaveResult saveChangedCommSettings(const std::filesystem::path& path, const CommSettings& before,
                                   const CommSettings& now)
{
    const auto changed = changedKeys(before, now);
    if (changed.empty())
        return SaveResult::Unchanged;
    return files::updateIniFile(path, changed) ? SaveResult::Saved : SaveResult::Failed;
}

}  // namespace corax::devhub
