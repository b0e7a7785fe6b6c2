/*
 * Decodes a firmware file's header and its fixed-size information trailer. parseHeader reads the
 * little-endian stamp, the section flags and the image lengths. headerLength, networkSendOffset
 * and trailerOffset turn these into the offsets H, H + A and H + A + B. inspectFirmware decodes
 * the trailer's version, date and developer texts from the header and trailer bytes.
 * readFirmwareFile and inspectFirmwareBytes find the trailer at the offset the header gives, the
 * first on disk and the second in memory. Throughout, any byte beyond what is available reads as
 * zero.
 */
#include "reprogramming/firmware_file.hpp"

#include <algorithm>
#include <array>
#include <fstream>

namespace corax::devhub::reprogramming {

namespace {

// Assembles the value least significant byte first: bytes 01 02 00 00 give 0x0201.
std::uint32_t little32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t byte = at + i < bytes.size() ? bytes[at + i] : 0;
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return value;
}

// A NUL-padded text field: its characters up to the first NUL.
std::string paddedText(std::span<const std::uint8_t> field)
{
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return {field.begin(), end};
}

// Flags 3 and 7 carry both images, flag 1 carries the main image only, and flags 2 and 6 carry the
// secondary image only.
bool hasMain(std::uint8_t flags) { return flags == 1 || flags == 3 || flags == 7; }
bool hasSecondary(std::uint8_t flags) { return flags == 2 || flags == 3 || flags == 6 || flags == 7; }

}  // namespace

bool acceptedSectionFlags(std::uint8_t flags) { return hasMain(flags) || hasSecondary(flags); }

FirmwareHeader parseHeader(std::span<const std::uint8_t> head)
{
    FirmwareHeader header;
    header.stamp = little32(head, 0);
    header.sectionFlags = head.size() > 4 ? head[4] : 0;
    const std::uint32_t first = little32(head, 5);
    // With both images, the main length is at offset 5 and the secondary length at offset 9. With
    // only a secondary image, its length is at offset 5. For flags that are not accepted, both
    // lengths stay 0.
    if (hasMain(header.sectionFlags)) {
        header.mainLength = first;
        header.secondaryLength = hasSecondary(header.sectionFlags) ? little32(head, 9) : 0;
    } else if (hasSecondary(header.sectionFlags)) {
        header.secondaryLength = first;
    }
    return header;
}

std::optional<std::uint32_t> headerLength(std::uint8_t flags)
{
    if (!acceptedSectionFlags(flags)) {
        return std::nullopt;
    }
    // 4 stamp bytes plus 1 flag byte plus one 4-byte length per image: 9 for one image, 13 for
    // two.
    return hasMain(flags) && hasSecondary(flags) ? 13U : 9U;
}

std::optional<std::uint64_t> networkSendOffset(const FirmwareHeader& header)
{
    const auto length = headerLength(header.sectionFlags);
    if (!length) {
        return std::nullopt;
    }
    // Flags 3 with A = 1000 and B = 500 give a send offset of 13 + 1000 = 1013 and a trailer
    // offset of 1513. The 64-bit sum cannot wrap.
    return std::uint64_t{*length} + header.mainLength;
}

std::optional<std::uint64_t> trailerOffset(const FirmwareHeader& header)
{
    const auto start = networkSendOffset(header);
    if (!start) {
        return std::nullopt;
    }
    return *start + header.secondaryLength;
}

FirmwareInfo inspectFirmware(std::span<const std::uint8_t> head, std::span<const std::uint8_t> trailer)
{
    FirmwareInfo info;
    // This is true even for an empty head. Only readFirmwareFile reports a file that failed to
    // open.
    info.opened = true;
    info.header = parseHeader(head);
    info.sectionFlags = info.header.sectionFlags;
    // With unaccepted flags the version stays empty, so valid() is false.
    if (!acceptedSectionFlags(info.sectionFlags)) {
        return info;
    }
    // A trailer shorter than 70 bytes leaves zeros in the tail. A zero first byte then gives an
    // empty version.
    std::array<std::uint8_t, kTrailerLength> t{};
    std::copy_n(trailer.begin(), std::min(trailer.size(), t.size()), t.begin());
    const std::span<const std::uint8_t> all(t);
    if (t[0] == 'D' || t[0] == 'C' || t[0] == 'L') {
        info.version = paddedText(all.subspan(0, kVersionLength));
    }
    // The date field is taken whatever its first byte is. Only the version and developer fields
    // depend on their marker byte.
    info.date = paddedText(all.subspan(kVersionLength, kDateLength));
    // The marker is the first byte of the developer field, at offset 40, and it stays part of the
    // text.
    const std::uint8_t developer = t[kVersionLength + kDateLength];
    if (developer == 'L' || developer == 'M' || developer == 'S') {
        info.developer =
            std::string(kDeveloperIndent) + paddedText(all.subspan(kVersionLength + kDateLength, kDeveloperLength));
    }
    return info;
}

FirmwareInfo inspectFirmwareBytes(std::span<const std::uint8_t> file)
{
    const auto head = file.first(std::min(file.size(), kHeaderReadLength));
    const auto offset = trailerOffset(parseHeader(head));
    std::span<const std::uint8_t> trailer;
    // The trailer is taken only when its offset falls inside the file, and at most 70 bytes of it.
    if (offset && *offset < file.size()) {
        trailer = file.subspan(static_cast<std::size_t>(*offset));
        trailer = trailer.first(std::min(trailer.size(), kTrailerLength));
    }
    return inspectFirmware(head, trailer);
}

FirmwareInfo readFirmwareFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that fails to open, or a directory, gives the default FirmwareInfo with opened
    // false.
    if (!in || std::filesystem::is_directory(path)) {
        return {};
    }
    std::array<std::uint8_t, kHeaderReadLength> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto headRead = static_cast<std::size_t>(in.gcount());
    // A file shorter than the header sets eofbit and failbit, and seekg fails while failbit is
    // set, so the state is cleared first.
    in.clear();
    const auto offset = trailerOffset(parseHeader(std::span(head).first(headRead)));
    std::array<std::uint8_t, kTrailerLength> trailer{};
    std::size_t trailerRead = 0;
    // If the seek fails or the read gets nothing, trailerRead stays 0 and the trailer is all
    // zeros.
    if (offset && in.seekg(static_cast<std::streamoff>(*offset))) {
        in.read(reinterpret_cast<char*>(trailer.data()), trailer.size());
        trailerRead = static_cast<std::size_t>(in.gcount());
    }
    return inspectFirmware(std::span(head).first(headRead), std::span(trailer).first(trailerRead));
}

std::optional<std::uint32_t> readStamp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    // A file of 2 bytes gives those two bytes as the low half of the stamp and 0 above them.
    return little32(std::span(bytes).first(static_cast<std::size_t>(in.gcount())), 0);
}

}  // namespace corax::devhub::reprogramming
