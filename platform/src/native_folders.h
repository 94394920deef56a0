#pragma once
// What folders.cpp asks of the platform, and the rules it shares with the
// platform's folder code.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The environment variable, empty when unset.
std::string Env(const char* name);
// TALLOW_HOME/<sub> when TALLOW_HOME is set.
std::optional<std::filesystem::path> BelowTallowHome(const char* sub);

// Per platform: the separator GetTempFolder appends, the separators of a
// path, the length of a path's drive ("C:" or "\\server\share"; 0 on
// POSIX), and the system's own temporary folder.
extern const char kPathSeparator;
bool IsPathSeparator(char c);
std::size_t DriveLength(const std::string& path);
std::string SystemTempFolder();

}  // namespace platform
