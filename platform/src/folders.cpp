#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path Home() {
    std::string home = Env("HOME");
    return home.empty() ? fs::path("/tmp") : fs::path(home);
}

// An XDG base folder: TALLOW_HOME/<sub> when set, else $<variable> when it
// is an absolute path (the XDG rule), else ~/<fallback>.
fs::path BaseFolder(const char* sub, const char* variable, const char* fallback) {
    std::string tallowHome = Env("TALLOW_HOME");
    if (!tallowHome.empty()) return fs::path(tallowHome) / sub;
    std::string xdg = Env(variable);
    if (!xdg.empty() && xdg.front() == '/') return fs::path(xdg);
    return Home() / fallback;
}

fs::path Created(fs::path folder) {
    EnsureFolder(folder);
    return folder;
}

}  // namespace

fs::path ProgramFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path DataFolder() {
    std::string overridden = Env("TALLOW_DATA_DIR");
    if (!overridden.empty()) return overridden;
    fs::path program = ProgramFolder();
    // Installed: <prefix>/bin/tallow → <prefix>/share/tallowmere. Build
    // tree: build/bin (or build/tests) → build/share/tallowmere.
    fs::path candidate = program.parent_path() / "share" / "tallowmere";
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
    return program;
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

fs::path IconsFolder() {
    return Created(CacheFolder() / "ICONS");
}
fs::path OpenFolder() {
    return Created(CacheFolder() / "OPEN");
}
fs::path BackupRootFolder() {
    fs::path folder = UserDataFolder() / "Backup";
    EnsurePrivateFolder(folder);
    return folder;
}
fs::path UserModulesFolder() {
    return Created(UserDataFolder() / "MODULES");
}

std::vector<fs::path> ModuleFolders() {
    std::vector<fs::path> folders;
    fs::path program = ProgramFolder();
    std::error_code ec;
    for (fs::path candidate :
         {program.parent_path() / "modules", program.parent_path() / "lib" / "tallowmere" / "modules",
          UserDataFolder() / "MODULES"}) {
        if (fs::is_directory(candidate, ec)) folders.push_back(candidate);
    }
    return folders;
}

bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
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

std::string GetTempFolder() {
    std::string folder;
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        folder = Env(name);
        if (!folder.empty()) break;
    }
    if (folder.empty()) folder = "/tmp";
    if (folder.size() > 512) folder.resize(512);
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return false;
    std::ifstream file(path, std::ios::binary);
    return file.is_open();
}

std::string SplitPathPart(const std::string& path, int part) {
    std::size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.find_last_of('.');
    std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    switch (part) {
        case 1:
            return std::string();  // no drive letters here
        case 2:
            return folder;
        case 3:
            return name;
        case 4:
            return extension;
        case 5:
            return file;
        case 6:
            return folder;
        default:
            return std::string();
    }
}

}  // namespace platform
