/*
 * Resolves where the callers' list lives and reads it into an address list. callersFile checks a
 * test override, shared under a mutex with setCallersFileForTesting, before falling back to
 * configFile. loadCallers returns nullopt only for an empty path or a missing file. Any other
 * failure to stat, size or open the file gives an empty list.
 */
#include "callers.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "port_resolver.hpp"

namespace corax::gprs {

namespace {
std::mutex g_overrideMutex;
std::optional<std::filesystem::path> g_overrideFile;
}  // namespace

std::filesystem::path callersFile()
{
    {
        // The lock covers only the override; configFile runs after it is released.
        const std::lock_guard lock(g_overrideMutex);
        if (g_overrideFile)
            return *g_overrideFile;
    }
    return configFile("CORAX_GPRS_CALLERS", "gprs-callers.txt");
}

std::optional<net::AddressList> loadCallers(const std::filesystem::path& file)
{
    if (file.empty())
        return std::nullopt;
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before ec, so a missing file means no restriction whatever ec holds.
    if (status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    // A list of callers is short; anything that is not a readable regular
    // file of a sane size lets nobody in rather than everybody.
    constexpr std::uintmax_t kMaxSize = 1024 * 1024;
    // A failing file_size returns the maximum uintmax_t, already above the limit, and the final ec
    // test catches it as well.
    if (ec || status.type() != std::filesystem::file_type::regular || std::filesystem::file_size(file, ec) > kMaxSize ||
        ec)
        return net::AddressList{};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return net::AddressList{};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Only the parsed list is kept; anything else parse reports is dropped here.
    return net::AddressList::parse(text).list;
}

void setCallersFileForTesting(std::optional<std::filesystem::path> file)
{
    const std::lock_guard lock(g_overrideMutex);
    // Passing nullopt puts callersFile back on configFile.
    g_overrideFile = std::move(file);
}

}  // namespace corax::gprs
