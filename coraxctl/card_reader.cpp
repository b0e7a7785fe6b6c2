/*
 * Reads the logger's FAT32 card through devhub's card exports. The constructor fetches and parses
 * the volume record once. The shared fat32 walk then reads sectors and cluster links through the
 * ExportsCardReader member. list runs one folder walk and turns Ctrl-C or an early end into
 * failures, and resolve calls list once per path part, starting at the root.
 */
#include "card_reader.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "app.hpp"
#include "devhub.h"

namespace coraxctl {

namespace fat32 = corax::fat32;

std::optional<fat32::Sector> ExportsCardReader::readSector(std::uint32_t sector)
{
    fat32::Sector out{};
    // A zero return from the export becomes nullopt.
    if (SendFindNextFATEntry(&sector, out.data(), static_cast<int32_t>(out.size())) == 0)
        return std::nullopt;
    return out;
}

std::optional<std::uint32_t> ExportsCardReader::nextCluster(std::uint32_t, std::uint32_t firstSector)
{
    // 0 is the end of the chain (the export also gives 0 when the logger did
    // not answer: the listing then ends there).
    return SendNextEntryCluster(firstSector);
}

// With no entry the match is the root, so the volume's root cluster stands in.
std::uint32_t RemoteCard::Found::folderCluster() const { return entry ? entry->firstCluster : rootCluster; }

RemoteCard::RemoteCard(Session& session) : session_(session)
{
    std::array<std::uint8_t, DEVHUB_VOLUME_INFO_SIZE> record{};
    const std::uint32_t firstDataSector = SendGetVolumeInfo(record.data());
    // A first data sector of 0 or 1 means no card; failed() never returns, so the parse below only
    // sees a record that came back.
    if (firstDataSector <= 1)
        session_.failed("no SD card in the logger, or no answer to the volume request");
    const auto info = fat32::parseVolumeInfo(record, fat32::ByteOrder::Host);
    const auto geometry = info ? fat32::geometryOf(*info) : std::nullopt;
    if (!geometry)
        throw Failure(kRefused, "the logger's card is not a FAT32 volume this tool can read");
    info_ = *info;
    geometry_ = *geometry;
}

fat32::FolderListing RemoteCard::list(std::uint32_t folderCluster)
{
    auto listing = fat32::listFolder(reader_, geometry_, folderCluster);
    // Checked first, so a walk cut short by Ctrl-C exits cancelled (6), not refused.
    if (Session::interrupted())
        throw Failure(kCancelled, "interrupted");
    if (!listing.result.complete())
        session_.failed(std::string("folder listing ended early: ") + fat32::describe(listing.result.status));
    return listing;
}

namespace {

// Byte-wise ASCII case folding, so "LOG.TXT" equals "log.txt"; names of differing length never
// match.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

RemoteCard::Found RemoteCard::resolve(const std::string& path)
{
    Found found;
    found.rootCluster = geometry_.rootCluster;
    std::size_t at = 0;
    // Running to size()+1 makes the text after the last slash a part of its own: "A//B/" gives A,
    // empty, B, empty. Empty parts are skipped, so "" and "/" leave the root.
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == ".")
            continue;
        // Checked before listing, so "f.txt/x" stops at the file instead of walking it as a
        // folder.
        if (found.entry && !found.entry->isFolder())
            throw Failure(kNotFound, found.path + " is not a folder");
        const std::uint32_t folder = found.folderCluster();
        const auto listing = list(folder);
        const auto match = std::find_if(listing.entries.begin(), listing.entries.end(), [&](const auto& e) {
            return sameName(e.name(), part) || sameName(e.shortName, part);
        });
        if (match == listing.entries.end())
            throw Failure(kNotFound, "no \"" + part + "\" in /" + found.path);
        // The folder just searched, written as 0 when it is the root.
        found.parentCluster = found.entry ? found.entry->firstCluster : 0;
        found.entry = *match;
        // The path is built from the stored long names, not from what was typed.
        found.path += (found.path.empty() ? "" : "/") + match->name();
    }
    return found;
}

}  // namespace coraxctl
