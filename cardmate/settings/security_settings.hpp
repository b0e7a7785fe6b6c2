// The suite's settings files that cardmate reads ("VantorSettings.ini",
// "Vantor.ini") and the security settings record (671 bytes, "Trakwell.ssf"
// by default), of which cardmate uses only "enabled" and the link port: the
// TCP port of the LiveSpool link server sent to the logger.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace corax::cardmate {

// The record as held in memory: texts in plain form, numbers as values.
// Offsets in the file: version 0, enabled 1, A 2, B 257, C 259, D 309, E 359,
// F 409, G 410, H 665, link port 667, J 669 (numbers least significant byte
// first). cardmate carries A..J unchanged.
struct SecurityRecord {
    static constexpr std::size_t kSize = 671;

    std::uint8_t version = 0;  // 1 = old plain file, 2 = current (scrambled) file
    std::uint8_t enabled = 0;
    std::array<std::uint8_t, 255> textA{};
    std::uint16_t numberB = 0;
    std::array<std::uint8_t, 50> textC{};
    std::array<std::uint8_t, 50> textD{};
    std::array<std::uint8_t, 50> textE{};
    std::uint8_t byteF = 0;
    std::array<std::uint8_t, 255> textG{};
    std::uint16_t numberH = 0;
    std::uint16_t linkPort = 0;
    std::uint16_t numberJ = 0;

    bool operator==(const SecurityRecord&) const = default;
};

// The stored form: texts scrambled (the record itself is left as it is).
std::array<std::uint8_t, SecurityRecord::kSize> encodeSecurityRecord(const SecurityRecord& record);
// A record from its stored form; version 1 texts are taken as they are,
// every other version's are unscrambled. nullopt when fewer than 671 bytes.
std::optional<SecurityRecord> decodeSecurityRecord(std::span<const std::uint8_t> bytes);
// Scrambles or unscrambles one text field in place (the same step both ways).
void scrambleText(std::span<std::uint8_t> field);

// A security file that exists but cannot be read or replaced.
class SecurityFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::uint16_t kDefaultLinkPort = 1433;

// The link port as the GPRS settings record carries it (decimal digits) and
// as the WiFi images carry it (least significant byte first).
std::string linkPortDigits(std::uint16_t port);
std::array<std::uint8_t, 2> linkPortBytes(std::uint16_t port);

// The folders come from the program's paths rule (cardmate/app/paths.hpp):
// Vantor.ini in ProgramPaths::programDir, VantorSettings.ini and the default
// security file in ProgramPaths::parentDir.

// "OPTIONS"/"ManufacturingInfo" of Vantor.ini in `programDir`: true for 1.
// A missing file or key is 0.
bool manufacturingMode(const std::filesystem::path& programDir);

// The record of the whole program after the last load, and the files it
// comes from. `parentDir` holds VantorSettings.ini and the default file.
class SecuritySettings {
public:
    enum class Load {
        Loaded,    // the record now holds the file's content
        Upgraded,  // a version-1 file, now rewritten as version 2 and loaded
        Missing,   // no file: the record is unchanged
        Refused,   // shorter than a record: the record is unchanged
    };

    explicit SecuritySettings(std::filesystem::path parentDir);

    // "Trakwell.ssf" in the parent folder.
    std::filesystem::path defaultFile() const;
    // "OPTIONS"/"CurrentSecurityFile" of VantorSettings.ini, or the default
    // file when the file or the key is missing or empty.
    std::filesystem::path currentFile() const;

    // True when the file (empty: currentFile()) exists, loads whole and is
    // enabled. Throws SecurityFileError as loadSecuritySettings does.
    bool securityEnabled(const std::filesystem::path& path = {});
    // Loads the record from the file (empty: defaultFile()); a version-1 file
    // is replaced by its version-2 form in one step first. Throws
    // SecurityFileError when the file exists but cannot be read, or when
    // the upgrade cannot be written.
    Load loadSecuritySettings(const std::filesystem::path& path = {});
    // Writes the record as a version-2 file with enabled = 1 (empty path:
    // defaultFile()), replacing the old file in one step, owner-only. The
    // record in memory keeps its plain texts. False when it cannot be written.
    bool saveSecuritySettings(const std::filesystem::path& path = {});
    // The record's link port when the current file is enabled, else 1433.
    std::uint16_t linkPort();

    const SecurityRecord& record() const { return record_; }
    SecurityRecord& record() { return record_; }

private:
    std::filesystem::path orDefault(const std::filesystem::path& path) const;

    std::filesystem::path parentDir_;
    SecurityRecord record_;
};

}  // namespace corax::cardmate
