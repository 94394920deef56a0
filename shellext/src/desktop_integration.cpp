/*
 * Puts the templates and icons of one folder below a data home and takes them out again. The
 * install fills in the programs' paths, writes the text files, copies the icons and only then runs
 * the update programs, which scan the folders just written. The uninstall removes the files, then
 * deals with the caches, and last removes the folders left empty. It works from IntegrationFiles,
 * while the install has its own tables, so a new file has to be entered in both.
 */
#include "shellext/desktop_integration.h"

#include <fcntl.h>
#include <platform/folders.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace shellext {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMimePackage = "mime/packages/tallowmere.xml";
constexpr const char* kThumbnailer = "thumbnailers/tallowmere.thumbnailer";
constexpr const char* kLauncher = "applications/tallowmere.desktop";
constexpr const char* kPropertiesEntry = "applications/tallowmere.properties.desktop";
constexpr const char* kScalableIcon = "icons/hicolor/scalable/apps/tallowmere.svg";
constexpr std::array<int, 8> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// What update-mime-database generates at the top of a mime folder.
constexpr std::array<const char*, 12> kMimeDatabaseFiles = {
    "XMLnamespaces", "aliases",    "generic-icons", "globs",     "globs2", "icons",
    "magic",         "mime.cache", "subclasses",    "treemagic", "types",  "version"};
constexpr const char* kMimeTypeFolder = "application";  // ours are all application/x-palm-*
constexpr const char* kOurMimeTypes[] = {"x-palm-prc.xml", "x-palm-pdb.xml", "x-palm-pqa.xml"};

std::string IconFile(int size) {
    return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/tallowmere.png";
}

std::string ReadText(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a path that itself holds the placeholder is
    // not replaced again without end.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool WriteText(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Written next to the target and renamed over it, so that a reader meets the old file or the
    // new one and not a half-written one. The same folder keeps both on one file system, which a
    // rename needs.
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing brings out write errors such as a full disk. It also fails when the file could
        // not be opened, which covers a failed create_directories.
        if (!out.flush()) {
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

// A desktop entry's Exec value quotes paths with spaces and the like.
std::string ExecQuoted(const fs::path& program) {
    const std::string text = program.string();
    if (text.find_first_of(" \t\"'\\$`") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // The value is unescaped twice, first as a string of the entry file and then as a quoted
        // argument: a $ is written behind two backslashes, and the first step leaves one of them
        // for the second.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        quoted += c;
    }
    return quoted + "\"";
}

// Runs an update program when it is installed: 0 when it ran and succeeded
// or is not there, else its exit status.
int RunIfPresent(const char* program, const fs::path& folder) {
    const char* path = std::getenv("PATH");
    bool found = false;
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Tries PATH folder by folder: in /usr/local/bin:/usr/bin, end is 14, then start is 15 and end
    // 23, and start 24 ends the loop. The <= lets an empty last part, after a closing colon, still
    // be tried; an empty part means the current folder.
    for (std::size_t start = 0; start <= dirs.size() && !found;) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        found = ::access((fs::path(dirs.substr(start, end - start)) / program).c_str(), X_OK) == 0;
        start = end + 1;
    }
    if (!found) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their chatter about search paths is no concern of the user's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string folder_text = folder.string();
    // posix_spawnp does not change these strings, and folder_text has to live until it returns.
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(folder_text.c_str()), nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return started;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status; 128 makes it count as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A folder that is missing or cannot be read counts as not empty, which ends the climb in
// RemoveEmptyFolders.
bool IsEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

bool HasEntryEnding(const fs::path& folder, const std::string& ending) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

// Removes `folder` and its parents up to (not including) `stop` while
// they are empty.
void RemoveEmptyFolders(fs::path folder, const fs::path& stop) {
    std::error_code ec;
    // From icons/hicolor/16x16/apps this climbs up to icons as long as each folder is empty once
    // its child is gone; a file of another program stops it there. has_relative_path ends the
    // climb at the root folder, should stop not be among the parents.
    while (folder != stop && folder.has_relative_path() && IsEmptyFolder(folder)) {
        fs::remove(folder, ec);
        folder = folder.parent_path();
    }
}

}  // namespace

IntegrationSource ProgramIntegrationSource() {
    IntegrationSource source;
    source.templates = platform::DataFolder() / "desktop";
    source.program = platform::ProgramFolder() / "tallow";
    source.thumbnailer = platform::ProgramFolder() / "tallow-thumbnailer";
    return source;
}

fs::path UserDataHome() {
    return platform::UserDataFolder().parent_path();
}

std::vector<fs::path> IntegrationFiles() {
    std::vector<fs::path> files = {kMimePackage, kThumbnailer, kLauncher, kPropertiesEntry, kScalableIcon};
    for (int size : kIconSizes) files.emplace_back(IconFile(size));
    return files;
}

std::string InstallDesktopIntegration(const IntegrationSource& source, const fs::path& dataHome) {
    // Text files: the templates with the programs' paths filled in.
    const std::pair<const char*, const char*> texts[] = {
        {"tallowmere-mime.xml", kMimePackage},
        {"tallowmere.thumbnailer.in", kThumbnailer},
        {"tallowmere.desktop.in", kLauncher},
        {"tallowmere.properties.desktop.in", kPropertiesEntry},
    };
    for (const auto& [from, to] : texts) {
        bool ok = false;
        std::string text = ReadText(source.templates / from, ok);
        if (!ok) return "cannot read " + (source.templates / from).string();
        ReplaceAll(text, "@TALLOW_EXEC@", ExecQuoted(source.program));
        ReplaceAll(text, "@THUMBNAILER_EXEC@", ExecQuoted(source.thumbnailer));
        if (!WriteText(dataHome / to, text)) return "cannot write " + (dataHome / to).string();
    }
    std::vector<std::pair<fs::path, std::string>> icons = {{"tallowmere.svg", kScalableIcon}};
    for (int size : kIconSizes)
        icons.emplace_back("tallowmere-" + std::to_string(size) + ".png", IconFile(size));
    for (const auto& [from, to] : icons) {
        bool ok = false;
        const std::string bytes = ReadText(source.templates / from, ok);
        if (!ok) return "cannot read " + (source.templates / from).string();
        if (!WriteText(dataHome / to, bytes)) return "cannot write " + (dataHome / to).string();
    }
    if (RunIfPresent("update-mime-database", dataHome / "mime") != 0)
        return "update-mime-database failed on " + (dataHome / "mime").string();
    if (RunIfPresent("update-desktop-database", dataHome / "applications") != 0)
        return "update-desktop-database failed on " + (dataHome / "applications").string();
    return "";
}

std::string UninstallDesktopIntegration(const fs::path& dataHome) {
    std::error_code ec;
    std::string error;
    for (const fs::path& file : IntegrationFiles()) {
        // A file already gone sets no error, so this also clears up after an install that stopped
        // halfway. A failure does not end the loop, and a later one replaces its message.
        fs::remove(dataHome / file, ec);
        if (ec) error = "cannot remove " + (dataHome / file).string();
    }

    // The MIME database: when no other package is left it was only ours.
    const fs::path mime = dataHome / "mime";
    if (fs::is_directory(mime, ec)) {
        if (IsEmptyFolder(mime / "packages")) {
            // Deleted one by one, since update-mime-database would write them anew instead of
            // leaving the folder empty. Other files found in the folder stay.
            for (const char* generated : kMimeDatabaseFiles) fs::remove(mime / generated, ec);
            for (const char* type : kOurMimeTypes) fs::remove(mime / kMimeTypeFolder / type, ec);
            RemoveEmptyFolders(mime / kMimeTypeFolder, dataHome);
            // The call before stops at mime, because packages is still in it; this one takes
            // packages and then mime, when nothing else is left.
            RemoveEmptyFolders(mime / "packages", dataHome);
        } else if (RunIfPresent("update-mime-database", mime) != 0) {
            error = "update-mime-database failed on " + mime.string();
        } else {
            // The update removes our types' files but not their folder.
            RemoveEmptyFolders(mime / kMimeTypeFolder, dataHome);
        }
    }
    const fs::path applications = dataHome / "applications";
    if (fs::is_directory(applications, ec)) {
        // mimeinfo.cache is built from the .desktop files, so with none left it serves no one;
        // otherwise the update rebuilds it without ours.
        if (!HasEntryEnding(applications, ".desktop"))
            fs::remove(applications / "mimeinfo.cache", ec);
        else if (RunIfPresent("update-desktop-database", applications) != 0)
            error = "update-desktop-database failed on " + applications.string();
    }
    // Runs last, as applications cannot be empty before its cache is gone. It comes up twice in
    // the list, and the second time a folder already removed is passed over.
    for (const fs::path& file : IntegrationFiles())
        RemoveEmptyFolders((dataHome / file).parent_path(), dataHome);
    return error;
}

std::string SwitchDesktopIntegration(bool on) {
    // Both directions need the same home, or the uninstall would miss what the install wrote.
    const fs::path home = UserDataHome();
    return on ? InstallDesktopIntegration(ProgramIntegrationSource(), home)
              : UninstallDesktopIntegration(home);
}

}  // namespace shellext
