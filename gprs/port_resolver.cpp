/*
 * Maps a host port number to a serial device path. A port map file, found through the test
 * override, an environment variable or the config directories, decides whenever it maps at least
 * one port; otherwise the ttys under /dev are scanned. The override has its own mutex, so tests
 * can swap it while lookups run. Each lookup rereads the file, so edits take effect without a
 * reload.
 */
#include "port_resolver.hpp"

// Plain 8-bit text: no Unicode conversion library needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace corax::gprs {

namespace {

constexpr int kHighestPort = 255;

std::mutex g_overrideMutex;
std::optional<std::filesystem::path> g_overrideFile;

std::optional<int> portNumber(std::string_view key)
{
    // The size check keeps a bare "COM" from becoming an empty key; "COM7" and "com7" both become
    // "7".
    if (key.size() > 3 && (key[0] == 'C' || key[0] == 'c') && (key[1] == 'O' || key[1] == 'o') &&
        (key[2] == 'M' || key[2] == 'm'))
        key.remove_prefix(3);
    int value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    // The parse must consume the whole key, so "7x" and "+7" are rejected, as are numbers outside
    // 1..255.
    if (error != std::errc() || end != key.data() + key.size() || value < 1 || value > kHighestPort)
        return std::nullopt;
    return value;
}

// "ttyUSB12" with prefix "ttyUSB" -> 12.
std::optional<unsigned> deviceNumber(std::string_view name, std::string_view prefix)
{
    // A name equal to the prefix, such as plain "ttyS", has no number and is skipped.
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return std::nullopt;
    name.remove_prefix(prefix.size());
    unsigned value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::map<int, std::string> parsePortMap(std::string_view iniText)
{
    std::map<int, std::string> map;
    CSimpleIniA ini;
    if (ini.LoadData(iniText.data(), iniText.size()) < 0)
        return map;
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys("ports", keys);
    for (const auto& key : keys) {
        const auto port = portNumber(key.pItem);
        const char* value = ini.GetValue("ports", key.pItem, nullptr);
        // Keys that are not port numbers and values that are not absolute paths (no leading '/')
        // are dropped silently.
        if (port && value && value[0] == '/')
            map[*port] = value;
    }
    return map;
}

std::vector<std::string> defaultSerialDevices(const std::filesystem::path& devDir)
{
    static constexpr std::array<std::string_view, 3> kGroups{"ttyUSB", "ttyACM", "ttyS"};
    std::array<std::vector<std::pair<unsigned, std::string>>, kGroups.size()> found;
    std::error_code ec;
    // The error_code overload turns a missing or unreadable devDir into an empty scan instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
        const std::string name = entry.path().filename().string();
        for (std::size_t g = 0; g < kGroups.size(); ++g)
            if (const auto number = deviceNumber(name, kGroups[g]))
                found[g].emplace_back(*number, entry.path().string());
    }
    std::vector<std::string> devices;
    for (auto& group : found) {
        // Pairs sort by their parsed number first, so ttyUSB2 comes before ttyUSB10 rather than in
        // name order.
        std::sort(group.begin(), group.end());
        for (auto& [number, path] : group)
            devices.push_back(std::move(path));
    }
    return devices;
}

std::filesystem::path configFile(const char* variable, const char* name)
{
    // An empty variable counts as unset and falls through to the next source.
    if (const char* file = std::getenv(variable); file && *file)
        return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::filesystem::path(config) / "corax" / name;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "corax" / name;
    return {};
}

std::filesystem::path portMapFile()
{
    {
        const std::lock_guard lock(g_overrideMutex);
        if (g_overrideFile)
            return *g_overrideFile;
    }
    return configFile("CORAX_GPRS_PORTS", "gprs-ports.ini");
}

std::optional<std::string> resolveSerialPort(int port)
{
    if (port < 1 || port > kHighestPort)
        return std::nullopt;
    const auto file = portMapFile();
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const auto map = parsePortMap(text);
            // Only a map with at least one entry decides: for a map of ports 1 and 3, port 2 gives
            // nullopt without any scan.
            if (!map.empty()) {
                const auto it = map.find(port);
                return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
            }
        }
    }
    auto devices = defaultSerialDevices();
    // Ports count from 1: with three devices found, port 3 is devices[2] and port 4 gives nullopt.
    if (static_cast<std::size_t>(port) > devices.size())
        return std::nullopt;
    return std::move(devices[static_cast<std::size_t>(port) - 1]);
}

void setPortMapFileForTesting(std::optional<std::filesystem::path> file)
{
    const std::lock_guard lock(g_overrideMutex);
    g_overrideFile = std::move(file);
}

}  // namespace corax::gprs
