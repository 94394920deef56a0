/*
 * Checks the settings store in its file form and the atomic file writing below it. Values have a
 * type, text or number, and a read of the wrong type gives the caller's default just as an absent
 * value does. Writes go to a temporary file that then takes the target's place, so the tests also
 * look at what such a replacement could lose: other writers' values, symbolic links, permission
 * bits and read-only files. Many tests write with one store object and read with a second one,
 * which has only the file to go by.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <testsupport/platform_skip.h>
#include <testsupport/temp_folder.h>

#include <fstream>
#include <thread>

#include "platform/atomic_file.h"

using testsupport::TempFolder;

using platform::SettingsStore;

namespace {

// Returns the raw bytes without line end conversion. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SettingsStore, AbsentValuesAndTypeMismatchYieldTheCallersDefault) {
    TempFolder dir;
    SettingsStore store(dir / "a.ini");
    EXPECT_EQ(store.GetNumber("connection", "port", 7), 7);
    EXPECT_EQ(store.GetText("options", "initdir", "fallback"), "fallback");
    // The type comes from the setter, not from the look of the value: "12" set as a text stays a
    // text.
    ASSERT_TRUE(store.SetText("connection", "port", "12"));
    EXPECT_EQ(store.GetNumber("connection", "port", 7), 7) << "a text is not a number";
    ASSERT_TRUE(store.SetNumber("options", "initdir", 3));
    EXPECT_EQ(store.GetText("options", "initdir", "x"), "x") << "a number is not a text";
    ASSERT_TRUE(store.SetText("options", "empty", ""));
    EXPECT_TRUE(store.Has("options", "empty"));
    EXPECT_EQ(store.GetText("options", "empty", "default"), "") << "an empty text is stored, not removed";
}

TEST(SettingsStore, TextsAndNumbersSurviveByteExact) {
    TempFolder dir;
    // Each text holds something that could upset a line-based file: line ends, outer blanks,
    // quotes and brackets, zero and control bytes, bytes that are not UTF-8, and nothing at all.
    // The explicit length of 24 keeps the zero byte after "nul" and also takes in the literal's
    // closing zero.
    const std::vector<std::string> texts = {
        "TallowVFSHelper,sVFS\r\n,a68k",  // the backup exclude list
        "  leading and trailing blanks  ",
        "back\\slash \"quoted\" = [brackets] ; not a comment",
        std::string("nul\0byte and \x01\x7f control", 24),
        "Palm Latin \xE4\xF6\xFC\xDF \x80",
        "",
    };
    {
        SettingsStore store(dir / "t.ini");
        for (std::size_t i = 0; i < texts.size(); ++i)
            ASSERT_TRUE(store.SetText("backup", "text" + std::to_string(i), texts[i]));
        ASSERT_TRUE(store.SetNumber("option", "type", 1145132097));
        ASSERT_TRUE(store.SetNumber("debug", "CurrentCommand", -1));
        // The smallest 32-bit number, whose size without the sign does not fit the same type.
        ASSERT_TRUE(store.SetNumber("n", "min", INT32_MIN));
        // A section name with a backslash and a value that begins with two of them: neither may be
        // taken for an escape when read back.
        ASSERT_TRUE(store.SetText("USB\\0830&0060", "NAME_0000", "\\\\.\\pipe"));
    }
    SettingsStore reread(dir / "t.ini");  // a second reader parses the file
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(reread.GetText("backup", "text" + std::to_string(i), "absent"), texts[i]) << i;
    EXPECT_EQ(reread.GetNumber("option", "type", 0), 1145132097);
    EXPECT_EQ(reread.GetNumber("debug", "CurrentCommand", 0), -1);
    EXPECT_EQ(reread.GetNumber("n", "min", 0), INT32_MIN);
    EXPECT_EQ(reread.GetText("usb\\0830&0060", "name_0000", ""), "\\\\.\\pipe") << "names ignore case";
    // Sections come back in the order of their first writing and in their first spelling, although
    // the read above used lower case.
    EXPECT_EQ(reread.Sections(),
              (std::vector<std::string>{"backup", "option", "debug", "n", "USB\\0830&0060"}));
}

TEST(SettingsStore, WritersInOtherObjectsAndThreadsKeepEachOthersValues) {
    TempFolder dir;
    SettingsStore program(dir / "shared.ini");
    // A second object on the same file. If a write put back only what its own object knew, it
    // would wipe out the values the other had added.
    SettingsStore module(dir / "shared.ini");
    constexpr int kWrites = 40;
    std::thread a([&] {
        for (int i = 0; i < kWrites; ++i) program.SetNumber("program", "v" + std::to_string(i), i);
    });
    std::thread b([&] {
        for (int i = 0; i < kWrites; ++i)
            module.SetText("module", "v" + std::to_string(i), std::to_string(i));
    });
    a.join();
    b.join();
    // Both threads have ended, so the file has to hold all 80 values, 40 from each; a single lost
    // update shows up as a default below.
    SettingsStore check(dir / "shared.ini");
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(check.GetNumber("program", "v" + std::to_string(i), -1), i);
        EXPECT_EQ(check.GetText("module", "v" + std::to_string(i), ""), std::to_string(i));
    }
    // Every write replaced the file through a temporary one; none is left.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(SettingsStore, ReadsSeeChangesMadeByAnotherWriter) {
    TempFolder dir;
    SettingsStore a(dir / "s.ini");
    SettingsStore b(dir / "s.ini");
    // This first read happens while the file does not exist, so the store has seen an empty state
    // that it must not hold on to.
    EXPECT_EQ(a.GetNumber("option", "filter_type", 1), 1);
    b.SetNumber("option", "filter_type", 4);
    // The same object now has to notice the file written by the other one and return 4, not what
    // it saw before.
    EXPECT_EQ(a.GetNumber("option", "filter_type", 1), 4);
    b.Remove("option", "filter_type");
    EXPECT_EQ(a.GetNumber("option", "filter_type", 1), 1);
}

TEST(SettingsStore, MalformedAndHandEditedFilesNeverBreakReading) {
    TempFolder dir;
    {
        std::ofstream out(dir / "bad.ini", std::ios::binary);
        using namespace std::string_literals;
        // The s suffix makes this a std::string with a known length; as a plain literal the text
        // would end at the zero byte in the middle, and the second [ok] section would be missing.
        out << "garbage before any section\n[unclosed\n[ok]\nport=3\nbare=some text\nbroken=\"\\x4\"\n"
               "novalue\n=empty name\n[]\n\xff\xfe\x00\x01\n[ok]\nport=5\nspeed=99999999999\n"s;
    }
    SettingsStore store(dir / "bad.ini");
    // The two [ok] sections count as one, so port=5 in the later replaces port=3 in the earlier.
    EXPECT_EQ(store.GetNumber("ok", "port", 0), 5) << "the last value of a repeated name wins";
    EXPECT_EQ(store.GetText("ok", "bare", ""), "some text");
    // The quoted value contains an escape that cannot be read, so the whole value counts as absent
    // and is not returned in part.
    EXPECT_EQ(store.GetText("ok", "broken", "default"), "default");
    // 99999999999 is above 2147483647; it gives the default and is neither cut off nor clamped.
    EXPECT_EQ(store.GetNumber("ok", "speed", 2), 2) << "out of 32-bit range";
    // Writing has to work on such a file too, and the rewrite must keep the value that reading had
    // settled on.
    EXPECT_TRUE(store.SetNumber("ok", "added", 1));
    EXPECT_EQ(store.GetNumber("ok", "port", 0), 5);
}

TEST(SettingsStore, VendorAndApplicationNameTheFileBelowTheConfigHome) {
    TempFolder dir;
    ::setenv("TALLOW_HOME", dir.str().c_str(), 1);
    {
        // Given two names, the store builds its path from the config home, a folder for the first
        // name and a file for the second. None of these folders exists yet in the fresh directory,
        // so they have to be made on the way.
        SettingsStore store("orbelan", "bristane");
        EXPECT_EQ(store.File(), dir / "config/orbelan/bristane.ini");
        ASSERT_TRUE(store.SetNumber("options", "compress", 1));
    }
    ::unsetenv("TALLOW_HOME");
    EXPECT_TRUE(std::filesystem::exists(dir / "config/orbelan/bristane.ini"));
    // Looks at the raw file: a number is stored bare, as name=value without quotes.
    EXPECT_NE(ReadFile(dir / "config/orbelan/bristane.ini").find("compress=1"), std::string::npos);
}

TEST(SettingsStore, UnwritableFolderFailsTheWriteAndKeepsReading) {
    // No folder can be made below /proc on Linux, whatever rights the user has, so the write has
    // to fail.
    SettingsStore store(std::filesystem::path("/proc/nonexistent/x.ini"));
    EXPECT_FALSE(store.SetNumber("a", "b", 1));
    // The failed value is not kept in memory either: the read gives the default 9, not 1.
    EXPECT_EQ(store.GetNumber("a", "b", 9), 9);
}

TEST(AtomicFile, TargetsWithTheLongestNamesCanBeWritten) {
    TempFolder dir;
    const std::string name(255, 'n');  // the longest name a file may have
    ASSERT_TRUE(platform::WriteFileAtomically(dir / name, "content"));
    EXPECT_TRUE(std::filesystem::exists(dir / name));
    // A temporary name made by adding to the target's name would pass the limit of 255 bytes, so a
    // long name has to be shortened for it.
    platform::TempFileNextTo temp(dir / name);
    EXPECT_LE(temp.Path().filename().string().size(), 255u);
}

TEST(AtomicFile, ASymlinkedSettingsFileIsWrittenThroughToItsTarget) {
    TALLOW_SKIP_ON_WINDOWS("symbolic links need a privilege ordinary Windows users lack");
    // Users keep their settings in a dotfiles folder and link them in place:
    // replacing the link with a plain file would cut that tie.
    TempFolder dir;
    std::filesystem::create_directories(dir / "dotfiles");
    const auto real = dir / "dotfiles" / "Tallowmere.ini";
    // The target does not exist yet, so the link points nowhere at first and the write has to
    // create the file at its far end.
    std::filesystem::create_symlink(real, dir / "a.ini");
    SettingsStore store(dir / "a.ini");
    ASSERT_TRUE(store.SetNumber("connection", "port", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.ini"));
    EXPECT_NE(ReadFile(real).find("port"), std::string::npos);
}

TEST(AtomicFile, ReadOnlyTargetsAreReportedAndKept) {
    TALLOW_SKIP_ON_WINDOWS("it checks POSIX permission bits (Windows has a read-only attribute)");
    TempFolder dir;
    const auto file = dir / "a.ini";
    ASSERT_TRUE(platform::WriteFileAtomically(file, "[connection]\nport=1\n"));
    // Renaming over a file needs write permission on the folder only, so the read-only bits would
    // not stop a replacement by themselves; the write has to check the target first.
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    SettingsStore store(file);
    EXPECT_FALSE(store.SetNumber("connection", "port", 2));
    EXPECT_EQ(ReadFile(file), "[connection]\nport=1\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

TEST(AtomicFile, ModesOfNewAndExistingFiles) {
    TALLOW_SKIP_ON_WINDOWS("POSIX permission bits");
    namespace fs = std::filesystem;
    TempFolder dir;
    // With kPrivate a new file gets read and write for its owner and nothing for others.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "p", "x", platform::NewFileAccess::kPrivate));
    EXPECT_EQ(fs::status(dir / "p").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // An existing file keeps the bits its owner gave it.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "s", "x"));
    fs::permissions(dir / "s", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // kPrivate concerns new files only. Here the target exists, so its own bits, with read access
    // for others, have to be carried over to the file that replaces it.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "s", "y", platform::NewFileAccess::kPrivate));
    EXPECT_EQ(fs::status(dir / "s").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}
