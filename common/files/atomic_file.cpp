/*
 * Implements whole-file replacement with POSIX descriptors. TempFile makes a uniquely named file
 * beside the target. replaceFile sets that file's mode and owner, fills it through writeAll and
 * hands it to commit, which syncs, closes and renames it over the target. readSmallFile supplies
 * the current content together with the mode and owner that replaceFile takes as `existing`. Until
 * commit succeeds, the TempFile destructor unlinks the temporary name, so a failed replacement
 * leaves only the old file.
 */
#include "files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace corax::files {

namespace fs = std::filesystem;

namespace {

// Read and write for the owner only (0600). It is used as the mode of a new file and as a mask
// over an existing mode: 0644 becomes 0600 and 0400 stays 0400.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// Closes the descriptor it holds when it leaves scope; a negative value from a failed open is kept
// but never closed. Copying is deleted so no descriptor is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The folder for the temporary file and for the sync after the rename; a bare name such as
// "mastp.ini" has no parent path, so "." stands in.
fs::path folderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

}  // namespace

// Loops because write may take fewer bytes than asked; each pass drops the written bytes from the
// front of the span. An empty span returns true without calling write.
bool writeAll(int fd, std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return also counts as failure, so a descriptor that stops taking data cannot make
        // the loop spin forever.
        if (n <= 0)
            return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeAll(int fd, std::string_view data)
{
    return writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// For target "cfg/mastp.ini" the template is "cfg/.mastp.ini.XXXXXX"; mkostemp replaces the X's
// inside path_ itself, which is why path_ is a writable string.
TempFile::TempFile(const fs::path& target)
{
    // Built by appending: GCC 12 at -O3 misreports `"." + string` (-Wrestrict).
    std::string name(".");
    name += target.filename().string();
    name += ".XXXXXX";
    path_ = (folderOf(target) / name).string();
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    // Clearing the path keeps the destructor from unlinking a name that was never created.
    if (fd_ < 0)
        path_.clear();
}

TempFile::~TempFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

bool TempFile::commit(const fs::path& target)
{
    if (fd_ < 0)
        return false;
    // fd_ is set to -1 before anything can fail, so the destructor never closes it again; path_
    // still names the file, so a failure below leaves it to be removed.
    const int fd = fd_;
    fd_ = -1;
    const bool synced = ::fsync(fd) == 0;
    // Write-back errors can surface at close.
    if (::close(fd) != 0 || !synced)
        return false;
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return false;
    // After the rename the temporary name is gone, so the destructor must not unlink it; from here
    // on the result is true.
    path_.clear();
    // Make the rename itself durable; a failure here leaves a complete file.
    const Descriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        static_cast<void>(::fsync(folder.get()));
    return true;
}

// The fstat size check refuses a file that is already too large; the check in the loop also
// catches one that grows while being read. After a failure in the loop, `text` holds a partial
// read.
ReadResult readSmallFile(const fs::path& path, std::string& text, FileInfo* info, std::size_t maxSize)
{
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > maxSize)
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
        if (text.size() > maxSize)
            return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

bool replaceFile(const fs::path& target, std::string_view content, const FileInfo* existing)
{
    TempFile temp(target);
    if (!temp.valid())
        return false;
    // mkostemp creates owner-only; an existing file keeps its mode where it
    // is stricter than that, and its owner where we are allowed to keep it.
    const mode_t mode = existing != nullptr ? (existing->mode & kOwnerOnly) : kOwnerOnly;
    if (::fchmod(temp.fd(), mode) != 0)
        return false;
    // fchown is tried only when the owner differs from the effective ids, and its result is
    // ignored. When it is refused, the new file stays under the process's own ids and the
    // replacement still goes ahead.
    if (existing != nullptr && (existing->uid != ::geteuid() || existing->gid != ::getegid()))
        static_cast<void>(::fchown(temp.fd(), existing->uid, existing->gid));
    // If writing fails, temp's destructor closes and removes the temporary file, leaving the
    // target untouched.
    return writeAll(temp.fd(), content) && temp.commit(target);
}

fs::path replacementTarget(const fs::path& path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, not at what it points to. A path that is no link,
    // or does not exist, is returned unchanged, and so is the link on any resolve error.
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return path;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

}  // namespace corax::files
