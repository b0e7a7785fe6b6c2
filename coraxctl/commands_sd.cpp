// sd: the logger's SD card: info, ls, get, rm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <utility>

#include "app.hpp"
#include "card_reader.hpp"
#include "devhub.h"
#include "files/atomic_file.hpp"
#include "progress.hpp"
#include "text.hpp"

namespace coraxctl::sd_commands {
namespace {

namespace fat32 = corax::fat32;

// Turns one folder entry into the JSON object that ls emits. A folder's size is always reported as
// 0, whatever its entry holds. name() is given next to the entry's shortName field.
Json entryJson(const fat32::DirEntry& e)
{
    return Json{{"name", e.name()},       {"shortName", e.shortName},
                {"folder", e.isFolder()}, {"size", e.isFolder() ? 0 : e.size},
                {"date", e.dateTime},     {"cluster", e.firstCluster}};
}

// Reports the volume layout that RemoteCard reads from the card, plus the free space that the
// logger reports on its own. Both a JSON object and a text form go to context.emit.
void info(Context& context)
{
    Session session(context);
    RemoteCard card(session);
    // Free space is not worked out from the FAT here. It is the logger's own count in KiB, which
    // the text multiplies by 1024; for example, 2048 gives 2097152 bytes for humanSize.
    const std::uint32_t freeUnits = GetSDFreeSpace();
    const auto& v = card.volume();
    Json out{{"label", v.label},
             {"bytesPerSector", v.bytesPerSector},
             {"sectorsPerCluster", v.sectorsPerCluster},
             {"reservedSectors", v.reservedSectors},
             {"numberOfFats", v.numberOfFats},
             {"sectorsPerFat", v.sectorsPerFat},
             {"rootCluster", v.rootCluster},
             {"firstDataSector", card.geometry().firstDataSector},
             {"freeKiB", freeUnits}};
    std::ostringstream h;
    h << "label              " << printable(v.label) << "\n"
      << "sector / cluster   " << v.bytesPerSector << " bytes / " << unsigned(v.sectorsPerCluster) << " sectors\n"
      << "FATs               " << unsigned(v.numberOfFats) << " x " << v.sectorsPerFat << " sectors\n"
      << "root cluster       " << v.rootCluster << "\n"
      << "free               " << humanSize(double(freeUnits) * 1024) << " (as the logger reports it, in KiB)\n";
    context.emit(out, h.str());
}

// An empty path resolves to the root folder, which has no entry. A path that names a file prints
// just that file's line instead of a listing.
void ls(Context& context, const std::string& path)
{
    Session session(context);
    RemoteCard card(session);
    const auto found = card.resolve(path);
    // A file path stops here, so its parent folder is never listed.
    if (found.entry && !found.entry->isFolder()) {
        context.emit(Json{{"folder", found.path}, {"entries", Json::array({entryJson(*found.entry)})}},
                     found.entry->dateTime + "  " + std::to_string(found.entry->size) + "  " + printable(found.path));
        return;
    }
    const auto listing = card.list(found.folderCluster());
    Json entries = Json::array();
    std::ostringstream h;
    // found.entry is empty only for the root, so the volume label appears only in a root listing.
    if (!found.entry && listing.result.volumeLabel)
        h << "Volume " << printable(*listing.result.volumeLabel) << "\n";
    for (const auto& e : listing.entries) {
        entries.push_back(entryJson(e));
        // The date is left-aligned in 17 columns and the size right-aligned in 12. Folders show
        // <DIR> instead of a size and get a trailing "/".
        h << std::left << std::setw(17) << e.dateTime << "  " << std::right << std::setw(12)
          << (e.isFolder() ? std::string("<DIR>") : std::to_string(e.size)) << "  " << printable(e.name())
          << (e.isFolder() ? "/" : "") << "\n";
    }
    Json out{{"folder", "/" + found.path}, {"entries", entries}};
    if (!found.entry && listing.result.volumeLabel)
        out["label"] = *listing.result.volumeLabel;
    context.emit(out, h.str());
}

// The root and folders are refused as usage errors before anything is sent to the logger.
void rm(Context& context, const std::string& path)
{
    Session session(context);
    RemoteCard card(session);
    const auto found = card.resolve(path);
    if (!found.entry)
        throw Failure(kUsage, "the root folder cannot be deleted");
    if (found.entry->isFolder())
        throw Failure(kUsage, found.path + " is a folder; the logger deletes files only");
    // The logger needs the parent folder's cluster and the file's first cluster. A zero return is
    // handed to session.failed with the path.
    if (DeleteFileOnSD(found.parentCluster, found.entry->firstCluster) == 0)
        session.failed("deleting " + found.path);
    context.emit(Json{{"deleted", "/" + found.path}}, "deleted /" + printable(found.path));
}

// The CLI parser fills these. An empty local means the card's name in the current folder.
struct GetOptions {
    std::string remote;
    std::string local;
    bool resume = false;
    bool force = false;
};

// Where a download goes. A new file is created exclusively (never through a
// symbolic link planted there); --resume appends to the partial file;
// --force over an existing file downloads into a temporary file beside it
// that replaces it only once the whole file came, so that a failed download
// leaves the old file as it was.
class LocalFile {
public:
    // lstat does not follow a symbolic link, so a link at path counts as existing. With resume the
    // file is opened for appending, and O_NOFOLLOW refuses a link. With force the download goes
    // into a TempFile. Otherwise O_EXCL creates the file only if nothing is there.
    LocalFile(const std::filesystem::path& path, bool resume, bool force) : path_(path)
    {
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        if (exists && resume) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        } else if (exists && force) {
            temp_.emplace(path);
            fd_ = temp_->fd();
            // A downloaded file gets the usual mode (the temporary one is owner-only).
            const mode_t mask = ::umask(0);
            ::umask(mask);
            if (fd_ >= 0 && ::fchmod(fd_, 0666 & ~mask) != 0)
                fd_ = -1;
        } else {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            // This branch is also reached when the file exists and neither flag was given. O_EXCL
            // then fails with EEXIST, which becomes a hint about the two flags.
            if (fd_ < 0 && errno == EEXIST)
                throw Failure(kLocalIo,
                              path.string() + " exists (use --resume to continue it or --force to replace it)");
        }
        // errno still holds the error from the failed open or fchmod.
        if (fd_ < 0)
            throw Failure(kLocalIo, "cannot write " + path.string() + ": " + std::strerror(errno));
    }
    // With a temporary file the descriptor comes from TempFile, so only one this class opened
    // itself is closed here. finish sets fd_ to -1, so nothing is closed twice.
    ~LocalFile()
    {
        if (!temp_ && fd_ >= 0)
            ::close(fd_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool replacing() const { return temp_.has_value(); }
    // fstat on the open descriptor gives the current size. With --resume, that is where the next
    // append lands.
    std::uint64_t size() const
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw Failure(kLocalIo, "cannot read the size of " + path_.string());
        return static_cast<std::uint64_t>(st.st_size);
    }
    void write(std::span<const std::uint8_t> data)
    {
        if (!corax::files::writeAll(fd_, data))
            throw Failure(kLocalIo, "cannot write " + path_.string() + ": " + std::strerror(errno) + failureNote());
    }
    // Makes the download the local file: closes it (or renames the
    // temporary file over the old one).
    void finish()
    {
        // fd_ is cleared before commit or close, so the destructor never closes the descriptor a
        // second time, even when this fails.
        const int fd = std::exchange(fd_, -1);
        const bool ok = temp_ ? temp_->commit(path_) : ::close(fd) == 0;
        if (!ok)
            throw Failure(kLocalIo, "cannot write " + path_.string() + ": " + std::strerror(errno) + failureNote());
    }
    // What a failure left behind, for its message.
    std::string failureNote() const
    {
        // In temporary-file mode the old file survives a failure. In the other modes the partial
        // file stays, and --resume can continue it.
        return temp_ ? "; the old file is kept" : " (run again with --resume to continue)";
    }

private:
    std::filesystem::path path_;
    std::optional<corax::files::TempFile> temp_;
    int fd_ = -1;
};

void get(Context& context, const GetOptions& o)
{
    // The conflicting flags are checked before any connection to the logger is opened.
    if (o.resume && o.force)
        throw Failure(kUsage, "give --resume or --force, not both");
    Session session(context);
    RemoteCard card(session);
    const auto found = card.resolve(o.remote);
    // The root has no entry, so it is refused here together with every folder.
    if (!found.entry || found.entry->isFolder())
        throw Failure(kUsage, "/" + found.path + " is a folder; give a file");
    const auto& entry = *found.entry;
    // Without a local name, the card's name passes through fat32::localFileName and lands in the
    // current folder.
    const std::filesystem::path local = o.local.empty() ? fat32::localFileName(entry.name()) : o.local;

    LocalFile out(local, o.resume, o.force);
    // Resuming starts at the local size; for example, 1536 bytes already here for a 4000-byte file
    // continues at byte 1536. Without --resume the offset is always 0.
    std::uint64_t offset = o.resume ? out.size() : 0;
    // A local file larger than the card's cannot be a prefix of it, so nothing is appended.
    if (offset > entry.size)
        throw Failure(kLocalIo, local.string() + " is larger than /" + found.path + "; not resuming");

    const auto began = std::chrono::steady_clock::now();
    // Progress starts at offset, so a resumed download shows the bytes already here as done.
    Progress progress(context.showProgress(), entry.size, offset);
    std::array<std::uint8_t, DEVHUB_DOWNLOAD_LARGE_BLOCK> block{};
    const std::uint64_t startedAt = offset;
    // A file's first cluster 0 means it holds nothing: no request at all.
    while (offset < entry.size && entry.firstCluster != 0) {
        const std::uint64_t remaining = entry.size - offset;
        // Each request asks for at most one block; for example, 5000 bytes left with 4096-byte
        // blocks gives 4096, then 904.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, block.size()));
        // True only with the whole block (512 or 4096 bytes): a reply that
        // broke off is a failure, never a block of stale bytes.
        if (SendGetDownloadLogData(entry.firstCluster, static_cast<std::uint32_t>(offset), count, block.data(),
                                   static_cast<int32_t>(block.size())) == 0) {
            // The bar is brought to its final state before the failure is reported, and
            // failureNote says what stayed on disk.
            progress.update(offset, true);
            session.failed("downloading /" + found.path + " at byte " + std::to_string(offset) + out.failureNote());
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, count));
        out.write(std::span(block).first(n));
        offset += n;
        progress.update(offset);
    }
    progress.update(offset, true);
    // The local file must hold exactly what the card's folder entry says.
    const std::uint64_t got = out.size();
    // got comes from the file itself, so with --resume it includes the bytes from earlier runs.
    if (got != entry.size)
        throw Failure(kRefused, "/" + found.path + " is " + std::to_string(entry.size) + " bytes on the card, but " +
                                    std::to_string(got) + " bytes came" + out.failureNote());
    // Only after the size check does the download become the local file. A temporary file replaces
    // the old one only at this point.
    out.finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // bytes counts only this run's transfer. resumedFrom is the local size it started from.
    context.emit(Json{{"remote", "/" + found.path},
                      {"local", local.string()},
                      {"size", entry.size},
                      {"resumedFrom", startedAt},
                      {"bytes", offset - startedAt},
                      {"seconds", seconds}},
                 context.options.quiet ? ""
                                       : "/" + printable(found.path) + " -> " + printable(local.string()) + " (" +
                                             std::to_string(offset - startedAt) + " bytes)");
}

// Registers the sd command group and its info, ls, get and rm subcommands. The sd sync
// registration later looks up this "sd" command by name.
const Registration registration(40, [](CLI::App& app, Context& context) {
    auto* sd = app.add_subcommand("sd", "the logger's SD card: info, ls, get, rm");
    // Exactly one subcommand must follow sd.
    sd->require_subcommand(1);

    sd->add_subcommand("info", "volume label, layout and free space")->callback([&context] {
        run(context, [&] { info(context); });
    });

    auto* lsCommand = sd->add_subcommand("ls", "list a folder (long names, sizes, dates); default the root folder");
    // The option values live in shared_ptrs captured by the callbacks, so they outlive this
    // registration lambda until the parser fires the callback.
    auto lsPath = std::make_shared<std::string>();
    lsCommand->add_option("folder", *lsPath, "folder on the card, e.g. LOGS or \"Vehicle structures/Golf\"");
    lsCommand->callback([&context, lsPath] { run(context, [&] { ls(context, *lsPath); }); });

    auto* getCommand =
        sd->add_subcommand("get", "download a file; with --resume continue a partial local file from its size");
    auto getOptions = std::make_shared<GetOptions>();
    // The remote file is required. The local name may be left out, and get then uses the card's
    // name.
    getCommand->add_option("remote", getOptions->remote, "file on the card")->required();
    getCommand->add_option("local", getOptions->local, "local file (default: the card's name in this folder)");
    getCommand->add_flag("--resume", getOptions->resume, "continue a partial local file from its size");
    getCommand->add_flag("--force", getOptions->force,
                         "replace an existing local file (only once the whole file came; else it stays)");
    getCommand->callback([&context, getOptions] { run(context, [&] { get(context, *getOptions); }); });

    auto* rmCommand = sd->add_subcommand("rm", "delete a file on the card");
    auto rmPath = std::make_shared<std::string>();
    // rm takes exactly one required card path.
    rmCommand->add_option("file", *rmPath, "file on the card")->required();
    rmCommand->callback([&context, rmPath] { run(context, [&] { rm(context, *rmPath); }); });
});

}  // namespace
}  // namespace coraxctl::sd_commands
