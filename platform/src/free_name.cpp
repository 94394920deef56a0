/*
 * Moves a file into a folder under a name not yet in use there. MoveToFreeName picks a name with
 * FreeNameIn and moves with MoveWithoutReplacing; as another program may take the name in between,
 * a failed move starts over with a fresh name, up to eight times.
 */
#include "platform/free_name.h"

#include <string>

namespace platform {

namespace fs = std::filesystem;

fs::path NumberedName(const fs::path& name, int n) {
    fs::path numbered = name.stem();
    numbered += " (" + std::to_string(n) + ")";
    numbered += name.extension();
    return numbered;
}

fs::path FreeNameIn(const fs::path& folder, const fs::path& name) {
    std::error_code ec;
    fs::path candidate = folder / name;
    // symlink_status does not follow links, so a dangling link counts as taken. After "a.txt"
    // comes "a (2).txt".
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / NumberedName(name, n);
    return candidate;
}

bool MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);  // fails when `to` exists
    if (ec) {
        ec.clear();
        if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) return false;
    }
    fs::remove(from, ec);
    return true;
}

fs::path MoveToFreeName(const fs::path& from, const fs::path& folder, const fs::path& name) {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fs::path target = FreeNameIn(folder, name);
        if (MoveWithoutReplacing(from, target)) return target;
    }
    return {};
}

}  // namespace platform
