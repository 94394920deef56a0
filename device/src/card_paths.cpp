/*
 * Turns paths and labels that come from a card into desktop paths which stay below a chosen
 * folder. A card path is first split and checked by its text alone, then joined to the folder and
 * checked against the folders and symbolic links that exist on the disk. Missing parent folders
 * are made one at a time, each checked again after it is made, so SafeDesktopPath has to come
 * before CreateParentsInside. Nothing is kept between calls.
 */
#include "device/card_paths.h"

#include <vector>

namespace device {
namespace fs = std::filesystem;
namespace {

bool SafeComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '\0' || c == '/') return false;
        // On Windows this refuses the backslash as well, which would otherwise split one card name
        // into two desktop folders.
        if (c == static_cast<char>(fs::path::preferred_separator)) return false;
    }
    return true;
}

// True when `inner` (an existing path) lies inside `outer` once symbolic
// links are resolved.
bool Inside(const fs::path& outer, const fs::path& inner) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    fs::path b = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    auto ai = a.begin(), bi = b.begin();
    // Compared component by component, not as text: "/a/bc" shares its first letters with "/a/b"
    // but does not lie inside it. Equal paths count as inside.
    for (; ai != a.end(); ++ai, ++bi) {
        if (ai->empty()) continue;  // a trailing separator of the folder
        if (bi == b.end() || *ai != *bi) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> SafeCardComponents(std::string_view cardPath) {
    std::vector<std::string> parts;
    if (!cardPath.empty() && cardPath.front() == '/') cardPath.remove_prefix(1);
    // "" and "/" both name the card's root and give an empty list, which is a valid answer;
    // std::nullopt is for a refused path.
    if (cardPath.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = cardPath.find('/', start);
        std::string_view part =
            cardPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part is refused too, so "a//b" and "a/" both fail, while "/a/b" gives "a" and
        // "b".
        if (!SafeComponent(part)) return std::nullopt;
        parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::optional<fs::path> SafeDesktopPath(const fs::path& folder, std::string_view cardPath) {
    auto parts = SafeCardComponents(cardPath);
    // The root has no file name of its own, so there is no desktop path for it.
    if (!parts || parts->empty()) return std::nullopt;
    fs::path result = folder;
    for (const auto& part : *parts) result /= part;
    // Existing folders on the way may be symbolic links: the deepest one
    // that exists must still be inside the folder.
    std::error_code ec;
    fs::path probe = result.parent_path();
    while (!probe.empty() && !fs::exists(probe, ec) && probe != folder) probe = probe.parent_path();
    if (!Inside(folder, probe.empty() ? folder : probe)) return std::nullopt;
    // The target itself must not be a link that points elsewhere.
    if (fs::is_symlink(result, ec)) return std::nullopt;
    return result;
}

bool CreateParentsInside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path relative = path.parent_path().lexically_relative(folder);
    if (relative.empty() || relative == ".") return true;
    // Leaving the folder is refused before any folder is made.
    if (*relative.begin() == "..") return false;
    fs::path current = folder;
    for (const auto& part : relative) {
        if (part == ".") continue;
        current /= part;
        if (!fs::exists(current, ec)) fs::create_directory(current, ec);
        // Checked at each level before the next is made, so that no folder is created behind a
        // link leading out of `folder`.
        if (!fs::is_directory(current, ec) || !Inside(folder, current)) return false;
    }
    return true;
}

std::string CardFolderName(const std::string& label) {
    std::string name = label;
    for (char& c : name)
        if (c == '\0' || c == '/' || c == static_cast<char>(fs::path::preferred_separator)) c = '_';
    // The label becomes one folder name: "A/B" gives "A_B", and a label that is empty or only dots
    // falls back to "Card".
    if (name.empty() || name == "." || name == "..") return "Card";
    return name;
}

}  // namespace device
