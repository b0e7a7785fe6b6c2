/*
 * Joins the lines into one text and writes it through the atomic-file helpers, handing over the
 * existing file's information when it can be read.
 */
#include "text_file.hpp"

#include "files/atomic_file.hpp"

namespace corax::devhub::ui {

std::filesystem::path withDefaultExtension(const std::filesystem::path& path, const std::string& extension)
{
    // An empty path stays empty instead of becoming ".log".
    if (path.empty() || path.has_extension()) {
        return path;
    }
    std::filesystem::path out = path;
    out += "." + extension;
    return out;
}

bool saveLines(const std::filesystem::path& path, const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    std::string old;
    files::FileInfo info;
    const auto target = files::replacementTarget(path);
    // The old contents are read only for their info; if the read fails, replaceFile gets null.
    const auto existing = files::readSmallFile(target, old, &info);
    return files::replaceFile(target, text, existing == files::ReadResult::Ok ? &info : nullptr);
}

}  // namespace corax::devhub::ui
