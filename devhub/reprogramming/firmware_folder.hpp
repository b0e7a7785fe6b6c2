// The firmware folder: which .frm files a model filter lists, which of them
// is the newest, the release notes beside a file, and bringing a file from
// elsewhere into the folder ("Browse firmware").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reprogramming/models.hpp"

namespace corax::devhub::reprogramming {

// Longest file name kept from a browsed path.
inline constexpr std::size_t kBrowsedNameLimit = 100;

struct FolderScan {
    std::vector<std::string> names;  // every listed file, in name order
    std::string newest;              // empty: none has a stamp above 0
};

// The .frm files of `folder` whose names start with one of the filter's
// prefixes (case-insensitive, as the file masks of the original system's
// file system match), in name order.
std::vector<std::string> listFirmware(const std::filesystem::path& folder, Filter filter);
// Every .frm file of the folder, in name order.
std::vector<std::string> listFirmware(const std::filesystem::path& folder);

// The newest of `names` by release stamp: strictly greater than the best so
// far (start 0), so the first of equal stamps wins and a stamp of 0 is never
// chosen; files that cannot be opened are skipped.
std::string newestByStamp(const std::filesystem::path& folder, const std::vector<std::string>& names);

FolderScan scanFolder(const std::filesystem::path& folder, Filter filter);

// The release notes of a firmware file: "<name without its last four
// characters>.txt" read line by line, each line followed by CR LF; empty
// when there is no such regular file. At most the first kReleaseNotesLimit
// bytes are read; a longer file ends with the line kReleaseNotesCut.
inline constexpr std::size_t kReleaseNotesLimit = 1024 * 1024;
inline constexpr char kReleaseNotesCut[] = "[The release notes are longer than 1 MiB; the rest is not shown.]";
std::string releaseNotes(const std::filesystem::path& folder, std::string_view name);

// The name a browsed file gets in the firmware folder: the text after the
// last path separator ('/' or '\'), at most 100 characters.
std::string browsedName(std::string_view sourcePath);

struct BrowseResult {
    std::string name;     // the bare name, as the combo shows it
    bool copied = false;  // false: nothing else happens
};
// Copies `source` over any file of the same name in `folder`.
BrowseResult copyIntoFolder(const std::filesystem::path& source, const std::filesystem::path& folder);

}  // namespace corax::devhub::reprogramming
