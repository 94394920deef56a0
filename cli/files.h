#pragma once
// Moving results of conversions into the user's folders.

#include <filesystem>
#include <string>

namespace cli {

// Moves `from` into `folder` under its own name. With `replace` a file of
// that name is replaced (as a download replaces it); without, the first
// free name is taken ("notes (2).TXT") and nothing is replaced. Returns the
// new path, or empty when the move failed.
inline std::string MoveIntoFolder(const std::string& from, const std::string& folder, bool replace) {
    namespace fs = std::filesystem;
    fs::path source(from);
    fs::path to = fs::path(folder) / source.filename();
    std::error_code ec;
    for (int n = 2; !replace && fs::exists(to, ec); ++n)
        to = fs::path(folder) /
             (source.stem().string() + " (" + std::to_string(n) + ")" + source.extension().string());
    fs::rename(source, to, ec);
    if (ec) {
        // Another file system: copy, refusing to overwrite unless asked.
        auto option = replace ? fs::copy_options::overwrite_existing : fs::copy_options::none;
        if (!fs::copy_file(source, to, option, ec) || ec) return {};
        fs::remove(source, ec);
    }
    return to.string();
}

}  // namespace cli
