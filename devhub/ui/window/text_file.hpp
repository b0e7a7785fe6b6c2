// The Save buttons' files: lines written to a temporary file beside the
// target and renamed over it, so a failed write never loses an old file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corax::devhub::ui {

// "Diagnostics" + "log" -> "Diagnostics.log"; a name that already has an
// extension keeps it.
std::filesystem::path withDefaultExtension(const std::filesystem::path& path, const std::string& extension);

// Each line followed by a line end. False (the old file untouched) on failure.
bool saveLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace corax::devhub::ui
