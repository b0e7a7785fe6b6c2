// Removable drives as cardmate sees them, behind one interface with two
// back-ends: UDisks2 over D-Bus for real card readers, and a card-image file
// (`cardmate --card-image FILE`) for tests, demos and preparing cards without
// a reader. The card logic never touches a device or a mount itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corax::cardmate {

struct Drive {
    // Identifies the drive to its provider (object path, image path).
    std::string key;
    // The drive tree's text: the label in upper case, in brackets where the
    // card is (mount point or device), its size and, when it is no FAT32
    // volume, what it holds. Paths keep their case: on Linux it matters.
    // The text alone identifies the drive in the tree.
    std::string text;
    std::string label;   // the volume label as it stands ("" when none)
    std::string device;  // "/dev/sdb1", or the image file
    std::uint64_t size = 0;
    std::string vendor;
    std::string model;
    // What the medium holds, as blkid names it: type "vfat", "exfat", ...
    // ("" when nothing is recognised) and version ("FAT32", "FAT16", ...).
    std::string fileSystem;
    std::string version;
    // What tells this medium from another in the same reader: the volume's
    // id and the drive's serial as listed.
    std::string uuid;
    std::string serial;
    std::string mountPoint;  // "" when not mounted
    bool readOnly = false;

    bool fat32() const { return fileSystem == "vfat" && version == "FAT32"; }
    // What the medium holds, in words: "FAT32", "exFAT", "unformatted".
    std::string holds() const;
    // Label, device, size, vendor and model, one per line ("Label: ...").
    std::string description() const;
};

// "268 MB", "31.9 GB": decimal units, as cards are sold.
std::string sizeText(std::uint64_t bytes);

// A FAT volume label as given to format: at most 11 characters, upper-case
// letters, digits, blanks (not first) and the punctuation FAT allows.
bool isValidLabel(const std::string& label);

// The text of a drive in the tree: "LABEL (where) SIZE", the label in upper
// case ("NO NAME" when there is none), where = mount point or device, and
// ", what it holds" when that is not FAT32.
std::string driveText(const Drive& drive);

// The raw volume, read from byte offsets (sector 0 is the boot sector).
class RawVolume {
public:
    virtual ~RawVolume() = default;
    // Reads up to out.size() bytes at `offset`; the count read, or -1.
    virtual long read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// The card's file system, for writing. Paths are relative to the volume's
// root with "/" between names ("" is the root itself).
class CardFiles {
public:
    virtual ~CardFiles() = default;
    virtual bool exists(const std::string& path) = 0;
    // Creates the folder and any missing folders above it.
    virtual bool makeFolders(const std::string& path) = 0;
    // Copies a local file onto the card, replacing a file of that name.
    virtual bool copyIn(const std::filesystem::path& local, const std::string& path) = 0;
    // Replaces the file in one step: written under a temporary name, flushed,
    // renamed over `path`. A reader (the logger) finds the old content or the
    // new one, never a file cut short.
    virtual bool replaceFile(const std::string& path, std::span<const std::uint8_t> content) = 0;
    // Makes everything written so far reach the card, so that raw reads see it.
    virtual bool flush() = 0;
};

enum class FormatOutcome {
    Done,
    CannotFormat,   // read-only, busy, or not a drive that can be formatted
    Cancelled,      // the person (or the authorisation question) said no
    Failed,         // the format itself failed
    Changed,        // another medium is in the drive now than the one listed
    NotACard,       // no removable card medium (a system device, a fixed disk)
    NotAuthorized,  // authorisation is needed and no agent can ask for it
};

// Said when the system wants a password for the card (polkit) and nothing
// can ask for it.
inline constexpr const char* kNotAuthorized =
    "Not authorised: the system asks for a password (polkit) and no authentication agent is running to ask it. "
    "Run cardmate in a desktop session, or its commands (cardmate format ...) on a terminal, where they ask for "
    "the password themselves.";

class DriveProvider {
public:
    virtual ~DriveProvider() = default;
    // The removable drives with a FAT file system, in a stable order.
    virtual std::vector<Drive> drives() = 0;
    // The raw volume of the drive's card; null when no card can be read
    // (no medium, device gone, access refused). `mayAsk`: the person asked
    // for this read. A provider that asks for authorisation asks a question
    // the person turned down again only then, not for a read the program
    // makes on its own (window activation, tree rebuild): that question
    // would come back with every activation.
    virtual std::unique_ptr<RawVolume> openRaw(const Drive& drive, bool mayAsk) = 0;
    // The card's mounted file system (mounted first when needed); null when
    // it cannot be had.
    virtual std::unique_ptr<CardFiles> files(const Drive& drive) = 0;
    // Formats the drive as FAT32 with `label` (the card is unmounted first),
    // after checking that the drive still holds the medium as listed in
    // `drive` and is a card drive. The result is FAT32 or a failure.
    virtual FormatOutcome format(const Drive& drive, const std::string& label) = 0;
    // Why the last format or read failed, in words (empty when not known).
    virtual std::string lastError() const { return {}; }
    // The drive timer's quick media test: true when the drive holds no
    // readable volume, nullopt when only reading the boot sector can tell
    // (the caller then does). A provider that knows without opening the
    // device, and so without asking for authorisation, answers here.
    virtual std::optional<bool> knownNotReady(const Drive&) { return std::nullopt; }
    // Something the window says once and then keeps showing (the drive
    // service is not running); empty when all is well.
    virtual std::string problem() const { return {}; }
};

}  // namespace corax::cardmate
