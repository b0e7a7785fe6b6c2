// Directory sectors of a FAT card: sixteen 32-byte entries per 512-byte
// sector, long names spread over several entries, short 8.3 names, the size
// and date columns of the card tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corax::fat32 {

inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kEntriesPerSector = 16;

namespace attr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kFolder = 0x10;
inline constexpr std::uint8_t kFile = 0x20;  // the archive bit, set on files
inline constexpr std::uint8_t kLongName = 0x0F;
}  // namespace attr

// First bytes of entries that hold nothing to show.
inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kDeletedMarkAlt = 0x05;
inline constexpr std::uint8_t kFreeMark = 0x00;

struct DirEntry {
    std::string longName;   // UTF-8; empty when the entry has no intact long name
    std::string shortName;  // "NAME.EXT", "NAME" when the extension is blank
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    std::uint32_t firstCluster = 0;              // high word x 65536 + low word
    std::uint16_t date = 0;                      // bytes 24-25
    std::uint16_t time = 0;                      // bytes 22-23
    std::string dateTime;                        // "DD.MM.YYYY HH:MM"
    std::array<std::uint8_t, kEntrySize> raw{};  // the entry as it stands on the card
    std::uint32_t sector = 0;                    // where the entry stands
    std::uint8_t index = 0;                      // its place in that sector, 0..15
    std::uint8_t longNameParts = 0;              // entries just before it that hold its long name (0: none)

    // The caption of the card tree: the long name if there is one.
    const std::string& name() const { return longName.empty() ? shortName : longName; }
    bool isFolder() const { return (attributes & attr::kFolder) != 0; }
    bool isFile() const { return !isFolder(); }
};

// Day, month, year (+1980) separated by ".", a blank, hour and minute
// separated by ":"; day, month, hour and minute with two digits.
std::string dateTimeText(std::uint16_t date, std::uint16_t time);
// The size column: the size in decimal followed by " bytes".
std::string sizeText(std::uint32_t size);
// "NAME.EXT" from the eleven name bytes: blanks trimmed, no dot for a blank
// extension, lower case where the entry's case flags (byte 12) ask for it.
std::string shortNameText(std::span<const std::uint8_t, kEntrySize> entry);
// The checksum every long-name part carries of its short entry's 11 name bytes.
std::uint8_t shortNameChecksum(std::span<const std::uint8_t, 11> name);

// A name from the card made safe as one component of a local path: "/",
// "\\" and control characters become "_", and "", "." and ".." become "_".
std::string localFileName(const std::string& name);

struct SectorContents {
    std::vector<DirEntry> entries;
    std::optional<std::string> volumeLabel;  // the label entry's text, blanks trimmed
};

// Parses directory sectors in card order. A long name can run across sector
// and cluster boundaries, so one parser lives for one folder walk.
class DirectoryParser {
public:
    // Reads the whole 32-byte entries of `sector` (at most sixteen; a short
    // block yields only the entries it holds in full). Skips free and deleted
    // entries and "." / "..", which also drop a long name being collected.
    SectorContents parse(std::span<const std::uint8_t> sector, std::uint32_t sectorNumber);
    void reset();

private:
    void longNamePart(std::span<const std::uint8_t, kEntrySize> e);
    // The collected name if it is whole and belongs to `shortEntry`; `parts`
    // gets the number of entries it took (0 when there is none).
    std::string takeLongName(std::span<const std::uint8_t, kEntrySize> shortEntry, std::uint8_t& parts);

    static constexpr std::size_t kMaxParts = 20;  // 20 x 13 characters hold the longest name, 255
    std::array<char16_t, kMaxParts * 13> units_{};
    std::size_t parts_ = 0;     // parts the name announced (0: nothing collected)
    std::size_t expected_ = 0;  // sequence number of the next part; 0 once all came
    std::uint8_t checksum_ = 0;
};

}  // namespace corax::fat32
