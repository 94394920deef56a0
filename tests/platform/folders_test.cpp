/*
 * Checks where the platform layer places its folders, who may read them, how paths are split and
 * how a shared library is loaded. The folder functions take their answers from environment
 * variables, so the tests set these through ScopedEnv, call the function and let the scope put the
 * old values back. The variables belong to the whole process, which is why a test has to restore
 * each one it changes. Tests bound to POSIX behaviour are skipped on Windows.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <testsupport/platform_skip.h>
#include <testsupport/temp_folder.h>

#include <cstdlib>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/dynamic_library.h"

using testsupport::TempFolder;

namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
  public:
    // A null value removes the variable for the scope. The name is kept as a pointer and used
    // again in the destructor, so it has to outlive the object, as a string literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old text is copied at once, because changing the variable can invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        // Tells a variable that was set but empty from one that was not set; old_ is empty in both
        // cases.
        had_ = std::getenv(name) != nullptr;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Objects in one scope are destroyed in reverse order, so two for the same variable unwind
    // correctly: the later one restores what the earlier one had set.
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(Folders, TallowHomePutsEveryFolderBelowIt) {
    TempFolder dir;
    // Declared after the folder, so the variable is restored before the folder it names is
    // removed.
    ScopedEnv home("TALLOW_HOME", dir.str().c_str());
    EXPECT_EQ(platform::ConfigHome(), dir / "config");
    EXPECT_EQ(platform::CacheFolder(), dir / "cache/tallowmere");
    EXPECT_EQ(platform::IconsFolder(), dir / "cache/tallowmere/ICONS");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "cache/tallowmere/ICONS")) << "created when missing";
    EXPECT_EQ(platform::BackupRootFolder(), dir / "data/tallowmere/Backup");
    EXPECT_EQ(platform::UserModulesFolder(), dir / "data/tallowmere/MODULES");
}

// Backups and logs hold personal data: what is made for them is the owner's
// alone, while folders and files the user already had keep their bits.
TEST(Folders, PrivateFoldersAndFilesAreTheOwnersAlone) {
    TALLOW_SKIP_ON_WINDOWS(
        "POSIX permission bits; on Windows the user's profile folders keep personal data private");
    namespace fs = std::filesystem;
    TempFolder dir;
    const fs::perms ownerOnly = fs::perms::owner_all;
    fs::create_directory(dir / "shared");
    // Gives the existing folder group access, to show later that making folders below it leaves
    // these bits alone.
    fs::permissions(dir / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Two levels are missing here, and both have to be made private, not just the last one.
    ASSERT_TRUE(platform::EnsurePrivateFolder(dir / "shared/backup/user"));
    EXPECT_EQ(fs::status(dir / "shared").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The mask keeps the nine read, write and execute bits and drops others, such as a
    // set-group-id bit taken over from the parent.
    EXPECT_EQ(fs::status(dir / "shared/backup").permissions() & fs::perms::all, ownerOnly);
    EXPECT_EQ(fs::status(dir / "shared/backup/user").permissions() & fs::perms::all, ownerOnly);
    EXPECT_TRUE(platform::EnsurePrivateFolder(dir / "shared/backup/user")) << "an existing folder is fine";
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(platform::EnsurePrivateFolder(dir / "file/below")) << "a file is in the way";

    ScopedEnv home("TALLOW_HOME", dir.str().c_str());
    EXPECT_EQ(fs::status(platform::BackupRootFolder()).permissions() & fs::perms::all, ownerOnly);

    std::FILE* f = platform::OpenFileForWriting(dir / "log", platform::NewFileAccess::kPrivate);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A private file gets read and write for its owner but no execute bit, unlike the private
    // folders above.
    EXPECT_EQ(fs::status(dir / "log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Folders, XdgFoldersAreUsedWhenAbsolute) {
    TALLOW_SKIP_ON_WINDOWS("the XDG base folders are the POSIX desktop's; Windows has its known folders");
    // TALLOW_HOME has to be absent here, since it would decide the folders before the XDG
    // variables are looked at.
    ScopedEnv home("TALLOW_HOME", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", "/var/tmp/xdg-cache");
    EXPECT_EQ(platform::CacheFolder(), std::filesystem::path("/var/tmp/xdg-cache/tallowmere"));
    // A relative value counts as not set, so the cache folder falls back to .cache below HOME.
    ScopedEnv relative("XDG_CACHE_HOME", "relative/ignored");
    ScopedEnv userHome("HOME", "/home/someone");
    EXPECT_EQ(platform::CacheFolder(), std::filesystem::path("/home/someone/.cache/tallowmere"));
}

TEST(Folders, TempFolderOrder) {
    TALLOW_SKIP_ON_WINDOWS(
        "the separator there is a backslash and the last resort is GetTempPathW, not /tmp");
    // TMP comes before TEMP, then TMPDIR, then /tmp. The result ends in one slash: "/a" becomes
    // "/a/", while "/b/" stays as it is.
    struct Case {
        const char *tmp, *temp, *tmpdir, *expected;
    } cases[] = {
        {"/a", "/b", "/c", "/a/"},
        {nullptr, "/b/", "/c", "/b/"},
        {nullptr, nullptr, "/c", "/c/"},
        {nullptr, nullptr, nullptr, "/tmp/"},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so no value from one case reaches the next.
        ScopedEnv a("TMP", c.tmp), b("TEMP", c.temp), d("TMPDIR", c.tmpdir);
        EXPECT_EQ(platform::GetTempFolder(), c.expected);
    }
}

TEST(Folders, SplitPathPartAndFileExists) {
    const std::string path = "/home/u/books/notes.old.txt";
    EXPECT_EQ(platform::SplitPathPart(path, 1), "");
    EXPECT_EQ(platform::SplitPathPart(path, 2), "/home/u/books/");
    // The name is split at its last dot: "notes.old.txt" gives "notes.old" and ".txt", and part 5
    // is both together.
    EXPECT_EQ(platform::SplitPathPart(path, 3), "notes.old");
    EXPECT_EQ(platform::SplitPathPart(path, 4), ".txt");
    EXPECT_EQ(platform::SplitPathPart(path, 5), "notes.old.txt");
    EXPECT_EQ(platform::SplitPathPart(path, 6), "/home/u/books/");
    // Without a slash or a dot the whole text is the name, and the extension is empty.
    EXPECT_EQ(platform::SplitPathPart("README", 3), "README");
    EXPECT_EQ(platform::SplitPathPart("README", 4), "");

    TempFolder dir;
    EXPECT_FALSE(platform::FileExists(""));
    EXPECT_FALSE(platform::FileExists((dir / "missing").string()));
    EXPECT_FALSE(platform::FileExists(dir.path().string())) << "a folder is not a file";
    std::ofstream(dir / "present") << "x";
    EXPECT_TRUE(platform::FileExists((dir / "present").string()));
}

TEST(DynamicLibrary, LoadsFindsAndReportsFailure) {
    TALLOW_SKIP_ON_WINDOWS("it loads the C library by its Linux name; the module tests load DLLs");
    platform::DynamicLibrary lib;
    std::string error;
    EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so", &error));
    EXPECT_FALSE(error.empty());
    // The object that just failed to load is used again, so a failed Load must leave it ready for
    // another try.
    ASSERT_TRUE(lib.Load("libc.so.6", &error)) << error;
    using Strlen = std::size_t (*)(const char*);
    auto strlenFn = lib.Function<Strlen>("strlen");
    ASSERT_NE(strlenFn, nullptr);
    EXPECT_EQ(strlenFn("four"), 4u);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    // The loaded library passes to the new object, and the old one then reports that it holds
    // none.
    platform::DynamicLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_TRUE(moved.IsLoaded());
}
