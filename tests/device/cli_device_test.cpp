// tallow-cli's device commands against the virtual handheld (--sim), as a
// user or a script runs them: output, files and exit codes.

#include <gtest/gtest.h>
#include <testsupport/cli_fixture.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using cli_test::Result;

class Cli : public cli_test::CliTest {};

TEST_F(Cli, InfoOfEveryProfile) {
    for (const char* profile : {"os2-dlp10", "os30", "os35-helper", "os41", "os5", "os5-net"}) {
        Result r = Run(std::string("info --sim --profile ") + profile);
        EXPECT_EQ(r.code, 0) << profile;
        EXPECT_NE(r.out.find("rom version:"), std::string::npos) << profile << r.out;
        EXPECT_NE(r.out.find("OS="), std::string::npos) << profile;
    }
    Result json = Run("info --sim --json");
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.out.rfind("{", 0), 0u);
    EXPECT_NE(json.out.find("\"helper mode\": \"no\""), std::string::npos);
}

TEST_F(Cli, FetchInstallDeleteRoundTrip) {
    Result list = Run("list --ram --details " + State());
    ASSERT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("MemoDB"), std::string::npos) << list.out;

    fs::create_directory(home_ + "/out");
    Result fetch = Run("fetch MemoDB --to out --no-convert " + State());
    EXPECT_EQ(fetch.code, 0);
    EXPECT_TRUE(fs::exists(home_ + "/out/MemoDB.PDB"));

    // ROM databases are there with a saved state too.
    EXPECT_EQ(Run("fetch 'Memo Pad' --to out --no-convert " + State()).code, 0);
    EXPECT_TRUE(fs::exists(home_ + "/out/Memo_Pad.PRC"));

    Result missing = Run("fetch NoSuchDb --to out " + State());
    EXPECT_EQ(missing.code, 2);

    Result del = Run("delete MemoDB NoSuchDb " + State());
    EXPECT_EQ(del.code, 1);  // one item failed, the other was done
    EXPECT_NE(del.out.find("deleted MemoDB"), std::string::npos);
    EXPECT_EQ(Run("list --ram " + State()).out.find("MemoDB "), std::string::npos);

    Result install = Run("install out/MemoDB.PDB --no-convert " + State());
    EXPECT_EQ(install.code, 0);
    EXPECT_NE(install.out.find("installed MemoDB (new)"), std::string::npos) << install.out;
    EXPECT_NE(Run("list --ram " + State()).out.find("MemoDB "), std::string::npos);

    EXPECT_EQ(Run("set-backup-bit MemoDB off " + State()).code, 0);
    Result json = Run("list --ram --json " + State());
    std::size_t at = json.out.find("\"name\": \"MemoDB\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(json.out.find("\"attr\": \"    \"", at), std::string::npos);

    EXPECT_EQ(Run("set-user 'Ada L' " + State()).code, 0);
    EXPECT_NE(Run("info " + State()).out.find("Ada L"), std::string::npos);
}

// The line of `name` in a card listing.
std::string LineOf(const std::string& listing, const std::string& name) {
    std::size_t at = listing.find(name);
    if (at == std::string::npos) return "";
    std::size_t start = listing.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return listing.substr(start, listing.find('\n', at) - start);
}

TEST_F(Cli, RefusedCardAttributeChangeShowsTheOldAttributes) {
    // Without a data folder the on-device helper is not installed, and the
    // handheld refuses attribute changes (they go through the helper).
    fs::create_directory(home_ + "/nodata");
    const std::string noHelper = "TALLOW_DATA_DIR='" + home_ + "/nodata'";
    Result before = Run("card ls /Documents " + State(), noHelper);
    ASSERT_EQ(before.code, 0);
    const std::string line = LineOf(before.out, "readme.txt");
    ASSERT_FALSE(line.empty()) << before.out;
    const std::string attributes = line.substr(0, 5);  // "drhs" and "a"
    ASSERT_EQ(attributes.substr(0, 4), "----") << line;

    Result refused = Run("card attr /Documents/readme.txt +h " + State(), noHelper);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out.find("readme.txt"), std::string::npos)
        << "nothing is shown as changed: " << refused.out;
    EXPECT_EQ(LineOf(Run("card ls /Documents " + State(), noHelper).out, "readme.txt").substr(0, 5),
              attributes);

    // With the helper the same change goes through.
    Result taken = Run("card attr /Documents/readme.txt +h " + State());
    EXPECT_EQ(taken.code, 0);
    EXPECT_EQ(taken.out.rfind("--h-", 0), 0u) << taken.out;
}

TEST_F(Cli, UsageErrors) {
    EXPECT_EQ(Run("fetch --sim").code, 64);
    EXPECT_EQ(Run("list --sim --profile nope").code, 64);
    EXPECT_EQ(Run("set-backup-bit X maybe --sim").code, 64);
    EXPECT_EQ(Run("info --sim --port /dev/null").code, 64);
}

TEST_F(Cli, NoHandheldWithinTheWait) {
    // A TCP line nobody dials: the wait ends after --wait seconds.
    Result r = Run("info --port NET:127.0.0.1:0 --wait 0");
    EXPECT_EQ(r.code, 1);
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

void WriteAll(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Conversions never overwrite or delete a file the user had: a text fetched
// back as a Doc conversion next to the user's own notes.PDB and notes.TXT
// takes a free name, and both of the user's files stay as they were.
TEST_F(Cli, ConvertedFetchLeavesTheUsersFilesOfThatName) {
    WriteAll(home_ + "/notes.txt", "Hello\r\n");
    ASSERT_EQ(Run("install notes.txt " + State()).code, 0);
    fs::create_directory(home_ + "/out");
    WriteAll(home_ + "/out/notes.PDB", "mine");
    WriteAll(home_ + "/out/notes.TXT", "mine too");
    Result fetch = Run("fetch notes --to out " + State());
    EXPECT_EQ(fetch.code, 0);
    EXPECT_EQ(ReadAll(home_ + "/out/notes.PDB"), "mine");
    EXPECT_EQ(ReadAll(home_ + "/out/notes.TXT"), "mine too");
    EXPECT_EQ(ReadAll(home_ + "/out/notes (2).TXT"), "Hello\r\n") << fetch.out;
    for (const auto& entry : fs::directory_iterator(home_ + "/out"))
        EXPECT_EQ(entry.path().filename().string().find(".tallow-fetch-"), std::string::npos) << entry.path();

    // The same for a conversion without a handheld.
    WriteAll(home_ + "/notes.PDB", "mine");
    Result convert = Run("convert import notes.txt");
    EXPECT_EQ(convert.code, 0);
    EXPECT_EQ(ReadAll(home_ + "/notes.PDB"), "mine");
    EXPECT_NE(convert.out.find("notes (2).PDB"), std::string::npos) << convert.out;
}

}  // namespace

// Names from the handheld reach a terminal: a control character in them must
// not move the cursor, clear the screen or forge a line of output.
// A backup folder belongs to one handheld user: another user's backup is
// neither overwritten by a backup nor given to a restore unless the user
// says so with --force.
TEST_F(Cli, BackupAndRestoreRefuseAnotherUsersFolder) {
    const std::string folder = "'" + home_ + "/backup'";
    const std::string other = "--sim-state '" + home_ + "/other'";
    ASSERT_EQ(Run("backup " + folder + " --sim " + State()).code, 0);
    ASSERT_EQ(Run("set-user Somebody --sim " + other).code, 0);
    const auto iniBefore = ReadAll(home_ + "/backup/BACKUP.INI");

    EXPECT_EQ(Run("backup " + folder + " --sim " + other).code, 1);
    EXPECT_EQ(ReadAll(home_ + "/backup/BACKUP.INI"), iniBefore) << "the first user's backup is untouched";
    EXPECT_EQ(Run("restore " + folder + " --sim " + other).code, 1);
    const std::string errors = ReadAll(home_ + "/stderr.txt");
    EXPECT_NE(errors.find("the handheld connected belongs to \"Somebody\""), std::string::npos) << errors;
    EXPECT_NE(errors.find("--force"), std::string::npos) << errors;

    EXPECT_EQ(Run("restore " + folder + " --sim " + State()).code, 0) << "its own user";
    EXPECT_EQ(Run("backup " + folder + " --force --sim " + other).code, 0);
    EXPECT_NE(ReadAll(home_ + "/backup/BACKUP.INI").find("HotSyncName=Somebody"), std::string::npos);
    // A restore gives the handheld the backup's user.
    EXPECT_EQ(Run("restore " + folder + " --force --sim " + State()).code, 0);
    EXPECT_NE(Run("info --sim " + State()).out.find("Somebody"), std::string::npos);
}

TEST_F(Cli, HandheldNamesAreShownWithControlCharactersEscaped) {
    ASSERT_EQ(Run("info " + State()).code, 0);          // makes the state folder
    const std::string hostile = "a\x1b[2Jb\x81\\.txt";  // ESC, C1 0x81, a backslash
    {
        std::FILE* f = std::fopen((home_ + "/state/card1/" + hostile).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    Result ls = Run("card ls / " + State());
    EXPECT_EQ(ls.code, 0);
    EXPECT_NE(ls.out.find("a\\x1B[2Jb\\x81\\\\.txt"), std::string::npos) << ls.out;
    EXPECT_EQ(ls.out.find('\x1b'), std::string::npos) << ls.out;

    EXPECT_EQ(Run("set-user 'U\x1b]0;x\x07' " + State()).code, 0);
    Result info = Run("info " + State());
    EXPECT_NE(info.out.find("U\\x1B]0;x\\x07"), std::string::npos) << info.out;
    Result json = Run("info --json " + State());
    EXPECT_NE(json.out.find("U\\u001b]0;x\\u0007"), std::string::npos) << json.out;
}
