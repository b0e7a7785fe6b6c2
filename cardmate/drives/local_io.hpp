// Local pieces the drive back-ends share: a raw volume over a file
// descriptor, the card's files through a mounted file system, and running a
// helper program (mtools, mkfs.fat) with an argument vector, no shell.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drives/drive_provider.hpp"

namespace corax::cardmate {

// Reads with pread(2); owns the descriptor.
class FdVolume final : public RawVolume {
public:
    explicit FdVolume(int fd) : fd_(fd) {}
    ~FdVolume() override;
    FdVolume(const FdVolume&) = delete;
    FdVolume& operator=(const FdVolume&) = delete;
    long read(std::uint64_t offset, std::span<std::uint8_t> out) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Opens a file or device read-only; null when it cannot.
std::unique_ptr<RawVolume> openRawFile(const std::filesystem::path& path);

// The card's files below the mount point `root`. Paths from the card logic
// never leave `root`: each name is one folder entry (no "..", no "/" inside).
class MountedFiles final : public CardFiles {
public:
    explicit MountedFiles(std::filesystem::path root) : root_(std::move(root)) {}
    bool exists(const std::string& path) override;
    bool makeFolders(const std::string& path) override;
    bool copyIn(const std::filesystem::path& local, const std::string& path) override;
    bool replaceFile(const std::string& path, std::span<const std::uint8_t> content) override;
    bool flush() override;

private:
    std::filesystem::path root_;
};

// Runs `argv[0]` (looked up in PATH) with extra environment entries; its
// exit status, or -1 when it could not run. Output goes to /dev/null.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

}  // namespace corax::cardmate
