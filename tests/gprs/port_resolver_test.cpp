/*
 * Checks how port numbers become serial device paths. A [ports] section of an INI-style text is
 * parsed, and devices found in a directory are listed as a default, ordered by kind and number. A
 * port is resolved through the map file, falling back to those devices when the file maps nothing,
 * and the file's location comes from environment variables. setPortMapFileForTesting points the
 * resolver at a given file, and nullopt clears it again.
 */
#include "port_resolver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace corax::gprs;

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp fills in the XXXXXX inside the buffer it is given, so the pattern must be a
        // writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "gprs-ports-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // One byte written, so the file exists with content.
    void touch(const std::string& name) const { std::ofstream(path / name).put('x'); }
};

}  // namespace

TEST(PortMap, ReadsPortLines)
{
    const auto map = parsePortMap("[ports]\n3=/dev/ttyUSB0\nCOM4 = /dev/pts/7\ncom5=/dev/x\n"
                                  "0=/dev/zero\n256=/dev/big\nx=/dev/y\n6=relative\n7=\n"
                                  "[other]\n8=/dev/ttyS0\n");
    // Only 3, COM4 and com5 survive. Port 0, 256, a non-numeric key, a relative path, an empty
    // value and a line under another section are all dropped.
    const std::map<int, std::string> expected{{3, "/dev/ttyUSB0"}, {4, "/dev/pts/7"}, {5, "/dev/x"}};
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(parsePortMap("").empty());
    EXPECT_TRUE(parsePortMap("not an ini \x01\x02 file").empty());
}

TEST(PortMap, DefaultListGroupsAndOrdersByNumber)
{
    TempDir dev;
    for (const char* name : {"ttyS10", "ttyS2", "ttyACM0", "ttyUSB1", "ttyUSB0", "ttyS", "ttySX", "tty0", "null"})
        dev.touch(name);
    const auto devices = defaultSerialDevices(dev.path);
    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back(std::filesystem::path(device).filename().string());
    // USB devices come before ACM devices and then ttyS, each ordered by number (ttyS2 before
    // ttyS10). ttyS, ttySX, tty0 and null are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS2", "ttyS10"}));
}

TEST(PortMap, MapFileDecidesWhenItMapsAPort)
{
    TempDir dir;
    const auto file = dir.path / "ports.ini";
    setPortMapFileForTesting(file);
    std::ofstream(file) << "[ports]\n2=/dev/modem-two\n";
    EXPECT_EQ(resolveSerialPort(2), "/dev/modem-two");
    EXPECT_EQ(resolveSerialPort(1), std::nullopt) << "ports the map leaves out do not exist";
    EXPECT_EQ(resolveSerialPort(0), std::nullopt);
    EXPECT_EQ(resolveSerialPort(300), std::nullopt);

    // A map with no port falls back to the devices found.
    std::ofstream(file, std::ios::trunc) << "# nothing mapped\n";
    const auto devices = defaultSerialDevices();
    // With nothing mapped, port 1 resolves to the first default device, or to nothing when none is
    // found.
    EXPECT_EQ(resolveSerialPort(1), devices.empty() ? std::nullopt : std::optional<std::string>(devices[0]));
    setPortMapFileForTesting(std::nullopt);
}

TEST(PortMap, FileLocationFollowsTheEnvironment)
{
    setPortMapFileForTesting(std::nullopt);
    ::setenv("CORAX_GPRS_PORTS", "/tmp/explicit.ini", 1);
    EXPECT_EQ(portMapFile(), "/tmp/explicit.ini");
    ::unsetenv("CORAX_GPRS_PORTS");
    ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
    EXPECT_EQ(portMapFile(), "/tmp/config/corax/gprs-ports.ini");
    ::unsetenv("XDG_CONFIG_HOME");
}
