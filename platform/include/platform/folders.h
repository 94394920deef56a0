#pragma once
// Where Tallowmere keeps its files.
//
//   program folder   folder of the running binary
//   data folder      installed data files (share/tallowmere), or the build
//                    tree's share/tallowmere next to bin/
//   config home      $XDG_CONFIG_HOME (~/.config): settings stores live in
//                    <config home>/<vendor>/<application>.ini
//   cache folder     $XDG_CACHE_HOME/tallowmere: ICONS/, OPEN/
//   user data        $XDG_DATA_HOME/tallowmere: Backup/, MODULES/
//
// TALLOW_HOME=DIR puts all of them below DIR (config/, cache/, data/), for
// tests and portable use. TALLOW_DATA_DIR overrides the data folder.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

std::filesystem::path ProgramFolder();
std::filesystem::path DataFolder();
std::filesystem::path ConfigHome();
std::filesystem::path CacheFolder();
std::filesystem::path UserDataFolder();

// Sub-folders used by several layers; each is created when missing.
std::filesystem::path IconsFolder();        // <cache>/ICONS
std::filesystem::path OpenFolder();         // <cache>/OPEN
std::filesystem::path BackupRootFolder();   // <user data>/Backup (owner only)
std::filesystem::path UserModulesFolder();  // <user data>/MODULES

// Folders searched for conversion modules, in order: the build tree's
// modules/ next to bin/ (or next to tests/), the installed library folder
// lib/tallowmere/modules, and the user's MODULES folder. Only existing ones.
std::vector<std::filesystem::path> ModuleFolders();

// Creates the folder and its parents; true when it exists afterwards.
bool EnsureFolder(const std::filesystem::path& folder);
// The same for folders of personal data (backups): the folders it creates
// are for their owner only; existing ones keep their permissions.
bool EnsurePrivateFolder(const std::filesystem::path& folder);
// Creates just this folder (its parent exists), for its owner only. False
// when it is there already: of two callers only one gets a given folder.
bool CreateNewPrivateFolder(const std::filesystem::path& folder);
// A new private folder in `parent` named `prefix` and six random letters
// or digits, as no one else has; empty when none could be made.
std::filesystem::path CreateUniquePrivateFolder(const std::filesystem::path& parent,
                                                const std::string& prefix);

// TMP, else TEMP, else TMPDIR, else /tmp; always ends in a separator.
std::string GetTempFolder();

// False for an empty path; otherwise true when the file opens for reading.
bool FileExists(const std::string& path);

// Parts of a path: 1 drive (always empty here), 2 folder (with its trailing
// separator), 3 name without extension, 4 extension with its dot, 5 name
// and extension, 6 drive and folder.
std::string SplitPathPart(const std::string& path, int part);

}  // namespace platform
