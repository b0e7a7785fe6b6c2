/*
 * Reads the header and name from a structure file, turns the name into a card folder name that
 * does not clash with an existing one, and builds the pointer record and list-row text for a
 * copied structure. readStructureFile reads only as many bytes as parseStructureFile looks at.
 * folderNameFor feeds firstFreeFolder, and the header parsed here is the one pointerRecord packs.
 */
#include "card/structure.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "fat32/bytes.hpp"
#include "fat32/directory.hpp"

namespace corax::cardmate {

namespace {

bool blankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }

// Both ends are cut at once. When every character is blank, first lands on end and last on begin,
// so the guard returns "" instead of building from a reversed range. Example: "  AB\t" gives "AB".
std::string trimmed(std::string s)
{
    const auto first = std::find_if_not(s.begin(), s.end(), blankOrControl);
    const auto last = std::find_if_not(s.rbegin(), s.rend(), blankOrControl).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

StructureFile parseStructureFile(std::span<const std::uint8_t> bytes)
{
    StructureFile file;
    // A file shorter than 16 bytes fills only its own bytes; the rest of the header stays zero
    // from its initialiser.
    std::copy_n(bytes.begin(), std::min(bytes.size(), kStructureHeaderSize), file.header.begin());
    // The name is read only when a byte exists at offset 61, and is cut to what the file holds: a
    // 70-byte file gives 9 name bytes.
    if (bytes.size() > kStructureNameOffset) {
        const auto name =
            bytes.subspan(kStructureNameOffset, std::min(kStructureNameSize, bytes.size() - kStructureNameOffset));
        file.name = trimmed(std::string(name.begin(), name.end()));
    }
    return file;
}

std::optional<StructureFile> readStructureFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::array<std::uint8_t, kStructureNameOffset + kStructureNameSize> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short file sets eof and fail but not bad, so it still parses; gcount gives how many of the
    // 96 requested bytes arrived.
    if (in.bad())
        return std::nullopt;
    return parseStructureFile(std::span(bytes).first(static_cast<std::size_t>(in.gcount())));
}

std::string folderNameFor(const std::string& structureName)
{
    if (structureName.empty())
        return {};
    std::string name = fat32::localFileName(structureName);
    // Characters FAT does not allow in names: the card would refuse the
    // folder, and mtools would take "*" and "?" as patterns.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::string_view("\"*:<>?|").find(c) != std::string_view::npos; },
        '_');
    return name;
}

std::string firstFreeFolder(const std::string& base, const std::function<bool(const std::string&)>& exists)
{
    if (!base.empty() && !exists(base))
        return base;
    // Ten thousand suffixes are more structures than a card holds; the
    // counter keeps going past them rather than reuse a name.
    for (unsigned counter = 1;; ++counter) {
        char suffix[16];
        // %04u is a minimum width, so counter 10000 gives "_10000", and the 16-byte buffer holds
        // any unsigned value.
        std::snprintf(suffix, sizeof suffix, "_%04u", counter);
        std::string name = base + suffix;
        if (!exists(name))
            return name;
    }
}

std::vector<std::uint8_t> pointerRecord(std::uint32_t structureSector, std::uint32_t fileCluster,
                                        const StructureHeader& h)
{
    // Long layout (25 bytes): sector at 0..3, cluster at 4..7, bytes 8..9 left zero, H[1..4] at
    // 10..13, H[6..15] at 14..23. Short layout (19 bytes): H[1..2] at 8..9, H[4..11] at 10..17.
    // H[0] and the skipped header bytes are not stored.
    const bool longLayout = h[0] == kLongPointerMark;
    std::vector<std::uint8_t> record(longLayout ? 25 : 19, 0);
    fat32::bytes::putLe32(record, 0, structureSector);
    fat32::bytes::putLe32(record, 4, fileCluster);
    if (longLayout) {
        std::copy(h.begin() + 1, h.begin() + 5, record.begin() + 10);   // H[1..4]
        std::copy(h.begin() + 6, h.begin() + 16, record.begin() + 14);  // H[6..15]
    } else {
        std::copy(h.begin() + 1, h.begin() + 3, record.begin() + 8);    // H[1..2]
        std::copy(h.begin() + 4, h.begin() + 12, record.begin() + 10);  // H[4..11]
    }
    // The sum wraps modulo 256: bytes adding up to 300 store 44.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < record.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + record[i]);
    record.back() = sum;
    return record;
}

std::string structureRowText(const std::string& folder, std::uint32_t sector)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(sector));
    return folder + ";" + hex;
}

}  // namespace corax::cardmate
