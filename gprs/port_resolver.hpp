// Which serial device a modem port number names. The host counts ports from
// 1 (devhub searches 1..29); Linux names ttys. A port map file decides when
// it maps at least one port; otherwise port N is the N-th serial device found.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corax::gprs {

// The port map: section [ports], lines "N=/dev/path" (N from 1 to 255;
// "COMN" is read the same way). Entries with another key or a relative path
// are ignored.
std::map<int, std::string> parsePortMap(std::string_view iniText);

// /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS* under `devDir`, each
// group ordered by its number.
std::vector<std::string> defaultSerialDevices(const std::filesystem::path& devDir = "/dev");

// The file named by the environment variable `variable`, else
// $XDG_CONFIG_HOME/corax/`name`, else ~/.config/corax/`name`. Empty when
// none can be formed.
std::filesystem::path configFile(const char* variable, const char* name);

// $CORAX_GPRS_PORTS, else $XDG_CONFIG_HOME/corax/gprs-ports.ini, else
// ~/.config/corax/gprs-ports.ini. Empty when none can be formed.
std::filesystem::path portMapFile();

// The device for port `port`, nullopt when there is none.
std::optional<std::string> resolveSerialPort(int port);

// Tests point the resolver at their own map file (nullopt: back to normal).
void setPortMapFileForTesting(std::optional<std::filesystem::path> file);

}  // namespace corax::gprs
