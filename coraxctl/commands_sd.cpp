// sd: the logger's SD card: info, ls, get, rm.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "app.hpp"
#include "card_reader.hpp"
#include "devhub.h"

namespace coraxctl {
namespace {

namespace fat32 = corax::fat32;

Json entryJson(const fat32::DirEntry& e)
{
    return Json{{"name", e.name()},           {"shortName", e.shortName}, {"folder", e.isFolder()},
                {"size", e.isFolder() ? 0 : e.size}, {"date", e.dateTime},      {"cluster", e.firstCluster}};
}

std::string humanSize(double bytes)
{
    static const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    std::ostringstream out;
    out << std::fixed << std::setprecision(unit == 0 ? 0 : 1) << bytes << ' ' << units[unit];
    return out.str();
}

void info(Context& context)
{
    Session session(context);
    RemoteCard card(session);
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
    h << "label              " << v.label << "\n"
      << "sector / cluster   " << v.bytesPerSector << " bytes / " << unsigned(v.sectorsPerCluster) << " sectors\n"
      << "FATs               " << unsigned(v.numberOfFats) << " x " << v.sectorsPerFat << " sectors\n"
      << "root cluster       " << v.rootCluster << "\n"
      << "free               " << humanSize(double(freeUnits) * 1024) << " (as the logger reports it, in KiB)\n";
    context.emit(out, h.str());
}

void ls(Context& context, const std::string& path)
{
    Session session(context);
    RemoteCard card(session);
    const auto found = card.resolve(path);
    if (found.entry && !found.entry->isFolder()) {
        context.emit(Json{{"folder", found.path}, {"entries", Json::array({entryJson(*found.entry)})}},
                     found.entry->dateTime + "  " + std::to_string(found.entry->size) + "  " + found.path);
        return;
    }
    const auto listing = card.list(found.folderCluster());
    Json entries = Json::array();
    std::ostringstream h;
    if (!found.entry && listing.result.volumeLabel)
        h << "Volume " << *listing.result.volumeLabel << "\n";
    for (const auto& e : listing.entries) {
        entries.push_back(entryJson(e));
        h << std::left << std::setw(17) << e.dateTime << "  " << std::right << std::setw(12)
          << (e.isFolder() ? std::string("<DIR>") : std::to_string(e.size)) << "  " << e.name()
          << (e.isFolder() ? "/" : "") << "\n";
    }
    Json out{{"folder", "/" + found.path}, {"entries", entries}};
    if (!found.entry && listing.result.volumeLabel)
        out["label"] = *listing.result.volumeLabel;
    context.emit(out, h.str());
}

void rm(Context& context, const std::string& path)
{
    Session session(context);
    RemoteCard card(session);
    const auto found = card.resolve(path);
    if (!found.entry)
        throw Failure(kUsage, "the root folder cannot be deleted");
    if (found.entry->isFolder())
        throw Failure(kUsage, found.path + " is a folder; the logger deletes files only");
    if (DeleteFileOnSD(found.parentCluster, found.entry->firstCluster) == 0)
        session.failed("deleting " + found.path);
    context.emit(Json{{"deleted", "/" + found.path}}, "deleted /" + found.path);
}

class Progress {
public:
    Progress(bool shown, std::uint64_t total, std::uint64_t start) : shown_(shown), total_(total), start_(start) {}
    void update(std::uint64_t done, bool last = false)
    {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - lastShown_ < std::chrono::milliseconds(200))
            return;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - began_).count();
        const double rate = seconds > 0 ? double(done - start_) / seconds : 0;
        const int width = 30;
        const int filled = total_ == 0 ? width : int(double(done) / double(total_) * width);
        std::fprintf(stderr, "\r[%-*s] %3d%%  %s / %s  %s/s ", width, std::string(filled, '#').c_str(),
                     total_ == 0 ? 100 : int(done * 100 / total_), humanSize(double(done)).c_str(),
                     humanSize(double(total_)).c_str(), humanSize(rate).c_str());
        if (last)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool shown_;
    std::uint64_t total_;
    std::uint64_t start_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown_{};
};

struct GetOptions {
    std::string remote;
    std::string local;
    bool resume = false;
    bool force = false;
};

void get(Context& context, const GetOptions& o)
{
    Session session(context);
    RemoteCard card(session);
    const auto found = card.resolve(o.remote);
    if (!found.entry || found.entry->isFolder())
        throw Failure(kUsage, "/" + found.path + " is a folder; give a file");
    const auto& entry = *found.entry;
    const std::filesystem::path local = o.local.empty() ? fat32::localFileName(entry.name()) : o.local;

    std::uint64_t offset = 0;
    std::error_code ec;
    const bool exists = std::filesystem::exists(local, ec);
    if (exists && o.resume) {
        offset = std::filesystem::file_size(local);
        if (offset > entry.size)
            throw Failure(kLocalIo, local.string() + " is larger than /" + found.path + "; not resuming");
    } else if (exists && !o.force) {
        throw Failure(kLocalIo, local.string() + " exists (use --resume to continue it or --force to replace it)");
    }
    std::ofstream out(local, std::ios::binary | (o.resume ? std::ios::app : std::ios::trunc));
    if (!out)
        throw Failure(kLocalIo, "cannot write " + local.string());

    const auto began = std::chrono::steady_clock::now();
    Progress progress(context.showProgress(), entry.size, offset);
    std::array<std::uint8_t, DEVHUB_DOWNLOAD_LARGE_BLOCK> block{};
    const std::uint64_t startedAt = offset;
    // A file's first cluster 0 means it holds nothing: no request at all.
    while (offset < entry.size && entry.firstCluster != 0) {
        const std::uint64_t remaining = entry.size - offset;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, block.size()));
        if (SendGetDownloadLogData(entry.firstCluster, static_cast<std::uint32_t>(offset), count, block.data(),
                                   static_cast<int32_t>(block.size())) == 0) {
            out.close();
            progress.update(offset, true);
            session.failed("downloading /" + found.path + " at byte " + std::to_string(offset) +
                           " (run again with --resume to continue)");
        }
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, count));
        if (!out.write(reinterpret_cast<const char*>(block.data()), n))
            throw Failure(kLocalIo, "cannot write " + local.string());
        offset += static_cast<std::uint64_t>(n);
        progress.update(offset);
    }
    out.close();
    if (!out)
        throw Failure(kLocalIo, "cannot write " + local.string());
    progress.update(offset, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    context.emit(Json{{"remote", "/" + found.path},
                      {"local", local.string()},
                      {"size", entry.size},
                      {"resumedFrom", startedAt},
                      {"bytes", offset - startedAt},
                      {"seconds", seconds}},
                 context.options.quiet ? "" : "/" + found.path + " -> " + local.string() + " (" +
                                                  std::to_string(offset - startedAt) + " bytes)");
}

const Registration registration(40, [](CLI::App& app, Context& context) {
    auto* sd = app.add_subcommand("sd", "the logger's SD card: info, ls, get, rm");
    sd->require_subcommand(1);

    sd->add_subcommand("info", "volume label, layout and free space")->callback([&context] {
        run(context, [&] { info(context); });
    });

    auto* lsCommand = sd->add_subcommand("ls", "list a folder (long names, sizes, dates); default the root folder");
    auto lsPath = std::make_shared<std::string>();
    lsCommand->add_option("folder", *lsPath, "folder on the card, e.g. LOGS or \"Vehicle structures/Golf\"");
    lsCommand->callback([&context, lsPath] { run(context, [&] { ls(context, *lsPath); }); });

    auto* getCommand = sd->add_subcommand(
        "get", "download a file; with --resume continue a partial local file from its size");
    auto getOptions = std::make_shared<GetOptions>();
    getCommand->add_option("remote", getOptions->remote, "file on the card")->required();
    getCommand->add_option("local", getOptions->local, "local file (default: the card's name in this folder)");
    getCommand->add_flag("--resume", getOptions->resume, "continue a partial local file from its size");
    getCommand->add_flag("--force", getOptions->force, "replace an existing local file");
    getCommand->callback([&context, getOptions] { run(context, [&] { get(context, *getOptions); }); });

    auto* rmCommand = sd->add_subcommand("rm", "delete a file on the card");
    auto rmPath = std::make_shared<std::string>();
    rmCommand->add_option("file", *rmPath, "file on the card")->required();
    rmCommand->callback([&context, rmPath] { run(context, [&] { rm(context, *rmPath); }); });
});

}  // namespace
}  // namespace coraxctl
