// sd sync: the logger's card (or one folder of it) mirrored into a local
// folder, for a workshop or a fleet that wants every recording on disk.
//
// What a run decides for each file of the card (its folder entry against
// the local copy and the manifest of the last runs):
//   no local copy                 download (into a partial file beside it,
//                                 renamed to the name once it is whole)
//   same size and card date       nothing
//   local smaller, same date      continue from the local size (as --resume)
//   local larger, or date changed download again beside it (partial file),
//                                 replacing it only once the new one is whole
// Nothing local is ever deleted. A partial file ".NAME.corax-part" is
// continued by the next run when the manifest says it belongs to the same
// card date; so a run stopped anyhow (Ctrl-C, a lost link, a killed
// process) leaves whole files and partial files a later run completes.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.hpp"
#include "card_reader.hpp"
#include "devhub.h"
#include "files/atomic_file.hpp"
#include "progress.hpp"
#include "text.hpp"

namespace coraxctl::sd_sync_commands {
namespace {

namespace fat32 = corax::fat32;
namespace fs = std::filesystem;

constexpr const char* kManifestName = ".corax-sync.json";
constexpr const char* kPartSuffix = ".corax-part";
// A local name component may hold at most this many bytes (NAME_MAX).
constexpr std::size_t kNameMax = 255;

std::string errnoText() { return std::strerror(errno); }

// ---- card dates ----

// The entry's date and time as the card holds them (the logger's local
// time, to two seconds): "YYYY-MM-DD HH:MM:SS".
std::string cardDate(const fat32::DirEntry& e)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (e.date >> 9), (e.date >> 5) & 0x0Fu,
                  e.date & 0x1Fu, e.time >> 11, (e.time >> 5) & 0x3Fu, (e.time & 0x1Fu) * 2);
    return text;
}

// The same as a time on this PC (read as local time, as mtools does); none
// for a date the card cannot mean (month 0, day 0).
std::optional<std::time_t> cardTime(const fat32::DirEntry& e)
{
    std::tm t{};
    t.tm_year = 80 + (e.date >> 9);
    t.tm_mon = ((e.date >> 5) & 0x0F) - 1;
    t.tm_mday = e.date & 0x1F;
    t.tm_hour = e.time >> 11;
    t.tm_min = (e.time >> 5) & 0x3F;
    t.tm_sec = (e.time & 0x1F) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return std::nullopt;
    const std::time_t when = std::mktime(&t);
    return when == static_cast<std::time_t>(-1) ? std::nullopt : std::optional(when);
}

bool setModified(const fs::path& path, const fat32::DirEntry& e)
{
    const auto when = cardTime(e);
    if (!when)
        return true;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {*when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

// ---- SHA-256 of a local file ----

std::string lowerHex(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string sha256Of(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw Failure(kLocalIo, "cannot read " + path.string() + ": " + errnoText());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        ok = ok && EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(md.get(), digest, &size) != 1)
        throw Failure(kLocalIo, "cannot read " + path.string() + " for its SHA-256");
    return lowerHex(std::span(digest, size));
}

// ---- the manifest ----

// `.corax-sync.json` in the local folder: per file of the card its size,
// card date, SHA-256 and when it was fetched; and the partial files under
// way with the card date they belong to. Written in one step (a reader, or
// a run after a crash, sees the old manifest or the new one).
class Manifest {
public:
    struct File {
        std::uint64_t size = 0;
        std::string cardDate;
        std::string sha256;
        std::string fetched;
    };

    explicit Manifest(fs::path folder) : path_(std::move(folder) / kManifestName) {}

    // A manifest that cannot be read or parsed is started afresh: the
    // files themselves (size and modification time) still decide.
    std::optional<std::string> load()
    {
        std::string text;
        const auto read = corax::files::readSmallFile(path_, text, &info_);
        if (read == corax::files::ReadResult::Missing)
            return std::nullopt;
        loaded_ = read == corax::files::ReadResult::Ok;
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (!loaded_ || !json.is_object())
            return path_.string() + " cannot be read; starting a new one";
        try {
            for (const auto& f : json.value("files", nlohmann::json::array())) {
                files_[f.at("file").get<std::string>()] =
                    File{f.at("size").get<std::uint64_t>(), f.at("cardDate").get<std::string>(),
                         f.at("sha256").get<std::string>(), f.at("fetched").get<std::string>()};
            }
            for (const auto& p : json.value("partial", nlohmann::json::array()))
                partial_[p.at("file").get<std::string>()] = p.at("cardDate").get<std::string>();
        } catch (const nlohmann::json::exception&) {
            files_.clear();
            partial_.clear();
            return path_.string() + " holds entries this version cannot read; starting a new one";
        }
        return std::nullopt;
    }

    const File* file(const std::string& cardPath) const
    {
        const auto it = files_.find(cardPath);
        return it == files_.end() ? nullptr : &it->second;
    }
    const std::string* partial(const std::string& cardPath) const
    {
        const auto it = partial_.find(cardPath);
        return it == partial_.end() ? nullptr : &it->second;
    }
    void setFile(const std::string& cardPath, File file)
    {
        partial_.erase(cardPath);
        files_[cardPath] = std::move(file);
        dirty_ = true;
    }
    void setPartial(const std::string& cardPath, const std::string& date)
    {
        partial_[cardPath] = date;
        dirty_ = true;
    }
    void setLogger(std::string name)
    {
        if (name != logger_)
            dirty_ = true;
        logger_ = std::move(name);
    }

    // Writes the manifest when it changed: `now`, or when the last write is
    // `every` ago (many small files must not cost a write each).
    void save(bool now, std::chrono::milliseconds every = std::chrono::seconds(2))
    {
        const auto at = std::chrono::steady_clock::now();
        if (!dirty_ || (!now && at - lastSaved_ < every))
            return;
        nlohmann::ordered_json out{{"logger", logger_}, {"files", nlohmann::ordered_json::array()}};
        for (const auto& [name, f] : files_)
            out["files"].push_back(nlohmann::ordered_json{{"file", name},
                                                          {"size", f.size},
                                                          {"cardDate", f.cardDate},
                                                          {"sha256", f.sha256},
                                                          {"fetched", f.fetched}});
        if (!partial_.empty()) {
            out["partial"] = nlohmann::ordered_json::array();
            for (const auto& [name, date] : partial_)
                out["partial"].push_back(nlohmann::ordered_json{{"file", name}, {"cardDate", date}});
        }
        // Owner-only when new; one that was there keeps its mode and owner.
        if (!corax::files::replaceFile(path_, jsonText(out) + "\n", loaded_ ? &info_ : nullptr))
            throw Failure(kLocalIo, "cannot write " + path_.string() + ": " + errnoText());
        dirty_ = false;
        lastSaved_ = at;
    }

private:
    fs::path path_;
    corax::files::FileInfo info_;  // of the manifest read at the start
    bool loaded_ = false;
    bool dirty_ = false;
    std::string logger_;
    std::map<std::string, File> files_;
    std::map<std::string, std::string> partial_;
    std::chrono::steady_clock::time_point lastSaved_{};
};

// ---- the plan ----

struct Folder {
    fs::path local;  // relative to the local folder
    std::optional<fat32::DirEntry> entry;
};

struct CardFile {
    std::string cardPath;  // names as on the card, joined with "/": the manifest's key
    fs::path local;        // relative to the local folder
    fat32::DirEntry entry;
};

enum class Action { Skip, Record, Fetch, Continue, Replace };

struct Step {
    const CardFile* file = nullptr;
    Action action = Action::Skip;
    std::uint64_t from = 0;  // where the download starts
};

struct Tree {
    std::vector<Folder> folders;
    std::vector<CardFile> files;
    std::vector<std::string> problems;  // folders whose listing ended early
};

// Every folder and file below `start`, with local paths made of the card's
// names (each made safe as one path component).
Tree walk(RemoteCard& card, const RemoteCard::Found& start)
{
    Tree tree;
    fs::path base;
    std::string cardBase;
    if (start.entry) {
        std::size_t at = 0;
        while (at <= start.path.size()) {
            const auto slash = std::min(start.path.find('/', at), start.path.size());
            base /= fat32::localFileName(start.path.substr(at, slash - at));
            at = slash + 1;
        }
        cardBase = start.path;
        tree.folders.push_back({base, start.entry});
    } else {
        tree.folders.push_back({base, std::nullopt});
    }
    // The walk names a folder by its path of card names; the local path of
    // each folder is remembered when its entry is met.
    std::map<std::string, fs::path> localOf{{"", base}};
    ExportsCardReader reader;
    const auto result = fat32::walkTree(
        reader, card.geometry(), start.folderCluster(), [&](const std::string& folderPath, const fat32::DirEntry& e) {
            const fs::path local = localOf[folderPath] / fat32::localFileName(e.name());
            const std::string path = folderPath.empty() ? e.name() : folderPath + "/" + e.name();
            if (e.isFolder()) {
                localOf[path] = local;
                tree.folders.push_back({local, e});
            } else {
                const std::string full = cardBase.empty() ? path : cardBase + "/" + path;
                tree.files.push_back({full, local, e});
            }
            return !Session::interrupted();
        });
    if (Session::interrupted())
        throw Failure(kCancelled, "interrupted while listing the card");
    for (const auto& problem : result.problems) {
        const std::string path =
            cardBase.empty() ? problem.path : cardBase + (problem.path.empty() ? "" : "/") + problem.path;
        tree.problems.push_back("/" + path + ": " + fat32::describe(problem.result.status));
    }
    return tree;
}

// The partial file beside `local`: ".NAME.corax-part", or a name made of the
// name's digest when that would be too long for the file system.
fs::path partialPath(const fs::path& local)
{
    const std::string name = local.filename().string();
    if (name.size() + 1 + std::strlen(kPartSuffix) <= kNameMax)
        return local.parent_path() / ("." + name + kPartSuffix);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(name.data(), name.size(), digest, &size, EVP_sha256(), nullptr);
    return local.parent_path() / (".corax-" + lowerHex(std::span(digest, 8)) + kPartSuffix);
}

std::optional<struct stat> lstatOf(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Names the sync keeps for itself: the manifest in the local folder and
// partial files. A card file with such a name is not synced (it would
// overwrite the sync's own file, or be taken for one).
bool reservedName(const fs::path& local)
{
    const std::string name = local.filename().string();
    const std::string_view suffix = kPartSuffix;
    return local == kManifestName || (name.size() > suffix.size() && name.front() == '.' &&
                                      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

Step plan(const CardFile& file, const fs::path& root, const Manifest& manifest)
{
    if (reservedName(file.local))
        throw Failure(kLocalIo, "/" + file.cardPath + ": the name is one sd sync keeps for its own files; not synced");
    const std::uint64_t size = file.entry.size;
    const std::string date = cardDate(file.entry);
    Step step{&file, Action::Fetch, 0};
    const auto partialStart = [&] {
        // A partial file is continued only when it belongs to this card
        // date and is no larger than the card's file.
        const auto part = lstatOf(root / partialPath(file.local));
        const std::string* partDate = manifest.partial(file.cardPath);
        if (part && S_ISREG(part->st_mode) && partDate && *partDate == date &&
            static_cast<std::uint64_t>(part->st_size) <= size)
            return static_cast<std::uint64_t>(part->st_size);
        return std::uint64_t{0};
    };
    const auto local = lstatOf(root / file.local);
    if (!local) {
        step.from = partialStart();
        return step;
    }
    if (!S_ISREG(local->st_mode))
        throw Failure(kLocalIo, (root / file.local).string() + " is not a regular file; not touched");
    const auto have = static_cast<std::uint64_t>(local->st_size);
    const Manifest::File* known = manifest.file(file.cardPath);
    // The date of the local copy: the card date it was fetched with, else
    // its modification time (a sync sets it to the card's; a card date that
    // means no time cannot be compared and leaves the size to decide).
    const auto when = cardTime(file.entry);
    const bool sameDate = known ? known->cardDate == date : !when || *when == local->st_mtime;
    if (have > size || !sameDate) {
        step.action = Action::Replace;
        step.from = partialStart();
    } else if (have < size) {
        step.action = Action::Continue;
        step.from = have;
    } else {
        step.action = known && known->size == size ? Action::Skip : Action::Record;
    }
    return step;
}

// The note after the bar: files done and the file under way.
std::string progressNote(std::size_t filesDone, std::size_t files, const std::string& current)
{
    std::string name = printable(current);
    if (name.size() > 32)
        name = "..." + name.substr(name.size() - 29);
    char note[96];
    std::snprintf(note, sizeof note, " %zu/%zu files  %-32s", filesDone, files, name.c_str());
    return note;
}

// ---- one file ----

// An open local file that a download appends to; closed on the way out.
class Appender {
public:
    Appender(const fs::path& path, bool truncate) : path_(path)
    {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                     0666);
        if (fd_ < 0)
            throw Failure(kLocalIo, "cannot write " + path.string() + ": " + errnoText());
    }
    ~Appender()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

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
            throw Failure(kLocalIo, "cannot write " + path_.string() + ": " + errnoText());
    }
    // On the disk before it is renamed or recorded as whole.
    void finish()
    {
        const int fd = std::exchange(fd_, -1);
        if (::fsync(fd) != 0 || ::close(fd) != 0)
            throw Failure(kLocalIo, "cannot write " + path_.string() + ": " + errnoText());
    }

private:
    fs::path path_;
    int fd_ = -1;
};

struct Totals {
    std::size_t files = 0;
    std::size_t filesDone = 0;
    std::uint64_t bytes = 0;
};

void syncFile(Session& session, const Step& step, const fs::path& root, Manifest& manifest, Progress& progress,
              Totals& totals)
{
    const CardFile& file = *step.file;
    const fat32::DirEntry& entry = file.entry;
    const fs::path local = root / file.local;
    const bool viaPartial = step.action == Action::Fetch || step.action == Action::Replace;
    const fs::path target = viaPartial ? root / partialPath(file.local) : local;
    if (viaPartial && step.from == 0) {
        // The card date the partial file belongs to is on record before
        // its first byte, so that a later run continues only its own.
        manifest.setPartial(file.cardPath, cardDate(entry));
        manifest.save(true);
    }
    const std::string remote = "/" + file.cardPath;
    const auto note = [&] {
        return viaPartial ? std::string("; the partial file ") + target.filename().string() + " stays for the next run"
                          : std::string("; the local file stays for the next run");
    };
    Appender out(target, viaPartial && step.from == 0);
    std::uint64_t offset = out.size();
    if (offset != step.from)
        throw Failure(kLocalIo, target.string() + " changed while syncing");
    std::array<std::uint8_t, DEVHUB_DOWNLOAD_LARGE_BLOCK> block{};
    // A file's first cluster 0 means it holds nothing: no request at all.
    while (offset < entry.size && entry.firstCluster != 0) {
        const std::uint64_t remaining = entry.size - offset;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, block.size()));
        if (SendGetDownloadLogData(entry.firstCluster, static_cast<std::uint32_t>(offset), count, block.data(),
                                   static_cast<int32_t>(block.size())) == 0)
            session.failed("downloading " + remote + " at byte " + std::to_string(offset) + note());
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, count));
        out.write(std::span(block).first(n));
        offset += n;
        totals.bytes += n;
        progress.update(totals.bytes, false, progressNote(totals.filesDone, totals.files, file.cardPath));
    }
    // The local file must hold exactly what the card's folder entry says.
    const std::uint64_t got = out.size();
    if (got != entry.size)
        throw Failure(kRefused, remote + " is " + std::to_string(entry.size) + " bytes on the card, but " +
                                    std::to_string(got) + " bytes came" + note());
    out.finish();
    if (!setModified(target, entry))
        throw Failure(kLocalIo, "cannot set the modification time of " + target.string() + ": " + errnoText());
    if (viaPartial && ::rename(target.c_str(), local.c_str()) != 0)
        throw Failure(kLocalIo, "cannot rename " + target.string() + " to " + local.string() + ": " + errnoText());
    manifest.setFile(file.cardPath, {entry.size, cardDate(entry), sha256Of(local), utcNow()});
    manifest.save(false);
}

// ---- the command ----

struct SyncOptions {
    std::string localDir;
    std::string folder;
};

struct FailedFile {
    std::string file;
    std::string error;
    int exitCode = kRefused;
};

std::string loggerName(const Session& session)
{
    if (session.interfaceCode() != DEVHUB_INTERFACE_USB)
        return readLinkSettings().loggerName;
    std::array<std::uint8_t, 17> record{};
    if (GetReadManufactoringInfo(record.data(), static_cast<int32_t>(record.size())) == 0)
        return {};
    std::string serial(reinterpret_cast<const char*>(record.data()) + 7, 10);
    serial.erase(std::find(serial.begin(), serial.end(), '\0'), serial.end());
    return serial;
}

void sync(Context& context, const SyncOptions& o)
{
    const fs::path root = o.localDir;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root))
        throw Failure(kLocalIo, "cannot make the folder " + root.string() + (ec ? ": " + ec.message() : ""));
    Manifest manifest(root);
    if (const auto warning = manifest.load())
        std::fprintf(stderr, "coraxctl: %s\n", printable(*warning).c_str());

    Session session(context);
    RemoteCard card(session);
    const auto start = card.resolve(o.folder);
    if (start.entry && !start.entry->isFolder())
        throw Failure(kUsage, "/" + start.path + " is a file; give a folder (or use sd get)");
    manifest.setLogger(loggerName(session));
    const Tree tree = walk(card, start);

    std::vector<FailedFile> failed;
    for (const auto& problem : tree.problems)
        failed.push_back({problem, "the folder's listing ended early", kRefused});
    // Folders first (top down); a name that is taken by something other than
    // a folder (or a symbolic link) fails the files below it.
    std::vector<fs::path> badFolders;
    for (const auto& folder : tree.folders) {
        const fs::path path = root / folder.local;
        const auto st = lstatOf(path);
        if (!st && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            badFolders.push_back(folder.local);
        else if (st && !S_ISDIR(st->st_mode))
            badFolders.push_back(folder.local);
    }
    const auto underBadFolder = [&](const fs::path& local) {
        return std::any_of(badFolders.begin(), badFolders.end(), [&](const fs::path& bad) {
            const auto rel = local.lexically_relative(bad);
            return !rel.empty() && *rel.begin() != "..";
        });
    };

    std::vector<Step> steps;
    std::uint64_t toFetch = 0;
    std::size_t skipped = 0;
    for (const auto& file : tree.files) {
        try {
            if (underBadFolder(file.local))
                throw Failure(kLocalIo, (root / file.local.parent_path()).string() + " is not a folder; not touched");
            const Step step = plan(file, root, manifest);
            if (step.action == Action::Skip || step.action == Action::Record) {
                ++skipped;
                if (step.action == Action::Record)
                    manifest.setFile(file.cardPath,
                                     {file.entry.size, cardDate(file.entry), sha256Of(root / file.local), utcNow()});
                continue;
            }
            toFetch += file.entry.size - step.from;
            steps.push_back(step);
        } catch (const Failure& f) {
            failed.push_back({file.cardPath, f.what(), f.code()});
        }
    }
    manifest.save(true);

    Progress progress(context.showProgress(), toFetch);
    Totals totals;
    totals.files = steps.size();
    std::size_t downloaded = 0;
    int stopCode = kOk;
    std::string stopMessage;
    for (const auto& step : steps) {
        try {
            syncFile(session, step, root, manifest, progress, totals);
            ++downloaded;
        } catch (const Failure& f) {
            failed.push_back({step.file->cardPath, f.what(), f.code()});
            // Without the logger (or once interrupted) the other files
            // would only fail the same way.
            if (f.code() == kNoConnection || f.code() == kCancelled) {
                stopCode = f.code();
                stopMessage = f.what();
                break;
            }
        }
        ++totals.filesDone;
        progress.update(totals.bytes, false, progressNote(totals.filesDone, totals.files, step.file->cardPath));
    }
    progress.update(totals.bytes, true, progressNote(totals.filesDone, totals.files, ""));
    manifest.save(true);
    // Folder times last: writing into a folder changes its own.
    for (auto it = tree.folders.rbegin(); it != tree.folders.rend(); ++it)
        if (it->entry && !underBadFolder(it->local / "x"))
            setModified(root / it->local, *it->entry);

    Json failedJson = Json::array();
    for (const auto& f : failed)
        failedJson.push_back(Json{{"file", "/" + f.file}, {"error", f.error}, {"exitCode", f.exitCode}});
    Json out{{"downloaded", downloaded}, {"skipped", skipped}, {"bytes", totals.bytes}, {"failed", failedJson}};
    std::string human;
    if (!context.options.quiet || !failed.empty()) {
        human = std::to_string(downloaded) + " downloaded (" + humanSize(double(totals.bytes)) + "), " +
                std::to_string(skipped) + " already here, " + std::to_string(failed.size()) + " failed";
        for (const auto& f : failed)
            std::fprintf(stderr, "coraxctl: %s\n", printable(f.error).c_str());
    }
    if (const std::size_t notTried = steps.size() - std::min(steps.size(), totals.filesDone + 1);
        stopCode != kOk && notTried > 0)
        human += "; stopped before the last " + std::to_string(notTried) + " files";
    context.emit(out, human);
    if (stopCode != kOk)
        throw Failure(stopCode, stopMessage, true);
    if (!failed.empty())
        throw Failure(failed.front().exitCode,
                      std::to_string(failed.size()) + " file" + (failed.size() == 1 ? "" : "s") + " failed", true);
}

const Registration registration(45, [](CLI::App& app, Context& context) {
    auto* sd = app.get_subcommand("sd");
    auto* command = sd->add_subcommand(
        "sync", "mirror the card (or one folder) into a local folder: new and grown files downloaded, nothing deleted");
    auto options = std::make_shared<SyncOptions>();
    command->add_option("local", options->localDir, "local folder (made when missing)")->required();
    command->add_option("--folder", options->folder, "only this folder of the card (its path is kept locally)");
    command->footer("Card paths, names and modification times are kept; a file whose local copy is smaller is\n"
                    "continued, one whose card date changed or whose local copy is larger is downloaded again\n"
                    "beside it and replaces it once whole. .corax-sync.json in the local folder records each\n"
                    "file's size, card date, SHA-256 and when it was fetched. A failed file does not stop\n"
                    "the others; the exit code is then the first failure's.");
    command->callback([&context, options] { run(context, [&] { sync(context, *options); }); });
});

}  // namespace
}  // namespace coraxctl::sd_sync_commands
