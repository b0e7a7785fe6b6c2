// INI files as the settings files of these programs use them: sectioned
// key=value text whose keys may carry blanks and "/" ("TCP/IP server").
// Updates set a few keys and keep every other key, section and comment
// (SimpleIni underneath; what it cannot keep: lines without "=", comments
// after the last key, a UTF-8 signature and CR LF line ends).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corax::files {

struct IniKey {
    std::string section;
    std::string key;
    std::string value;
};

// True when `value` holds no control character (CR, LF, zero byte, tab and
// the rest below 0x20, DEL): written as it is, it stays on its line.
bool isSingleLine(std::string_view value);
// `value` without its control characters, so that no field can end its
// line early and plant keys of its own in the file.
std::string singleLineValue(std::string_view value);

class IniDocument {
public:
    IniDocument();
    ~IniDocument();
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // False when the text cannot be taken in (the document is then empty).
    bool load(std::string_view text);
    // "" when the key is missing.
    std::string value(const char* section, const char* key) const;
    // The named sections in the order they first appear in the text.
    std::vector<std::string> sections() const;
    // Sets the key; the value is written without control characters.
    bool set(const std::string& section, const std::string& key, std::string_view value);
    std::optional<std::string> text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The text of an INI file after setting `keys` in `existing` (or in a new
// file). nullopt when the existing text cannot be taken in.
std::optional<std::string> mergeIni(std::optional<std::string_view> existing, std::span<const IniKey> keys);

// Sets `keys` in the file at `path`: re-reads it now, merges, and replaces
// it in one step (a symbolic link is kept and its target replaced). A file
// that exists but cannot be read, or that its owner made read-only, is left
// as it is (false); so is everything on any other failure.
bool updateIniFile(const std::filesystem::path& path, std::span<const IniKey> keys);

}  // namespace corax::files
