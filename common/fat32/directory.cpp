/*
 * Turns the 32-byte entries of a FAT directory sector into DirEntry records.
 * DirectoryParser::parse walks the entries in order. Long-name parts collect in the parser's
 * members until the short entry after them, which takeLongName checks against their checksum and
 * decodes to UTF-8. parse does not reset at its start, so a name whose parts end one sector is
 * still joined to a short entry at the start of the next one, if the same parser reads the sectors
 * in order. Deleted, free, dot and volume-label entries drop collected parts.
 */
#include "fat32/directory.hpp"

#include <algorithm>
#include <cstdio>

#include "fat32/bytes.hpp"

namespace corax::fat32 {
namespace {

// Marks the part met first on the card, the one that ends the name.
constexpr std::uint8_t kLastPartFlag = 0x40;

// Positions of the 13 UTF-16 characters in a long-name part.
constexpr std::array<std::size_t, 13> kLongNameOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

void appendUtf8(std::string& out, char32_t c)
{
    // One to four bytes by range; for example, U+00E9 becomes C3 A9. Surrogates are filtered out
    // by takeLongName before they get here.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The two top bits of the attribute byte are masked off before the comparison.
bool isLongNamePart(std::span<const std::uint8_t, kEntrySize> e) { return (e[11] & 0x3F) == attr::kLongName; }

bool isVolumeLabel(std::uint8_t attributes)
{
    // The volume label bit must be set and the folder bit clear.
    return (attributes & (attr::kVolumeLabel | attr::kFolder)) == attr::kVolumeLabel;
}

// Short-name bytes: ASCII as is, OEM bytes above 0x7F taken as Latin-1 so the
// text stays valid UTF-8.
std::string nameBytes(std::span<const std::uint8_t> b, bool lower)
{
    // Trailing spaces are padding. With lower set, only A to Z change, so "README  " gives
    // "readme"; a byte 0xE9 becomes é.
    std::size_t n = b.size();
    while (n > 0 && b[n - 1] == ' ')
        --n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = b[i];
        if (lower && c >= 'A' && c <= 'Z')
            c = static_cast<std::uint8_t>(c - 'A' + 'a');
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string dateTimeText(std::uint16_t date, std::uint16_t time)
{
    char text[32];
    // FAT packing: day in bits 0 to 4, month in 5 to 8, year from 1980 in 9 to 15; hour in 11 to
    // 15, minute in 5 to 10. Seconds are left out.
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u", date & 0x1Fu, (date >> 5) & 0x0Fu, (date >> 9) + 1980u,
                  (time >> 11) & 0x1Fu, (time >> 5) & 0x3Fu);
    return text;
}

std::string sizeText(std::uint32_t size) { return std::to_string(size) + " bytes"; }

std::string shortNameText(std::span<const std::uint8_t, kEntrySize> e)
{
    const std::uint8_t caseFlags = e[12];
    std::string name = nameBytes(e.subspan(0, 8), (caseFlags & 0x08) != 0);
    const std::string ext = nameBytes(e.subspan(8, 3), (caseFlags & 0x10) != 0);
    if (!ext.empty())
        name += "." + ext;
    return name;
}

std::string localFileName(const std::string& name)
{
    // Names that cannot be used as a local file become "_". Separators and control characters are
    // replaced, so "a/b" gives "a_b".
    if (name.empty() || name == "." || name == "..")
        return "_";
    std::string out = name;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    return out;
}

std::uint8_t shortNameChecksum(std::span<const std::uint8_t, 11> name)
{
    std::uint8_t sum = 0;
    for (std::uint8_t c : name)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

void DirectoryParser::reset()
{
    // units_ and checksum_ are kept; a part flagged 0x40 refills them when the next name starts.
    parts_ = 0;
    expected_ = 0;
}

// Parts stand on the card last part first; the first one met carries 0x40 and
// the number of parts, each following one the next lower number. A part out
// of that order drops what was collected. Beside the 0x40 flag the order byte
// holds nothing but the sequence number 1..20: a byte such as 0x20, 0x80 or
// 0xA0 (sequence 0) would otherwise pass for the part after the last one.
void DirectoryParser::longNamePart(std::span<const std::uint8_t, kEntrySize> e)
{
    const std::uint8_t order = e[0];
    const auto sequence = static_cast<std::size_t>(order & ~kLastPartFlag);
    if (sequence == 0 || sequence > kMaxParts) {
        reset();
        return;
    }
    // A flagged part always starts a fresh name, dropping any name left unfinished.
    if (order & kLastPartFlag) {
        reset();
        parts_ = sequence;
        checksum_ = e[13];
        // Positions that no part fills stay 0xFFFF, which takeLongName skips.
        units_.fill(0xFFFF);
    } else if (parts_ == 0 || sequence != expected_ || e[13] != checksum_) {
        reset();
        return;
    }
    // Part n holds characters (n-1)*13 onwards; for example, part 2 fills units 13 to 25.
    const std::size_t base = (sequence - 1) * 13;
    for (std::size_t i = 0; i < kLongNameOffsets.size(); ++i)
        units_[base + i] = static_cast<char16_t>(bytes::le16(e, kLongNameOffsets[i]));
    // After part 1, expected_ is 0, which takeLongName reads as complete.
    expected_ = sequence - 1;
}

std::string DirectoryParser::takeLongName(std::span<const std::uint8_t, kEntrySize> shortEntry, std::uint8_t& parts)
{
    // Complete means the parts were started, part 1 was reached, and the checksum matches the
    // short entry's 11 name bytes. Otherwise parts is set to 0 and the name is empty.
    const bool complete = parts_ != 0 && expected_ == 0 && checksum_ == shortNameChecksum(shortEntry.first<11>());
    const std::size_t units = parts_ * 13;
    parts = complete ? static_cast<std::uint8_t>(parts_) : 0;
    // The reset always happens, so a collected name goes to one short entry at most.
    reset();
    if (!complete)
        return {};
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = units_[i];
        if (u == 0)
            break;  // the name ends; 0xFFFF fills the rest of the part
        if (u == 0xFFFF)
            continue;
        // A high surrogate with a low one after it is joined; for example, D800 DC00 gives
        // U+10000.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units_[i + 1]} - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);  // a lone surrogate
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

SectorContents DirectoryParser::parse(std::span<const std::uint8_t> sector, std::uint32_t sectorNumber)
{
    SectorContents contents;
    // Limited by both the span and kEntriesPerSector; a trailing partial entry is ignored.
    const std::size_t count = std::min(sector.size() / kEntrySize, kEntriesPerSector);
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::uint8_t, kEntrySize> e = sector.subspan(i * kEntrySize).first<kEntrySize>();
        const std::uint8_t first = e[0];
        // These entries break the run of long-name parts, so a name cannot span them.
        if (first == kDeletedMark || first == kDeletedMarkAlt || first == kFreeMark || first == '.') {
            reset();
            continue;
        }
        if (isLongNamePart(e)) {
            longNamePart(e);
            continue;
        }
        const std::uint8_t attributes = e[11];
        // Each label byte is taken as Latin-1; when a sector holds more than one label, the last
        // one is kept.
        if (isVolumeLabel(attributes)) {
            reset();
            std::size_t n = 11;
            while (n > 0 && e[n - 1] == ' ')
                --n;
            std::string label;
            for (std::size_t k = 0; k < n; ++k)
                appendUtf8(label, e[k]);
            contents.volumeLabel = std::move(label);
            continue;
        }
        DirEntry entry;
        entry.longName = takeLongName(e, entry.longNameParts);
        entry.shortName = shortNameText(e);
        entry.attributes = attributes;
        entry.size = bytes::le32(e, 28);
        // The cluster's high half is at byte 20 and its low half at byte 26.
        entry.firstCluster = (std::uint32_t{bytes::le16(e, 20)} << 16) | bytes::le16(e, 26);
        entry.time = bytes::le16(e, 22);
        entry.date = bytes::le16(e, 24);
        entry.dateTime = dateTimeText(entry.date, entry.time);
        std::copy(e.begin(), e.end(), entry.raw.begin());
        entry.sector = sectorNumber;
        // The position within the sector; together with sector, it locates the raw entry on the
        // card.
        entry.index = static_cast<std::uint8_t>(i);
        contents.entries.push_back(std::move(entry));
    }
    return contents;
}

}  // namespace corax::fat32
