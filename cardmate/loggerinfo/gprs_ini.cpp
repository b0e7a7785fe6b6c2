/*
 * Reads GPRS.ini through IniDocument to list its presets and load one section, and writes
 * "UserSettings" through updateIniFile so the other sections are kept. Every call reads the file
 * again; nothing is cached.
 */
#include "loggerinfo/gprs_ini.hpp"

#include <charconv>

#include "files/atomic_file.hpp"
#include "files/ini_update.hpp"

namespace corax::cardmate::loggerinfo {

namespace {

// As an INI file's integer reader takes it: a decimal number, else 0.
int integerOf(std::string_view text)
{
    // The whole text must be the number: "12" gives 12, while "12a", "", " 12", "+12" and
    // out-of-range values give 0.
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end ? value : 0;
}

}  // namespace

std::vector<std::string> presetNames(std::string_view iniText)
{
    files::IniDocument document;
    // Text that does not load as INI has no sections.
    if (!document.load(iniText)) {
        return {};
    }
    std::vector<std::string> names;
    for (auto& name : document.sections()) {
        if (name != kUserSettingsSection) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

GprsIniValues sectionValues(std::string_view iniText, const std::string& section)
{
    files::IniDocument document;
    GprsIniValues values;
    if (!document.load(iniText)) {
        return values;
    }
    const char* s = section.c_str();
    values.apn = document.value(s, "APN");
    values.user = document.value(s, "User");
    values.password = document.value(s, "Pass");
    values.serverIp = document.value(s, "ServerIP");
    values.location = integerOf(document.value(s, "GPRSlocation"));
    return values;
}

std::string GprsIni::text() const
{
    std::string content;
    // A missing or unreadable file, or one over 1 MiB, gives empty text and so no sections.
    if (files::readSmallFile(file_, content, nullptr, 1024 * 1024) != files::ReadResult::Ok) {
        return {};
    }
    return content;
}

std::vector<std::string> GprsIni::presetNames() const { return loggerinfo::presetNames(text()); }

GprsIniValues GprsIni::load(const std::string& section) const { return sectionValues(text(), section); }

bool GprsIni::saveUserSettings(const GprsIniValues& values) const
{
    const std::string section = kUserSettingsSection;
    const files::IniKey keys[] = {
        {section, "APN", values.apn},
        {section, "User", values.user},
        {section, "Pass", values.password},
        {section, "ServerIP", values.serverIp},
        {section, "GPRSlocation", std::to_string(values.location)},
    };
    return files::updateIniFile(file_, keys);
}

}  // namespace corax::cardmate::loggerinfo
