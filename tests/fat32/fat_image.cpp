/*
 * Builds FAT32 card images for tests by running mkfs.fat and mtools through the shell, then reads
 * them back two ways: through mtools' own text output, and as raw bytes. Each FatImage owns a
 * fresh temporary folder that holds card.img and scratch upload and download files, and the
 * destructor removes that folder. Every external command goes through run, which joins stderr to
 * stdout and throws on a nonzero exit. mdir, bytesFree and chain turn mtools output into the
 * expected values that tests compare against. patch, setFatEntry and truncate damage the image in
 * place. ImageFileReader reads sectors and first-FAT entries straight from the file and records
 * each request.
 */
#include "fat32/fat_image.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "fat32/bytes.hpp"

namespace corax::testing {
namespace {

// Wraps a string in single quotes for the shell, writing each embedded quote as '\'' so the shell
// joins the pieces back together; it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

FatImage::FatImage(unsigned sectorsPerCluster, unsigned kib)
{
    // mtools checks nothing about the host drive; times are taken as UTC.
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("TZ", "UTC", 1);
    // mkdtemp overwrites the six X characters in place, which is why it is given the string's
    // writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "corax-fat-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    image_ = dir_ / "card.img";
    // The image uses 512-byte sectors, which setFatEntry and ImageFileReader assume when they turn
    // sector numbers into byte offsets.
    run("mkfs.fat -F 32 -S 512 -s " + std::to_string(sectorsPerCluster) + " -C " + quote(image_.string()) + " " +
        std::to_string(kib));
}

FatImage::~FatImage()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string FatImage::run(const std::string& command) const
{
    const std::string full = command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run: " + command);
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    // pclose returns the wait status, so a command killed by a signal also counts as failed.
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

void FatImage::label(const std::string& text) { run("mlabel -i " + quote(image_.string()) + " " + quote("::" + text)); }

void FatImage::mkdir(const std::string& path) { run("mmd -i " + quote(image_.string()) + " " + quote("::" + path)); }

void FatImage::put(const std::string& path, const std::string& content, const std::string& stamp)
{
    const auto local = dir_ / "upload.tmp";
    {
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // mcopy -m below keeps the local file's modification time, so touching the scratch file first
    // is how the stamp reaches the card.
    run("touch -d " + quote(stamp) + " " + quote(local.string()));
    run("mcopy -m -o -i " + quote(image_.string()) + " " + quote(local.string()) + " " + quote("::" + path));
}

void FatImage::remove(const std::string& path) { run("mdel -i " + quote(image_.string()) + " " + quote("::" + path)); }

std::vector<MdirLine> FatImage::mdir(const std::string& folder) const
{
    const std::string out = run("mdir -a -i " + quote(image_.string()) + " " + quote("::" + folder));
    // The groups are the 8-character base name, the 3-character extension, either <DIR> or a size,
    // the year, month, day, hour and minute, and an optional long name; header and summary lines
    // do not match and are skipped.
    static const std::regex line(
        R"(^(.{8}) (.{3}) +(<DIR>|\d+) +(\d{4})-(\d\d)-(\d\d) +(\d{1,2}):(\d\d) ?(?: (.*))?$)");
    std::vector<MdirLine> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        auto trim = [](std::string s) {
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return s;
        };
        MdirLine l;
        l.shortName = trim(m[1]);
        const std::string ext = trim(m[2]);
        if (!ext.empty())
            l.shortName += "." + ext;
        if (l.shortName == "." || l.shortName == "..")
            continue;
        l.folder = m[3] == "<DIR>";
        l.size = l.folder ? 0 : static_cast<std::uint32_t>(std::stoul(m[3]));
        // Rewrites 2024-03-05 9:07 as 05.03.2024 09:07, padding a one-digit hour with a zero.
        l.dateTime = std::string(m[6]) + "." + std::string(m[5]) + "." + std::string(m[4]) + " " +
                     (m[7].length() == 1 ? "0" : "") + std::string(m[7]) + ":" + std::string(m[8]);
        l.longName = trim(m[9]);
        lines.push_back(l);
    }
    return lines;
}

std::uint64_t FatImage::bytesFree() const
{
    const std::string out = run("mdir -i " + quote(image_.string()) + " ::");
    // The byte count may contain spaces between digit groups; these are stripped before
    // conversion, so 40 123 456 becomes 40123456.
    static const std::regex freeLine(R"(([\d ]+) bytes free)");
    std::smatch m;
    if (!std::regex_search(out, m, freeLine))
        throw std::runtime_error("no free space in mdir output:\n" + out);
    std::string digits;
    for (char c : std::string(m[1]))
        if (c != ' ')
            digits += c;
    return std::stoull(digits);
}

std::vector<std::uint32_t> FatImage::chain(const std::string& path) const
{
    const std::string out = run("mshowfat -i " + quote(image_.string()) + " " + quote("::" + path));
    std::vector<std::uint32_t> clusters;
    // "::/DATA <8> <14-15> <21>": runs of clusters in chain order.
    static const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), run); it != std::sregex_iterator(); ++it) {
        const auto from = static_cast<std::uint32_t>(std::stoul((*it)[1]));
        const auto to = (*it)[2].matched ? static_cast<std::uint32_t>(std::stoul((*it)[2])) : from;
        // A range such as <14-15> expands to 14 and 15; a single <8> yields just 8.
        for (std::uint32_t c = from; c <= to; ++c)
            clusters.push_back(c);
    }
    return clusters;
}

std::vector<std::uint8_t> FatImage::contents(const std::string& path) const
{
    const auto local = dir_ / "download.tmp";
    run("mcopy -n -o -i " + quote(image_.string()) + " " + quote("::" + path) + " " + quote(local.string()));
    std::ifstream in(local, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool FatImage::fsckClean() const
{
    // fsck.fat -n only reports and changes nothing; any problem it finds gives a nonzero exit,
    // which run turns into the exception caught here.
    try {
        run("fsck.fat -n " + quote(image_.string()));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void FatImage::patch(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // Opening for both input and output keeps the existing bytes, so only the patched range
    // changes; a missing image makes the write fail and throw.
    std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("patch failed");
}

void FatImage::setFatEntry(std::uint32_t cluster, std::uint32_t value)
{
    const auto b = boot();
    std::array<std::uint8_t, 4> v{};
    fat32::bytes::putLe32(v, 0, value);
    for (unsigned fat = 0; fat < b.numberOfFats; ++fat)
        patch((std::uint64_t{b.reservedSectors} + std::uint64_t{fat} * b.sectorsPerFat) * 512 + cluster * 4ull, v);
}

void FatImage::truncate(std::uint64_t size) { std::filesystem::resize_file(image_, size); }

std::vector<std::uint8_t> FatImage::read(std::uint64_t offset, std::size_t count) const
{
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> out(count);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    // A read past the end of the file keeps only what gcount reports, so after truncate callers
    // get a shorter vector instead of zero padding.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

fat32::BootSector FatImage::boot() const
{
    const auto sector = read(0, 512);
    auto b = fat32::parseBootSector(sector);
    if (!b)
        throw std::runtime_error("image has no FAT32 boot sector");
    return *b;
}

fat32::Geometry FatImage::geometry() const
{
    auto g = fat32::geometryOf(boot());
    if (!g)
        throw std::runtime_error("image geometry not usable");
    return *g;
}

// Parses the boot sector once, which throws if the image has none; the reader keeps a reference,
// so the image must outlive it.
ImageFileReader::ImageFileReader(const FatImage& image) : image_(image), boot_(image.boot()) {}

std::optional<fat32::Sector> ImageFileReader::readSector(std::uint32_t sector)
{
    sectorsRead.push_back(sector);
    const auto bytes = image_.read(std::uint64_t{sector} * 512, 512);
    // A short read means the sector lies past the end of a truncated image.
    if (bytes.size() != 512)
        return std::nullopt;
    fat32::Sector s{};
    std::copy(bytes.begin(), bytes.end(), s.begin());
    return s;
}

std::optional<std::uint32_t> ImageFileReader::nextCluster(std::uint32_t cluster, std::uint32_t)
{
    clustersAsked.push_back(cluster);
    // Reads only the first FAT, at reservedSectors * 512 + cluster * 4, and returns the raw 32-bit
    // entry; the second parameter is not used.
    const auto bytes = image_.read(std::uint64_t{boot_.reservedSectors} * 512 + std::uint64_t{cluster} * 4, 4);
    if (bytes.size() != 4)
        return std::nullopt;
    return fat32::bytes::le32(bytes, 0);
}

}  // namespace corax::testing
