/*
 * Installs the udev access rule as a privileged helper. installRule checks that udev is present,
 * gathers the ids through idsFor and renders the rule text. It then writes the rule through a
 * temporary file into a rules folder reached by openTrustedFolder, and asks udevadm to reload its
 * rules and re-trigger USB devices. openTrustedFolder walks down from system.root one part at a
 * time, each lookup relative to the folder's descriptor just checked, and refuses symbolic links
 * and any folder not owned by system.owner or writable by group or others. Fd owns every
 * descriptor, so all early returns close what was opened.
 */
#include "rule_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files/atomic_file.hpp"
#include "usb_ids.hpp"

namespace corax::drvsetup {
namespace fs = std::filesystem;

namespace {

// Owns one descriptor, -1 meaning none. Declaring the move constructor deletes copying, so the
// descriptor is closed exactly once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // Swapping hands the old descriptor to `other`, whose destructor closes it, so assigning
        // over an open Fd does not leak it.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // False for -1, which is what open and openat return on failure.
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Permission bits as four octal digits. For example, mode 040775 gives "0775": the mask drops the
// file type bits so the text fits the buffer.
std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Empty when `st` is a folder (or file) only `owner` can change.
std::string untrusted(const struct stat& st, uid_t owner, const fs::path& shown)
{
    // Trusted only when owned by `owner` with no group or other write bit: 0755 passes, 0775 and
    // 0757 do not.
    if (st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return {};
    return shown.string() + " can be changed by others than root (owner " + std::to_string(st.st_uid) + ", mode " +
           octal(st.st_mode) + "): make it root's, writable only by root";
}

// Why `name` in the folder `dir` could not be opened as a folder.
std::string notAFolder(int dir, const char* name, const fs::path& shown, int error)
{
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link is named as a link whatever errno
    // the refused O_NOFOLLOW open gave.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return shown.string() + " is a symbolic link: it must be a real folder";
    if (error == ENOTDIR)
        return shown.string() + " is not a folder";
    return "cannot open " + shown.string() + ": " + std::strerror(error);
}

// Result of openTrustedFolder. `fd` is the deepest folder opened, and it is the requested folder
// only when failure stays Installed and missing is false.
struct Opened {
    Fd fd;
    InstallStatus failure = InstallStatus::Installed;  // Installed: no failure
    std::string message;
    bool missing = false;  // a folder on the way does not exist (and was not to be made)
};

// Opens root/relative folder by folder without following a symbolic link,
// each one checked before the next is looked up in it; with `create`,
// missing ones are made 0755.
Opened openTrustedFolder(const HelperSystem& system, const fs::path& relative, bool create)
{
    Opened out;
    // O_DIRECTORY makes this fail unless root is a folder. Root itself is opened following links;
    // only the parts below it use O_NOFOLLOW.
    out.fd = Fd(::open(system.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::path shown = system.root;
    struct stat st {};
    if (!out.fd || ::fstat(out.fd.get(), &st) != 0) {
        out.failure = InstallStatus::Failed;
        out.message = "cannot open " + shown.string() + ": " + std::strerror(errno);
        return out;
    }
    // Root is checked like every part below it, so a group-writable root refuses the whole walk.
    if (auto why = untrusted(st, system.owner, shown); !why.empty()) {
        out.failure = InstallStatus::Refused;
        out.message = std::move(why);
        return out;
    }
    // Each part is looked up through the descriptor of the folder checked just before, never
    // through a path string, so replacing an upper folder after its check cannot redirect the
    // walk.
    for (const auto& part : relative) {
        const std::string name = part.string();
        shown /= part;
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(out.fd.get(), name.c_str(), kFlags));
        // Without `create`, a missing part is not an error: `missing` tells the caller to treat it
        // as nothing to read.
        if (!next && errno == ENOENT && !create) {
            out.missing = true;
            return out;
        }
        if (!next && errno == ENOENT) {
            const bool made = ::mkdirat(out.fd.get(), name.c_str(), 0755) == 0;
            // EEXIST means the folder appeared between the open and mkdirat; the reopen below then
            // checks it like any existing folder.
            if (!made && errno != EEXIST) {
                out.failure = InstallStatus::Failed;
                out.message = "cannot create " + shown.string() + ": " + std::strerror(errno);
                return out;
            }
            // `made` is false on EEXIST, so a folder made by someone else keeps its mode and must
            // pass the ownership and write check below.
            next = Fd(::openat(out.fd.get(), name.c_str(), kFlags));
            // The caller's umask (000 or 077) must not decide who can read
            // or write the rules: a new folder is 0755, whatever it says.
            if (next && made && ::fchmod(next.get(), 0755) != 0) {
                out.failure = InstallStatus::Failed;
                out.message = "cannot set the mode of " + shown.string() + ": " + std::strerror(errno);
                return out;
            }
        }
        if (!next) {
            const int error = errno;
            // ELOOP (a link refused by O_NOFOLLOW) and ENOTDIR (not a folder) are refusals about
            // what the path holds. Any other error is a failure.
            out.failure = error == ELOOP || error == ENOTDIR ? InstallStatus::Refused : InstallStatus::Failed;
            out.message = notAFolder(out.fd.get(), name.c_str(), shown, error);
            return out;
        }
        // The checks use fstat on the opened descriptor, so they judge the very folder that the
        // next lookup goes through.
        if (::fstat(next.get(), &st) != 0) {
            out.failure = InstallStatus::Failed;
            out.message = "cannot look at " + shown.string() + ": " + std::strerror(errno);
            return out;
        }
        if (auto why = untrusted(st, system.owner, shown); !why.empty()) {
            out.failure = InstallStatus::Refused;
            out.message = std::move(why);
            return out;
        }
        // The move swaps, so the previous folder's descriptor ends up in `next` and is closed when
        // `next` leaves scope at the end of this pass.
        out.fd = std::move(next);
    }
    return out;
}

// The built-in ids, then those of the trusted list that are new.
InstallResult idsFor(const HelperSystem& system)
{
    // status starts as Failed, and each success path below sets Installed itself.
    InstallResult result;
    result.ids = builtInIds();
    // relative_path drops the leading slash so the list is found below system.root. For example,
    // root /tmp/t gives /tmp/t/etc/corax/usbbridge-ids.txt.
    const fs::path list = fs::path(kTrustedIdList).relative_path();
    const fs::path shownList = system.root / list;
    // With create false, reading the list never makes folders.
    auto folder = openTrustedFolder(system, list.parent_path(), false);
    if (folder.failure != InstallStatus::Installed) {
        result.status = folder.failure;
        result.message = folder.message;
        return result;
    }
    // A missing folder on the way means there is no list: only the built-in ids are used.
    if (folder.missing) {
        result.status = InstallStatus::Installed;
        return result;
    }
    const std::string name = list.filename().string();
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the S_ISREG check below then
    // refuses it.
    Fd file(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file && errno == ENOENT) {
        result.status = InstallStatus::Installed;
        return result;
    }
    struct stat st {};
    // A failed open other than ENOENT, a failed fstat or a non-regular file, including a link
    // refused by O_NOFOLLOW, is a refusal.
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = InstallStatus::Refused;
        result.message = shownList.string() + " is not a regular file";
        return result;
    }
    if (auto why = untrusted(st, system.owner, shownList); !why.empty()) {
        result.status = InstallStatus::Refused;
        result.message = std::move(why);
        return result;
    }
    // A list of a few ids is a few hundred bytes.
    constexpr std::size_t kMaxList = 64 * 1024;
    std::string text;
    char buffer[4096];
    for (;;) {
        // An EINTR read is retried, and 0 marks end of file.
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.status = InstallStatus::Failed;
            result.message = "cannot read " + shownList.string() + ": " + std::strerror(errno);
            return result;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after every append, so at most one 4096-byte buffer past kMaxList is held before
        // refusing.
        if (text.size() > kMaxList) {
            result.status = InstallStatus::Refused;
            result.message = shownList.string() + " is larger than a list of ids can be";
            return result;
        }
    }
    const auto parsed = usb::parseIdList(text);
    // Built-in ids keep their places first. A listed id already present, built-in or earlier in
    // the list, is skipped, so the rule never names an id twice.
    for (const auto& id : parsed.ids) {
        if (std::find(result.ids.begin(), result.ids.end(), id) == result.ids.end())
            result.ids.push_back(id);
    }
    // Parser warnings do not stop the install. Each is prefixed with the list's path and joined to
    // the others with "; ".
    for (const auto& warning : parsed.warnings)
        result.message += (result.message.empty() ? "" : "; ") + shownList.string() + " " + warning;
    result.status = InstallStatus::Installed;
    return result;
}

// For values up to 0xffff, e.g. vendor 0x4b4 and product 0x8613 give "04b4:8613", which is nine
// characters plus the terminator.
std::string hexId(const usb::UsbId& id)
{
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    return text;
}

}  // namespace

InstallResult installRule(const HelperSystem& system, const CommandRunner& run)
{
    // The same probe of system.root decides both whether udev is there and which access form the
    // rule uses.
    const AccessChoice choice = chooseAccess(probeSystem(system.root));
    if (!choice.supported)
        return {InstallStatus::Failed, "this system runs no udev, so a udev rule cannot give access", {}, {}};

    // The ids are settled before anything is written, so a refused or unreadable list returns with
    // no rule file touched.
    InstallResult result = idsFor(system);
    if (result.status != InstallStatus::Installed)
        return result;
    result.access = choice.access;
    const std::string text = ruleText(result.ids, result.access);

    const fs::path relativeFolder = fs::path(kRulesFolder).relative_path();
    const fs::path folder = system.root / relativeFolder;
    const fs::path path = folder / kRulesFileName;
    // Checked folder by folder; once the last one is known to be root's
    // alone, nobody else can swap anything below it.
    auto opened = openTrustedFolder(system, relativeFolder, true);
    if (opened.failure != InstallStatus::Installed)
        return {opened.failure, opened.message, {}, {}};
    files::TempFile temp(path);
    if (!temp.valid())
        return {InstallStatus::Failed, "cannot write in " + folder.string() + ": " + std::strerror(errno), {}, {}};
    // udev reads rules as root, but a rule file is world-readable by custom.
    if (!files::writeAll(temp.fd(), text) || ::fchmod(temp.fd(), 0644) != 0)
        return {InstallStatus::Failed, "cannot write " + path.string() + ": " + std::strerror(errno), {}, {}};
    if (!temp.commit(path))
        return {InstallStatus::Failed, "cannot replace " + path.string() + ": " + std::strerror(errno), {}, {}};

    // Applying the rule to the devices plugged in makes sense only once udev
    // has read it.
    const std::string udevadm = udevadmPath();
    // The trigger runs only if the reload returned 0. Either failing leaves status Installed, with
    // a note appended after any list warnings.
    if (run({udevadm, "control", "--reload-rules"}) != 0 ||
        run({udevadm, "trigger", "--action=add", "--subsystem-match=usb"}) != 0) {
        result.message += std::string(result.message.empty() ? "" : "; ") +
                          "the rule is installed, but udev did not apply it: unplug the logger and plug it in again";
    }
    return result;
}

// For example, Plugdev with two ids gives "installed access=plugdev ids=04b4:8613,04b4:1004". Any
// access other than Uaccess is written as plugdev.
std::string installedLine(const InstallResult& result)
{
    std::string line = "installed access=";
    line += result.access == Access::Uaccess ? "uaccess" : "plugdev";
    line += " ids=";
    for (std::size_t i = 0; i < result.ids.size(); ++i)
        line += (i ? "," : "") + hexId(result.ids[i]);
    return line;
}

// The marker is searched for anywhere in the text, so the line may sit inside other output;
// uaccess is tried first.
std::optional<Access> accessInLine(std::string_view text)
{
    if (text.find("installed access=uaccess") != std::string_view::npos)
        return Access::Uaccess;
    if (text.find("installed access=plugdev") != std::string_view::npos)
        return Access::Plugdev;
    return std::nullopt;
}

int runCommand(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The child gets an empty environment: nothing from the caller's variables reaches udevadm.
    char* env[] = {nullptr};
    // udevadm's own words would end up in the window's message; its exit
    // status says all the helper needs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be the absolute path
    // that udevadmPath returns.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A wait interrupted by a signal is retried; any other wait error reports -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal counts as -1, like a failure to start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string udevadmPath()
{
    // The first executable in this fixed order wins. With none found, the first path is returned
    // anyway and running it gives a nonzero result.
    for (const char* path : {"/usr/bin/udevadm", "/bin/udevadm", "/usr/sbin/udevadm", "/sbin/udevadm"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return "/usr/bin/udevadm";
}

}  // namespace corax::drvsetup
