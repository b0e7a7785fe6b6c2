/*
 * Stores the security settings record as a fixed-size file with little-endian numbers, reads it
 * back, and reads two options from ini files. Encoding and decoding share one field order through
 * eachField, driven by a Writer or a Reader over a byte span. Text fields pass through
 * scrambleText on the way out, and on the way in except for version 1 files. SecuritySettings
 * keeps the last record it loaded: securityEnabled and linkPort load the current file first and
 * then read that record. Loading a version 1 file saves it straight back as version 2.
 */
#include "settings/security_settings.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "files/atomic_file.hpp"
#include "files/ini_update.hpp"

namespace corax::cardmate {

namespace {

// Obfuscation only, not protection: anyone with the file and this constant
// reads the texts. It keeps them from showing in a plain hex view, no more.
// Zero bytes stay zero (padding), and so do bytes equal to the key, which
// would otherwise become zero and be lost: the step stays its own inverse.
constexpr std::uint8_t kScrambleKey = 0x6B;

// Writes each field at a running offset into the span it was given.
class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
    void byte(std::uint8_t value) { out_[at_++] = value; }
    void number(std::uint16_t value)
    {
        // Low byte first: 1433 (0x0599) is written as 0x99, then 0x05.
        byte(static_cast<std::uint8_t>(value & 0xFF));
        byte(static_cast<std::uint8_t>(value >> 8));
    }
    template <std::size_t N>
    void text(const std::array<std::uint8_t, N>& field)
    {
        // Copies first and scrambles the copy in the output, so the caller's record keeps its own
        // text.
        auto target = out_.subspan(at_, N);
        std::copy(field.begin(), field.end(), target.begin());
        scrambleText(target);
        at_ += N;
    }

private:
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
};

class Reader {
public:
    Reader(std::span<const std::uint8_t> in, bool scrambled) : in_(in), scrambled_(scrambled) {}
    void byte(std::uint8_t& value) { value = in_[at_++]; }
    void number(std::uint16_t& value)
    {
        // Reads the same order Writer::number writes: bytes 0x99 and 0x05 give 1433.
        value = static_cast<std::uint16_t>(in_[at_] | (in_[at_ + 1] << 8));
        at_ += 2;
    }
    template <std::size_t N>
    void text(std::array<std::uint8_t, N>& field)
    {
        const auto source = in_.subspan(at_, N);
        std::copy(source.begin(), source.end(), field.begin());
        // decodeSecurityRecord sets this from the version byte, because version 1 files hold texts
        // unscrambled.
        if (scrambled_) {
            scrambleText(field);
        }
        at_ += N;
    }

private:
    std::span<const std::uint8_t> in_;
    bool scrambled_;
    std::size_t at_ = 0;
};

}  // namespace

void scrambleText(std::span<std::uint8_t> field)
{
    for (auto& b : field) {
        if (b != 0 && b != kScrambleKey) {
            b ^= kScrambleKey;
        }
    }
}

namespace {

// The fields in file order; `io` is a Writer or a Reader.
template <typename Record, typename Io>
void eachField(Record& r, Io& io)
{
    // Encoding and decoding both follow this one list, so moving or adding a field changes the
    // file layout for both at once. Record is a template parameter so that a const record can
    // drive a Writer.
    io.byte(r.version);
    io.byte(r.enabled);
    io.text(r.textA);
    io.number(r.numberB);
    io.text(r.textC);
    io.text(r.textD);
    io.text(r.textE);
    io.byte(r.byteF);
    io.text(r.textG);
    io.number(r.numberH);
    io.number(r.linkPort);
    io.number(r.numberJ);
}

}  // namespace

std::array<std::uint8_t, SecurityRecord::kSize> encodeSecurityRecord(const SecurityRecord& record)
{
    // Bytes past the last field, if any, stay zero.
    std::array<std::uint8_t, SecurityRecord::kSize> out{};
    Writer writer(out);
    eachField(record, writer);
    return out;
}

std::optional<SecurityRecord> decodeSecurityRecord(std::span<const std::uint8_t> bytes)
{
    // Shorter input is refused. Longer input is read only up to kSize, and the rest is ignored.
    if (bytes.size() < SecurityRecord::kSize) {
        return std::nullopt;
    }
    SecurityRecord record;
    // The first byte is the version field itself, looked at before decoding to decide whether
    // texts are unscrambled.
    Reader reader(bytes, bytes[0] != 1);
    eachField(record, reader);
    return record;
}

std::string linkPortDigits(std::uint16_t port) { return std::to_string(port); }

std::array<std::uint8_t, 2> linkPortBytes(std::uint16_t port)
{
    // Port 1433 gives {0x99, 0x05}, the same byte order Writer::number uses.
    return {static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)};
}

namespace {

std::string iniValue(const std::filesystem::path& file, const char* section, const char* key)
{
    std::string text;
    // Any read or parse failure gives the empty string, which callers treat as an unset value.
    if (files::readSmallFile(file, text, nullptr, 1024 * 1024) != files::ReadResult::Ok) {
        return {};
    }
    files::IniDocument ini;
    if (!ini.load(text)) {
        return {};
    }
    return ini.value(section, key);
}

std::string trimmed(std::string_view text)
{
    // Every byte up to and including the space counts as blank, so a carriage return left by a
    // CRLF line is removed too.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

}  // namespace

bool manufacturingMode(const std::filesystem::path& programDir)
{
    // Only the exact text "1" turns the mode on. A missing file, "01" or "yes" all leave it off.
    const std::string value = trimmed(iniValue(programDir / "Vantor.ini", "OPTIONS", "ManufacturingInfo"));
    return value == "1";
}

SecuritySettings::SecuritySettings(std::filesystem::path parentDir) : parentDir_(std::move(parentDir)) {}

std::filesystem::path SecuritySettings::defaultFile() const { return parentDir_ / "Trakwell.ssf"; }

std::filesystem::path SecuritySettings::currentFile() const
{
    const std::string named = iniValue(parentDir_ / "VantorSettings.ini", "OPTIONS", "CurrentSecurityFile");
    // An empty entry, or an unreadable ini, falls back to Trakwell.ssf in parentDir. A named path
    // is used as written.
    return named.empty() ? defaultFile() : std::filesystem::path(named);
}

std::filesystem::path SecuritySettings::orDefault(const std::filesystem::path& path) const
{
    return path.empty() ? defaultFile() : path;
}

bool SecuritySettings::securityEnabled(const std::filesystem::path& path)
{
    // An empty path means the file named in VantorSettings.ini. A read failure throws
    // SecurityFileError from loadSecuritySettings instead of giving false.
    const auto file = path.empty() ? currentFile() : path;
    const Load loaded = loadSecuritySettings(file);
    // A file refused as too short says nothing about the settings.
    if (loaded != Load::Loaded && loaded != Load::Upgraded) {
        return false;
    }
    // After an upgrade this is 1, because saveSecuritySettings set it on record_.
    return record_.enabled == 1;
}

SecuritySettings::Load SecuritySettings::loadSecuritySettings(const std::filesystem::path& path)
{
    const auto file = orDefault(path);
    std::string content;
    // On a missing or refused file, record_ keeps whatever it held before.
    switch (files::readSmallFile(file, content, nullptr, 64 * 1024)) {
    case files::ReadResult::Missing: return Load::Missing;
    case files::ReadResult::Failed: throw SecurityFileError("cannot read the security settings file " + file.string());
    case files::ReadResult::Ok: break;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    auto decoded = decodeSecurityRecord(bytes);
    if (!decoded) {
        return Load::Refused;
    }
    record_ = *decoded;
    // Any version other than 1, including 0, is kept as read, with no save.
    if (record_.version != 1) {
        return Load::Loaded;
    }
    // The old plain file becomes a current one; saving sets version 2 and
    // enabled, as the stored file then says.
    if (!saveSecuritySettings(file)) {
        throw SecurityFileError("cannot upgrade the security settings file " + file.string());
    }
    return Load::Upgraded;
}

bool SecuritySettings::saveSecuritySettings(const std::filesystem::path& path)
{
    const auto file = orDefault(path);
    // Each save changes record_ itself to version 2 and enabled before encoding, so this object's
    // later checks of its record agree with the stored file.
    record_.version = 2;
    record_.enabled = 1;
    const auto stored = encodeSecurityRecord(record_);
    files::FileInfo existing;
    std::string old;
    // The existing file is read only for its file information. That information is passed to
    // replaceFile when the read succeeded, and null otherwise.
    const bool exists = files::readSmallFile(file, old, &existing, 64 * 1024) == files::ReadResult::Ok;
    const std::string_view content(reinterpret_cast<const char*>(stored.data()), stored.size());
    return files::replaceFile(files::replacementTarget(file), content, exists ? &existing : nullptr);
}

std::uint16_t SecuritySettings::linkPort()
{
    // securityEnabled() has just loaded the current file's record.
    return securityEnabled() ? record_.linkPort : kDefaultLinkPort;
}

}  // namespace corax::cardmate
