/*
 * Asks mtools about a FAT image and writes structure files for the card tests. minfoLayout runs
 * minfo and pulls numbers out of its text with regexes, and oracleSector combines that layout with
 * the first cluster of the folder's chain. Paths handed to the shell go through quoted.
 */
#include "cardmate/card_fixture.hpp"

#include <fstream>
#include <regex>
#include <stdexcept>

namespace corax::testing {

std::string quoted(const std::string& s)
{
    // Builds a single-quoted shell word by turning each embedded quote into '\'' (close, escaped
    // quote, reopen), so it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace {
std::uint32_t field(const std::string& text, const char* pattern)
{
    std::smatch m;
    // Capture group 1 must hold the digits; when the pattern is missing it throws instead of
    // returning zero, so a layout is never built from an absent field.
    if (!std::regex_search(text, m, std::regex(pattern)))
        throw std::runtime_error(std::string("minfo lacks ") + pattern);
    return static_cast<std::uint32_t>(std::stoul(m[1]));
}
}  // namespace

MinfoLayout minfoLayout(const FatImage& image)
{
    const std::string out = image.run("minfo -i " + quoted(image.path().string()));
    MinfoLayout layout;
    layout.sectorsPerCluster = field(out, "cluster size: (\\d+) sectors");
    // Data starts after the reserved sectors and every FAT copy: for example, 32 reserved sectors
    // and 2 FATs of 300 sectors give 632.
    layout.firstDataSector = field(out, "reserved \\(boot\\) sectors: (\\d+)") +
                             field(out, "fats: (\\d+)") * field(out, "Big fatlen=(\\d+)");
    return layout;
}

std::uint32_t oracleSector(const FatImage& image, const std::string& path)
{
    const auto layout = minfoLayout(image);
    // Clusters are numbered from 2, so cluster 2 starts at firstDataSector; with 8 sectors per
    // cluster, cluster 5 starts 24 sectors later. at(0) throws on an empty chain.
    return layout.firstDataSector + layout.sectorsPerCluster * (image.chain(path).at(0) - 2);
}

void setAttribute(const FatImage& image, const std::string& path, const std::string& flag)
{
    image.run("mattrib -i " + quoted(image.path().string()) + " " + flag + " " + quoted("::" + path));
}

std::filesystem::path writeStructureFile(const std::filesystem::path& dir, const std::string& fileName,
                                         std::uint8_t firstByte, const std::string& name)
{
    std::vector<std::uint8_t> bytes(200, 0);
    // The header is 0xA0 to 0xAF with byte 0 then replaced by firstByte; the name goes at offset
    // 61, and bytes 100 to 199 each hold their own index.
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    bytes[0] = firstByte;
    std::copy(name.begin(), name.end(), bytes.begin() + 61);
    for (std::size_t i = 100; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    const auto path = dir / fileName;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace corax::testing
