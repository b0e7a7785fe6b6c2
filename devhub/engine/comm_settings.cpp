// "mastp.ini": read at open, interface change and window show; written at OK
// and at close. Keys carry spaces and "/" ("TCP/IP server"), so the file goes
// through SimpleIni, which keeps them as they are, along with every key,
// section and comment that devhub does not write. What SimpleIni cannot
// keep: lines without "=", comments after the last key, a UTF-8 signature and
// CR LF line ends (a saved file has LF ends and two blank lines before each
// section).
//
// The file holds the GPRS password in plain text, as the format has it. So a
// new file is created readable and writable by its owner only, and a save
// never loosens an existing file's mode.
#include "engine/comm_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <cstdint>
#include <string_view>
#include <system_error>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "engine/comm_settings_detail.hpp"

namespace corax::devhub {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSettings = "Settings";
constexpr const char* kGprs = "GPRS";

// Anything this large is not a settings file; refusing it keeps a stray
// device or image from being read into memory.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (write-back errors
    // can surface here).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary file beside the target that is removed unless it was renamed.
class TempFile {
public:
    explicit TempFile(const fs::path& target)
    {
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // Built by appending: GCC 12 at -O3 misreports `"." + string` (-Wrestrict).
        std::string name(".");
        name += target.filename().string();
        name += ".XXXXXX";
        path_ = (dir / name).string();
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0)
            path_.clear();
    }
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool closeFile()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    bool renameTo(const fs::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

enum class ReadResult { Ok, Missing, Failed };

struct FileInfo {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

ReadResult readWholeFile(const fs::path& path, std::string& text, FileInfo* info)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize)
        return ReadResult::Failed;
    if (info != nullptr)
        *info = FileInfo{st.st_mode & 07777, st.st_uid, st.st_gid};
    text.clear();
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadResult::Failed;
        if (n == 0)
            break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > static_cast<std::size_t>(kMaxFileSize))
            return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void configure(CSimpleIniA& ini)
{
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    // key=value without blanks around "=", as the file has always been written.
    ini.SetSpaces(false);
}

std::string valueOf(const CSimpleIniA& ini, const char* section, const char* key)
{
    const char* value = ini.GetValue(section, key, "");
    return value != nullptr ? std::string(value) : std::string();
}

bool setValue(CSimpleIniA& ini, const char* section, const char* key, const std::string& value)
{
    return ini.SetValue(section, key, singleLineValue(value).c_str()) >= 0;
}

// When the settings file is a symbolic link, its target is replaced and the
// link kept.
fs::path resolveTarget(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return path;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

bool replaceAtomically(const fs::path& target, std::string_view content, const FileInfo* existing)
{
    TempFile temp(target);
    if (!temp.valid())
        return false;
    // mkostemp creates owner-only; an existing file keeps its mode where it
    // is stricter than that, and its owner where we are allowed to keep it.
    const mode_t mode = existing != nullptr ? (existing->mode & kOwnerOnly) : kOwnerOnly;
    if (::fchmod(temp.fd(), mode) != 0)
        return false;
    if (existing != nullptr && (existing->uid != ::geteuid() || existing->gid != ::getegid()))
        static_cast<void>(::fchown(temp.fd(), existing->uid, existing->gid));
    if (!writeAll(temp.fd(), content) || ::fsync(temp.fd()) != 0 || !temp.closeFile())
        return false;
    if (!temp.renameTo(target))
        return false;
    // Make the rename itself durable; a failure here leaves a complete file.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid())
        static_cast<void>(::fsync(dirFd.get()));
    return true;
}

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

std::string singleLineValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value)
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    return out;
}

CommSettings parseCommSettings(std::string_view text)
{
    CSimpleIniA ini;
    configure(ini);
    if (ini.LoadData(text.data(), text.size()) < 0)
        return {};
    CommSettings s;
    s.communication = valueOf(ini, kSettings, "Communication");
    s.serialNumber = valueOf(ini, kSettings, "Serial Number");
    s.bluetoothAddr = valueOf(ini, kSettings, "Bluetooth Addr");
    s.gprsUser = valueOf(ini, kGprs, "Default User");
    s.gprsPass = valueOf(ini, kGprs, "Default Pass");
    s.serverIp = valueOf(ini, kGprs, "TCP/IP server");
    s.serverPort = valueOf(ini, kGprs, "TCP/IP port");
    s.proxyIp = valueOf(ini, kGprs, "Proxy server");
    s.proxyPort = valueOf(ini, kGprs, "Proxy port");
    s.useProxy = valueOf(ini, kGprs, "Use Proxy") == "Yes";
    s.gsmNumber = valueOf(ini, kGprs, "Corax GSM number");
    return s;
}

std::optional<std::string> mergeCommSettings(std::optional<std::string_view> existing, const CommSettings& settings)
{
    CSimpleIniA ini;
    configure(ini);
    if (existing && ini.LoadData(existing->data(), existing->size()) < 0)
        return std::nullopt;
    const bool ok = setValue(ini, kSettings, "Communication", settings.communication) &&
                    setValue(ini, kSettings, "Serial Number", settings.serialNumber) &&
                    setValue(ini, kSettings, "Bluetooth Addr", settings.bluetoothAddr) &&
                    setValue(ini, kGprs, "Default User", settings.gprsUser) &&
                    setValue(ini, kGprs, "Default Pass", settings.gprsPass) &&
                    setValue(ini, kGprs, "TCP/IP server", settings.serverIp) &&
                    setValue(ini, kGprs, "Proxy server", settings.proxyIp) &&
                    setValue(ini, kGprs, "Proxy port", proxyPortText(settings.proxyPort)) &&
                    setValue(ini, kGprs, "Use Proxy", settings.useProxy ? "Yes" : "No");
    std::string content;
    if (!ok || ini.Save(content) < 0)
        return std::nullopt;
    return content;
}

std::filesystem::path defaultSettingsPath()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return fs::path(kSettingsFileName);
    return exe.parent_path() / kSettingsFileName;
}

CommSettings loadCommSettings(const std::filesystem::path& path)
{
    try {
        std::string text;
        if (readWholeFile(path, text, nullptr) != ReadResult::Ok)
            return {};
        return parseCommSettings(text);
    } catch (...) {
        return {};
    }
}

bool saveCommSettings(const std::filesystem::path& path, const CommSettings& settings)
{
    try {
        const fs::path target = resolveTarget(path);

        std::string text;
        FileInfo info;
        const ReadResult read = readWholeFile(target, text, &info);
        if (read == ReadResult::Failed)
            return false;  // never replace what could not be read: its other keys would be lost
        const bool exists = read == ReadResult::Ok;
        // A file its owner made read-only stays as it is.
        if (exists && ::access(target.c_str(), W_OK) != 0)
            return false;
        const auto content = mergeCommSettings(exists ? std::optional<std::string_view>(text) : std::nullopt,
                                               settings);
        if (!content)
            return false;
        return replaceAtomically(target, *content, exists ? &info : nullptr);
    } catch (...) {
        return false;
    }
}

}  // namespace corax::devhub
