/*
 * Wraps SimpleIni behind IniDocument and builds the settings-file update on it. updateIniFile
 * resolves a symbolic link, reads the current text with readSmallFile, merges the keys with
 * mergeIni and writes the result through replaceFile. Each value passes through singleLineValue
 * before it is stored, so no value can add lines of its own. A failure before the final rename
 * leaves the file as it was and returns false.
 */
#include "files/ini_update.hpp"

#include <unistd.h>

#include <algorithm>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "files/atomic_file.hpp"

namespace corax::files {

namespace {

// Bytes are compared unsigned, so UTF-8 bytes above 0x7F are never taken for control characters.
bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

bool isSingleLine(std::string_view value) { return std::none_of(value.begin(), value.end(), isControl); }

std::string singleLineValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    // Control characters are dropped, not replaced: "a\r\nb=1" becomes "ab=1".
    std::copy_if(value.begin(), value.end(), std::back_inserter(out), [](char c) { return !isControl(c); });
    return out;
}

struct IniDocument::Impl {
    CSimpleIniA ini;
    Impl()
    {
        // Raw bytes in and out, and no multi-line values. With multi-key off, setting an existing
        // key replaces its value instead of adding a second one.
        ini.SetUnicode(false);
        ini.SetMultiKey(false);
        ini.SetMultiLine(false);
        // key=value without blanks around "=", as the files have always been written.
        ini.SetSpaces(false);
    }
};

IniDocument::IniDocument() : impl_(std::make_unique<Impl>()) {}
IniDocument::~IniDocument() = default;

bool IniDocument::load(std::string_view text)
{
    if (impl_->ini.LoadData(text.data(), text.size()) >= 0)
        return true;
    // Reset empties the document, so after a failed load the caller has the empty document the
    // header promises and no partial content.
    impl_->ini.Reset();
    return false;
}

std::string IniDocument::value(const char* section, const char* key) const
{
    // A missing key yields the default "" passed here; the null check still guards the conversion.
    const char* value = impl_->ini.GetValue(section, key, "");
    return value != nullptr ? std::string(value) : std::string();
}

std::vector<std::string> IniDocument::sections() const
{
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllSections(names);
    // GetAllSections gives no fixed order; sorting by load order restores the order in the text.
    // The unnamed section before the first header has an empty name and is skipped.
    names.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& name : names)
        if (name.pItem != nullptr && *name.pItem != '\0')
            out.emplace_back(name.pItem);
    return out;
}

bool IniDocument::set(const std::string& section, const std::string& key, std::string_view value)
{
    return impl_->ini.SetValue(section.c_str(), key.c_str(), singleLineValue(value).c_str()) >= 0;
}

std::optional<std::string> IniDocument::text() const
{
    std::string out;
    if (impl_->ini.Save(out) < 0)
        return std::nullopt;
    return out;
}

std::optional<std::string> mergeIni(std::optional<std::string_view> existing, std::span<const IniKey> keys)
{
    IniDocument document;
    // Without existing text the keys go into an empty document, and its text becomes a new file.
    if (existing && !document.load(*existing))
        return std::nullopt;
    for (const auto& k : keys)
        if (!document.set(k.section, k.key, k.value))
            return std::nullopt;
    return document.text();
}

bool updateIniFile(const std::filesystem::path& path, std::span<const IniKey> keys)
{
    // Any exception thrown on the way, from the filesystem, SimpleIni or allocation, is turned
    // into false.
    try {
        const auto target = replacementTarget(path);
        std::string text;
        FileInfo info;
        const ReadResult read = readSmallFile(target, text, &info);
        if (read == ReadResult::Failed)
            return false;  // never replace what could not be read: its other keys would be lost
        const bool exists = read == ReadResult::Ok;
        // A file its owner made read-only stays as it is.
        if (exists && ::access(target.c_str(), W_OK) != 0)
            return false;
        // Only a Missing result reaches here with exists false, so only a file that is truly
        // absent is created fresh.
        const auto content = mergeIni(exists ? std::optional<std::string_view>(text) : std::nullopt, keys);
        if (!content || !replaceFile(target, *content, exists ? &info : nullptr))
            return false;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corax::files
