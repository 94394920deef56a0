/*
 * Works out where the program keeps its data, caches, backups and modules, and holds a few helpers
 * for paths. Environment overrides come first, then the folders that the platform code names.
 * Several getters also create their folder, so a call may touch the disk; they return the path
 * even when that fails.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <fstream>

#include "native_folders.h"
#include "platform/utf8_path.h"

namespace platform {
namespace fs = std::filesystem;

// An unset variable and one set to nothing look the same to callers, and both count as not set.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<fs::path> BelowTallowHome(const char* sub) {
    std::string tallowHome = Env("TALLOW_HOME");
    if (tallowHome.empty()) return std::nullopt;
    return fs::path(tallowHome) / sub;
}

namespace {

fs::path Created(fs::path folder) {
    EnsureFolder(folder);
    return folder;
}

}  // namespace

fs::path DataFolder() {
    std::string overridden = Env("TALLOW_DATA_DIR");
    if (!overridden.empty()) return overridden;
    fs::path program = ProgramFolder();
    // Installed: <prefix>/bin/tallow → <prefix>/share/tallowmere. Build
    // tree: build/bin (or build/tests) → build/share/tallowmere.
    fs::path candidate = program.parent_path() / "share" / "tallowmere";
    // The error_code overload keeps a missing or unreadable folder from throwing; the program's
    // own folder then serves as the data folder.
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
    return program;
}

fs::path IconsFolder() {
    return Created(CacheFolder() / "ICONS");
}
fs::path OpenFolder() {
    return Created(CacheFolder() / "OPEN");
}
fs::path BackupRootFolder() {
    fs::path folder = UserDataFolder() / "Backup";
    // Unlike the other folders here, backups go through EnsurePrivateFolder rather than
    // EnsureFolder.
    EnsurePrivateFolder(folder);
    return folder;
}
fs::path UserModulesFolder() {
    return Created(UserDataFolder() / "MODULES");
}

// Returns just the folders that exist, in a fixed order: those near the program first, the user's
// last.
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
    // create_directories returns false for a folder that is already there, so the answer comes
    // from a look at the result.
    return fs::is_directory(folder, ec);
}

std::string GetTempFolder() {
    std::string folder;
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        folder = Env(name);
        if (!folder.empty()) break;
    }
    if (folder.empty()) folder = SystemTempFolder();
    // The cut comes before the separator is added, so the result has at most 513 bytes and ends in
    // a separator.
    if (folder.size() > 512) folder.resize(512);
    if (!IsPathSeparator(folder.back())) folder += kPathSeparator;
    return folder;
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const fs::path file_path = PathFromUtf8(path);
    // A stream can open a folder on some systems, so folders are ruled out first; a file that
    // exists but cannot be opened also gives false.
    if (fs::is_directory(file_path, ec)) return false;
    std::ifstream file(file_path, std::ios::binary);
    return file.is_open();
}

// On POSIX "/a/b.tar.gz" has an empty drive (1), folder "/a/" (2), name "b.tar" (3), extension
// ".gz" (4) and file "b.tar.gz" (5); 6 joins drive and folder. The last dot decides, so ".rc" is
// all extension with an empty name.
std::string SplitPathPart(const std::string& path, int part) {
    const std::size_t drive = DriveLength(path);
    std::size_t slash = std::string::npos;
    for (std::size_t i = drive; i < path.size(); ++i)
        if (IsPathSeparator(path[i])) slash = i;
    const std::size_t folderEnd = slash == std::string::npos ? drive : slash + 1;
    std::string folder = path.substr(drive, folderEnd - drive);
    std::string file = path.substr(folderEnd);
    std::size_t dot = file.find_last_of('.');
    std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    switch (part) {
        case 1:
            return path.substr(0, drive);
        case 2:
            return folder;
        case 3:
            return name;
        case 4:
            return extension;
        case 5:
            return file;
        case 6:
            return path.substr(0, drive) + folder;
        default:
            return std::string();
    }
}

}  // namespace platform
