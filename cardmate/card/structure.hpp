// Vehicle-structure files (.ovs) and the pointer file Corax.cfg that tells
// the logger which structure folder on its card to use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corax::cardmate {

inline constexpr std::size_t kStructureHeaderSize = 16;
inline constexpr std::size_t kStructureNameOffset = 61;
inline constexpr std::size_t kStructureNameSize = 35;
inline constexpr const char* kPointerFileName = "Corax.cfg";
inline constexpr std::uint8_t kLongPointerMark = 11;  // first header byte that asks for the 25-byte layout

using StructureHeader = std::array<std::uint8_t, kStructureHeaderSize>;

struct StructureFile {
    StructureHeader header{};  // bytes past the file's end are zero
    std::string name;          // trimmed of blanks and control characters at both ends
};

// From the file's first bytes (a short file gives what it holds).
StructureFile parseStructureFile(std::span<const std::uint8_t> bytes);
std::optional<StructureFile> readStructureFile(const std::filesystem::path& path);

// The name as one folder name on the card: "" stays "" (the root itself);
// "/", "\\", control characters and the characters FAT forbids in names
// become "_", and so do "." and "..", so that no name reaches outside its
// folder.
std::string folderNameFor(const std::string& structureName);

// `base` when it is free, else base + "_0001", "_0002", ... the first free
// one ("" gives "_0001": the root always exists).
std::string firstFreeFolder(const std::string& base, const std::function<bool(const std::string&)>& exists);

// Corax.cfg: 25 bytes when header[0] is 11, else 19; the last byte is the
// 8-bit sum of all before it.
std::vector<std::uint8_t> pointerRecord(std::uint32_t structureSector, std::uint32_t fileCluster,
                                        const StructureHeader& header);

// A structure-list row: the folder name, ";" and the structure sector in
// upper-case hexadecimal of at least four digits.
std::string structureRowText(const std::string& folder, std::uint32_t sector);

}  // namespace corax::cardmate
