// GPRS.ini in the program folder: section "UserSettings" holds the last GPRS
// settings a logger accepted; every other section is a preset offered under
// its name. Keys: "APN", "User", "Pass", "ServerIP" (text) and
// "GPRSlocation" (index into the location list). The file holds passwords:
// it is replaced in one step and kept owner-only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corax::cardmate::loggerinfo {

inline constexpr const char* kGprsIniName = "GPRS.ini";
inline constexpr const char* kUserSettingsSection = "UserSettings";

struct GprsIniValues {
    std::string apn;
    std::string user;
    std::string password;
    std::string serverIp;
    int location = 0;
    bool operator==(const GprsIniValues&) const = default;
};

// From the text of a GPRS.ini: the preset names (every section but
// "UserSettings", compared exactly, in file order) and one section's values
// (missing keys empty, a location that is no number 0).
std::vector<std::string> presetNames(std::string_view iniText);
GprsIniValues sectionValues(std::string_view iniText, const std::string& section);

class GprsIni {
public:
    explicit GprsIni(std::filesystem::path file) : file_(std::move(file)) {}

    // A missing or unreadable file has no sections.
    std::vector<std::string> presetNames() const;
    GprsIniValues load(const std::string& section) const;
    // Writes the values to "UserSettings", keeping the rest of the file.
    bool saveUserSettings(const GprsIniValues& values) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::string text() const;
    std::filesystem::path file_;
};

}  // namespace corax::cardmate::loggerinfo
