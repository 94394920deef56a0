// The folders of a Windows desktop: known folders, the program's module.

#include "platform/folders.h"

// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "native_folders.h"
#include "platform/utf8_path.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path folder;
    // The system allocates path, and it has to be freed whether or not the call succeeds; freeing
    // null does nothing.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    if (folder.empty()) folder = fs::temp_directory_path();
    return folder;
}

}  // namespace

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

std::size_t DriveLength(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    // \\server\share
    if (path.size() > 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
        // Stops at the second separator after the leading pair, or at the end if there is none:
        // \\srv\share\x gives 11, the length of \\srv\share. A drive such as C:\x gives 2, without
        // its backslash.
        std::size_t at = 2, separators = 0;
        while (at < path.size() && !(IsPathSeparator(path[at]) && ++separators == 2)) ++at;
        return at;
    }
    return 0;
}

std::string SystemTempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // When the buffer is too small the result is the size needed, not a length written, so it must
    // not be used to read the buffer.
    if (n == 0 || n > MAX_PATH) return "C:\\";
    return Utf8FromPath(fs::path(std::wstring(buffer, n)));
}

fs::path ProgramFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return fs::current_path();
        // A cut-off name returns the full buffer size, so only a smaller n proves the path
        // complete; otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < buffer.size()) return fs::path(buffer.substr(0, n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

fs::path ConfigHome() {
    // A folder from BelowTallowHome wins over the known folder. Unlike the cache and data folders,
    // this one gets no "tallowmere" appended.
    if (auto below = BelowTallowHome("config")) return *below;
    return KnownFolder(FOLDERID_RoamingAppData);
}
fs::path CacheFolder() {
    if (auto below = BelowTallowHome("cache")) return *below / "tallowmere";
    return KnownFolder(FOLDERID_LocalAppData) / "tallowmere";
}
fs::path UserDataFolder() {
    if (auto below = BelowTallowHome("data")) return *below / "tallowmere";
    return KnownFolder(FOLDERID_RoamingAppData) / "tallowmere";
}

// The user's profile folders are the user's own already; the folder inherits
// their access.
bool EnsurePrivateFolder(const fs::path& folder) {
    return EnsureFolder(folder);
}

bool CreateNewPrivateFolder(const fs::path& folder) {
    // Fails if the name is already taken, which is what makes CreateUniquePrivateFolder try
    // another name.
    return ::CreateDirectoryW(folder.c_str(), nullptr) != 0;
}

}  // namespace platform
