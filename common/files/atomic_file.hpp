// Local files replaced in one step: a temporary file created exclusively
// beside the target (never through a symbolic link an attacker planted), its
// content written and checked, then renamed over the target. A reader sees
// the old file or the new one, never a mix, and a failure leaves the old one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corax::files {

// write(2) until everything is written; false on an error (EINTR retried).
bool writeAll(int fd, std::span<const std::uint8_t> data);
bool writeAll(int fd, std::string_view data);

// A file created under a fresh name beside `target` (".NAME.XXXXXX",
// mkostemp: O_CREAT | O_EXCL, owner-only), removed again unless committed.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Flushes the content to the disk, closes it and renames it over
    // `target`, then makes the rename durable. False (temporary file
    // removed, target untouched) when any step fails.
    bool commit(const std::filesystem::path& target);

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

// The whole content of a small regular file (at most `maxSize` bytes).
// Missing when it does not exist; Failed when it cannot be read, is no
// regular file or is larger. `info` (may be null) gets its mode and owner.
ReadResult readSmallFile(const std::filesystem::path& path, std::string& text, FileInfo* info,
                         std::size_t maxSize = 16 * 1024 * 1024);

// Replaces `target` with `content` in one step. A new file is owner-only;
// an existing one (`existing`, from readSmallFile) keeps its owner where
// allowed and never gets a looser mode than owner read/write.
bool replaceFile(const std::filesystem::path& target, std::string_view content, const FileInfo* existing);

// When `path` is a symbolic link, the file it leads to (so that replacing
// keeps the link); else `path`.
std::filesystem::path replacementTarget(const std::filesystem::path& path);

}  // namespace corax::files
