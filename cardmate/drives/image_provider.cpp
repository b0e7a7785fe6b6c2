/*
 * Presents one image file as a single drive. drives() reads the file's first sector to fill the
 * Drive fields, openRaw hands back a plain read-only descriptor, and files() gives an
 * mtools-backed CardFiles. format() runs drives() again to see that the image still matches the
 * listed drive before calling mkfs.fat. Every mtools call names the image through -i and gets
 * kMtoolsEnv; the only state kept between calls is the image path and lastError_.
 */
#include "drives/image_provider.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "drives/local_io.hpp"
#include "fat32/volume.hpp"
#include "files/atomic_file.hpp"

namespace corax::cardmate {
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kMtoolsEnv = {"MTOOLS_SKIP_CHECK=1", "MTOOLS_LOWER_CASE=0"};

// mtools' name for a path on the image.
std::string onCard(const std::string& path) { return "::/" + path; }

class MtoolsFiles final : public CardFiles {
public:
    explicit MtoolsFiles(fs::path image) : image_(std::move(image)) {}

    // The root ("") always exists; any other path exists when mdir succeeds on it.
    bool exists(const std::string& path) override { return path.empty() || mtools({"mdir", "-b", onCard(path)}); }

    bool makeFolders(const std::string& path) override
    {
        std::string prefix;
        // Walks the path one name at a time and creates each missing level: "A/B" checks and makes
        // "A", then "A/B".
        for (const auto& part : fs::path(path)) {
            // Appended in two steps: GCC 12 at -O3 takes `"/" + string` for an
            // overlapping copy (-Wrestrict) and stops the release build.
            if (!prefix.empty())
                prefix += '/';
            prefix += part.string();
            if (!exists(prefix) && !mtools({"mmd", onCard(prefix)}))
                return false;
        }
        return true;
    }

    bool copyIn(const fs::path& local, const std::string& path) override
    {
        // -D o: a file of the same name on the image is overwritten rather than mtools asking.
        return mtools({"mcopy", "-o", "-D", "o", local.string(), onCard(path)});
    }

    bool replaceFile(const std::string& path, std::span<const std::uint8_t> content) override
    {
        // The new content goes onto the card under a name of its own first;
        // only the rename, one directory entry, replaces the old file.
        const fs::path local = fs::temp_directory_path() / "cardmate-pointer";
        // The content is first written and synced to a local temporary file, which mcopy then
        // reads.
        files::TempFile temp(local);
        if (!temp.valid() || !files::writeAll(temp.fd(), content) || ::fsync(temp.fd()) != 0)
            return false;
        const std::string staged = path + ".new";
        // Copy to the staged name, flush the image, then rename; when the copy or the flush fails,
        // the old file is not touched.
        return mtools({"mcopy", "-o", "-D", "o", temp.path(), onCard(staged)}) && flush() &&
               mtools({"mren", "-D", "o", onCard(staged), onCard(path)});
    }

    bool flush() override
    {
        // fsync on a fresh read-only descriptor still pushes the image file's cached writes,
        // including those mtools made through its own descriptors.
        const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }

private:
    bool mtools(std::vector<std::string> argv)
    {
        // Puts "-i IMAGE" right after the program name: {"mdir", "-b", X} becomes {"mdir", "-i",
        // IMAGE, "-b", X}.
        argv.insert(argv.begin() + 1, {"-i", image_.string()});
        return runProgram(argv, kMtoolsEnv) == 0;
    }

    fs::path image_;
};

}  // namespace

ImageDriveProvider::ImageDriveProvider(fs::path image) : image_(std::move(image)) {}

std::vector<Drive> ImageDriveProvider::drives()
{
    Drive drive;
    drive.key = image_.string();
    drive.device = image_.string();
    drive.model = "card image";
    std::error_code ec;
    drive.size = fs::file_size(image_, ec);
    if (ec)
        drive.size = 0;
    // Read-only when this process may not write the image; format() checks write access again
    // itself.
    drive.readOnly = ::access(image_.c_str(), W_OK) != 0;
    if (auto raw = openRawFile(image_)) {
        std::array<std::uint8_t, fat32::kSectorSize> sector0{};
        // Only a complete first sector that parses as a FAT32 boot sector marks the drive
        // vfat/FAT32; otherwise fileSystem stays "" and holds() says "unformatted".
        if (raw->read(0, sector0) == static_cast<long>(sector0.size())) {
            if (const auto boot = fat32::parseBootSector(sector0)) {
                drive.fileSystem = "vfat";
                drive.version = "FAT32";
                // The volume id, in decimal, serves as the uuid that format() compares to notice a
                // replaced image.
                drive.uuid = std::to_string(boot->volumeId);
                // A "NO NAME" label is stored as no label, so driveText shows it as "NO NAME"
                // anyway.
                if (boot->label != "NO NAME")
                    drive.label = boot->label;
            }
        }
    }
    drive.text = driveText(drive);
    return {drive};
}

std::unique_ptr<RawVolume> ImageDriveProvider::openRaw(const Drive& drive, bool)
{
    std::error_code ec;
    // An empty or unreadable image gives no raw volume; mayAsk plays no part, since a file needs
    // no authorisation.
    if (drive.key != image_.string() || fs::file_size(image_, ec) == 0 || ec)
        return nullptr;
    return openRawFile(image_);
}

std::unique_ptr<CardFiles> ImageDriveProvider::files(const Drive& drive)
{
    if (drive.key != image_.string())
        return nullptr;
    return std::make_unique<MtoolsFiles>(image_);
}

FormatOutcome ImageDriveProvider::format(const Drive& drive, const std::string& label)
{
    std::error_code ec;
    if (drive.key != image_.string() || !fs::is_regular_file(image_, ec) || ::access(image_.c_str(), W_OK) != 0)
        return FormatOutcome::CannotFormat;
    // The image replaced meanwhile (another card's image copied over it).
    const auto now = drives().front();
    // Only volume id, size and file-system type are compared; a changed label alone does not count
    // as a different image.
    if (now.uuid != drive.uuid || now.size != drive.size || now.fileSystem != drive.fileSystem)
        return FormatOutcome::Changed;
    std::vector<std::string> argv = {"mkfs.fat", "-F", "32"};
    if (!label.empty())
        argv.insert(argv.end(), {"-n", label});
    argv.push_back(image_.string());
    // runProgram sends mkfs.fat's own messages to /dev/null, so lastError_ gets a fixed text.
    if (runProgram(argv) != 0) {
        lastError_ = "mkfs.fat could not make a FAT32 volume of " + sizeText(drive.size) +
                     " (FAT32 needs at least about 33 MB).";
        return FormatOutcome::Failed;
    }
    const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The sync result does not matter here: Done is returned either way once mkfs.fat
        // succeeded.
        static_cast<void>(::fsync(fd));
        ::close(fd);
    }
    return FormatOutcome::Done;
}

}  // namespace corax::cardmate
