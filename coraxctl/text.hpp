// Text from outside (card names, relay names, records a logger sent) made
// safe for a terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace coraxctl {

// Control characters (C0, DEL and C1) and bytes that are not UTF-8 become
// "\xNN" (each byte), so that a name from a logger or a relay cannot move
// the cursor, recolour or retitle the terminal or fake output lines; valid
// UTF-8 stays as it is. `keepLineBreaks`: "\n" passes (a whole human output).
std::string printable(std::string_view text, bool keepLineBreaks = false);

// A result as indented JSON. JSON text is UTF-8: a byte that is not (an 8.3
// name or a label in the card's own code page) becomes U+FFFD instead of
// failing the whole output.
std::string jsonText(const nlohmann::ordered_json& value);

// "12 B", "1.5 KiB", "3.0 MiB": a size for people.
std::string humanSize(double bytes);

}  // namespace coraxctl
