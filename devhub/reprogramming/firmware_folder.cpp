/*
 * Lists .frm firmware files in a folder, optionally limited to name prefixes, and sorts them the
 * way a file list shows them. It also picks the newest file by its release stamp, reads the
 * matching .txt release notes, and copies a browsed file into the folder. scanFolder combines the
 * filtered listing with the newest-file choice. The release notes are read through POSIX calls,
 * capped at kReleaseNotesLimit bytes and normalised to CRLF line ends.
 */
#include "reprogramming/firmware_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "reprogramming/firmware_file.hpp"

namespace corax::devhub::reprogramming {

namespace {

// The conversion to unsigned char keeps negative char values out of tolower, which is undefined
// for them.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // Compares the tail case-insensitively, so "X.FRM" counts as a .frm file.
    return text.size() >= suffix.size() && startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Name order as a file list shows it: case-insensitive, then by bytes.
bool nameLess(const std::string& a, const std::string& b)
{
    // Names equal apart from case fall back to byte order, so the order stays strict: "A.frm"
    // comes before "a.frm" because 0x41 < 0x61.
    const auto la = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                 [](char x, char y) { return lower(x) < lower(y); });
    const auto lb = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                 [](char x, char y) { return lower(x) < lower(y); });
    return la || (!lb && a < b);
}

template <typename Keep>
std::vector<std::string> listMatching(const std::filesystem::path& folder, Keep keep)
{
    std::vector<std::string> names;
    std::error_code error;
    // An error when opening or advancing ends the loop. A missing folder therefore gives an empty
    // list, and a later error keeps the names gathered so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // An entry whose type cannot be read is skipped, like a non-regular file.
        if (!it->is_regular_file(ignored)) {
            continue;
        }
        std::string name = it->path().filename().string();
        if (endsWithNoCase(name, ".frm") && keep(name)) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end(), nameLess);
    return names;
}

}  // namespace

std::vector<std::string> listFirmware(const std::filesystem::path& folder, Filter filter)
{
    const auto prefixes = filterPrefixes(filter);
    // A name is kept when it starts with any of the filter's prefixes, ignoring case. An empty
    // prefix list keeps nothing.
    return listMatching(folder, [&](const std::string& name) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](std::string_view p) { return startsWithNoCase(name, p); });
    });
}

std::vector<std::string> listFirmware(const std::filesystem::path& folder)
{
    return listMatching(folder, [](const std::string&) { return true; });
}

std::string newestByStamp(const std::filesystem::path& folder, const std::vector<std::string>& names)
{
    // Because best starts at 0 and only a strictly larger stamp wins, a stamp of 0 is never chosen
    // and a tie keeps the earlier name in list order. Unreadable files are skipped, and the result
    // is empty when none qualifies.
    std::uint32_t best = 0;
    std::string newest;
    for (const auto& name : names) {
        const auto stamp = readStamp(folder / name);
        if (stamp && *stamp > best) {
            best = *stamp;
            newest = name;
        }
    }
    return newest;
}

FolderScan scanFolder(const std::filesystem::path& folder, Filter filter)
{
    FolderScan scan;
    scan.names = listFirmware(folder, filter);
    scan.newest = newestByStamp(folder, scan.names);
    return scan;
}

std::string releaseNotes(const std::filesystem::path& folder, std::string_view name)
{
    // The last four characters are replaced by ".txt", so "abc.frm" leads to "abc.txt". Names
    // shorter than four characters give no notes.
    if (name.size() < 4) {
        return {};
    }
    // Regular files only (a name that leads to /dev/zero or a FIFO would
    // otherwise be read for ever), and at most kReleaseNotesLimit of them.
    const auto path = folder / (std::string(name.substr(0, name.size() - 4)) + ".txt");
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of blocking.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    std::string text;
    bool cut = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // An interrupted read is retried. Any other error, or end of file, stops reading and
            // keeps the text read so far.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            // The text never grows past the limit. With 10 bytes of room and 16 read, 10 are
            // appended and cut is set.
            const std::size_t room = kReleaseNotesLimit - text.size();
            text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            if (static_cast<std::size_t>(got) > room) {
                cut = true;
                break;
            }
        }
    }
    ::close(fd);
    std::string notes;
    std::istringstream in(text);
    std::string line;
    // Every line, including a last line without a newline, ends in CRLF. A stray '\r' is dropped
    // first so that CRLF files are not doubled.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        notes += line;
        notes += "\r\n";
    }
    if (cut) {
        notes += kReleaseNotesCut;
        notes += "\r\n";
    }
    return notes;
}

std::string browsedName(std::string_view sourcePath)
{
    // Both '/' and '\\' count as separators, and the name is cut to kBrowsedNameLimit characters.
    const auto separator = sourcePath.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? sourcePath : sourcePath.substr(separator + 1);
    return std::string(name.substr(0, std::min(name.size(), kBrowsedNameLimit)));
}

BrowseResult copyIntoFolder(const std::filesystem::path& source, const std::filesystem::path& folder)
{
    BrowseResult result;
    result.name = browsedName(source.string());
    // A source path that ends in a separator gives an empty name, and copied stays false.
    if (result.name.empty()) {
        return result;
    }
    std::error_code error;
    if (std::filesystem::equivalent(source, folder / result.name, error)) {
        result.copied = true;  // already in place: copying onto itself would fail
        return result;
    }
    // A same-named file in the folder is overwritten. copy_file clears the error code that
    // equivalent may have set, so only this copy's outcome counts.
    result.copied = std::filesystem::copy_file(source, folder / result.name,
                                               std::filesystem::copy_options::overwrite_existing, error) &&
                    !error;
    return result;
}

}  // namespace corax::devhub::reprogramming
