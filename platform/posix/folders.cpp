// The folders of a POSIX desktop: XDG base folders, /proc/self/exe.

#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "native_folders.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path Home() {
    std::string home = Env("HOME");
    return home.empty() ? fs::path("/tmp") : fs::path(home);
}

// An XDG base folder: TALLOW_HOME/<sub> when set, else $<variable> when it
// is an absolute path (the XDG rule), else ~/<fallback>.
fs::path BaseFolder(const char* sub, const char* variable, const char* fallback) {
    if (auto below = BelowTallowHome(sub)) return *below;
    std::string xdg = Env(variable);
    if (!xdg.empty() && xdg.front() == '/') return fs::path(xdg);
    return Home() / fallback;
}

}  // namespace

const char kPathSeparator = '/';

bool IsPathSeparator(char c) {
    return c == '/';
}

std::size_t DriveLength(const std::string&) {
    return 0;  // no drive letters here
}

std::string SystemTempFolder() {
    return "/tmp";
}

fs::path ProgramFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path ConfigHome() {
    return BaseFolder("config", "XDG_CONFIG_HOME", ".config");
}
fs::path CacheFolder() {
    return BaseFolder("cache", "XDG_CACHE_HOME", ".cache") / "tallowmere";
}
fs::path UserDataFolder() {
    return BaseFolder("data", "XDG_DATA_HOME", ".local/share") / "tallowmere";
}

bool EnsurePrivateFolder(const fs::path& folder) {
    constexpr mode_t kOwnerOnly = 0700;
    std::error_code ec;
    fs::path path;
    for (const fs::path& part : folder.lexically_normal()) {
        path /= part;
        if (part.empty() || fs::exists(path, ec)) continue;
        if (::mkdir(path.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return false;
    }
    return fs::is_directory(folder, ec);
}

bool CreateNewPrivateFolder(const fs::path& folder) {
    constexpr mode_t kOwnerOnly = 0700;
    return ::mkdir(folder.c_str(), kOwnerOnly) == 0;
}

}  // namespace platform
