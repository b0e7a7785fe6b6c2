// Who may call in to the server. The logger's protocol has no authentication
// and a caller replaces the active logger, so a server reachable from the
// internet can be told which addresses its loggers call from.
#pragma once

#include <filesystem>
#include <optional>

#include "net/address_list.hpp"

namespace corax::gprs {

// $CORAX_GPRS_CALLERS, else $XDG_CONFIG_HOME/corax/gprs-callers.txt, else
// ~/.config/corax/gprs-callers.txt. Empty when none can be formed.
std::filesystem::path callersFile();

// The callers' list: IPv4 addresses and networks, one or more a line, "#"
// comments. No file: nullopt, everyone may call in. A file that exists but
// cannot be read lets nobody in, and an entry that does not parse lets in
// nobody it might have meant.
std::optional<net::AddressList> loadCallers(const std::filesystem::path& file);

// Tests point the server at their own list (nullopt: back to normal).
void setCallersFileForTesting(std::optional<std::filesystem::path> file);

}  // namespace corax::gprs
