/*
 * Carries out the local I/O the drive back-ends share. FdVolume reads at byte offsets with pread.
 * MountedFiles writes below a mount root after checking that each relative path stays inside it.
 * runProgram spawns a helper with the current environment plus extra entries, its standard streams
 * on /dev/null, and waits for its exit status. Raw reads go through FdVolume, writes to a mounted
 * card through MountedFiles, and mtools or mkfs.fat through runProgram.
 */
#include "drives/local_io.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "files/atomic_file.hpp"

// The process environment, copied into each spawned program's.
extern char** environ;

namespace corax::cardmate {
namespace fs = std::filesystem;

FdVolume::~FdVolume() { ::close(fd_); }

long FdVolume::read(std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked, so the loop goes on at offset + done until the
        // span is full.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file or device: the short count is returned, for example 200 when only 200 bytes
        // remain past offset.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

std::unique_ptr<RawVolume> openRawFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<FdVolume>(fd);
}

namespace {

// "" and names with "..", "." or empty parts are refused: the card logic
// gives single folder names, and nothing may point outside the mount.
bool safeRelative(const std::string& path)
{
    // An absolute path would make root_ / path drop root_ entirely, so it is refused.
    if (path.empty() || path.front() == '/')
        return false;
    for (const auto& part : fs::path(path)) {
        // A trailing slash yields an empty last element when a path is iterated, so "A/" is
        // refused as well.
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

}  // namespace

bool MountedFiles::exists(const std::string& path)
{
    // symlink_status looks at the entry itself, so a link counts as present without being
    // followed.
    if (path.empty())
        return true;
    std::error_code ec;
    return safeRelative(path) && fs::exists(fs::symlink_status(root_ / path, ec));
}

bool MountedFiles::makeFolders(const std::string& path)
{
    std::error_code ec;
    if (!safeRelative(path))
        return false;
    // create_directories succeeds when the folders already exist; is_directory then confirms that
    // the result is a folder.
    fs::create_directories(root_ / path, ec);
    return !ec && fs::is_directory(root_ / path, ec);
}

bool MountedFiles::copyIn(const fs::path& local, const std::string& path)
{
    // Plain reads and writes, then fsync before close: the raw volume is read
    // right after, and a copy the file system still holds back (sendfile
    // into a FUSE mount, for one) would show an empty file there.
    if (!safeRelative(path))
        return false;
    const int in = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_NOFOLLOW: a symbolic link at the target name makes the open fail instead of writing where
    // it points.
    const int out = ::open((root_ / path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = out >= 0;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // n == 0 is the end of the input and means success; a read error leaves ok false.
            ok = n == 0;
            break;
        }
        ok = files::writeAll(out, std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    // fsync runs only when every write succeeded, and a failing close also fails the copy.
    ok = ok && ::fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    ::close(in);
    return ok;
}

bool MountedFiles::replaceFile(const std::string& path, std::span<const std::uint8_t> content)
{
    if (!safeRelative(path))
        return false;
    // The content goes into a TempFile and becomes `path` only when commit succeeds.
    files::TempFile temp(root_ / path);
    return temp.valid() && files::writeAll(temp.fd(), content) && temp.commit(root_ / path);
}

bool MountedFiles::flush()
{
    // syncfs(2) on the mount: the card's own buffers reach the device before
    // the raw volume is read again.
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // syncfs flushes the whole file system that holds root_, not only one file.
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // The inherited entries come first, then those of extraEnv.
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    for (const auto& e : extraEnv)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin, stdout and stderr all go to /dev/null, so a helper can neither wait for
    // input nor write to the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up in PATH; a non-zero rc means the child was never started.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Waits again when a signal interrupts waitpid.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal also gives -1, the same as a program that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corax::cardmate
