// tallow-cli file-info, run as a program on files of ours and of others.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "db_test_util.h"
#include "palmdata/palm_db_file.h"

namespace {

// Result of one run of the program. The exit code stays -1 when the program did not end by itself.
struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

class FileInfoTest : public dbtest::TempFolderTest {
  protected:
    // Runs the program through the shell and waits for it. TZ=UTC0 makes the printed dates
    // independent of the machine's time zone. Paths are put in single quotes, so spaces are fine
    // but a path must not contain a single quote.
    CliRun FileInfo(const std::vector<std::string>& paths) {
        std::string command = std::string("TZ=UTC0 '") + TALLOW_CLI_PATH + "' file-info";
        for (const auto& p : paths) command += " '" + p + "'";
        // std::system returns only a status, so both output streams go to files in the test's
        // folder and are read back afterwards.
        command += " >'" + Path("out.txt").string() + "' 2>'" + Path("err.txt").string() + "'";
        CliRun run;
        int status = std::system(command.c_str());
        // The exit status is defined only after a normal exit; an end by signal becomes -1.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(Path("out.txt"));
        run.err = Slurp(Path("err.txt"));
        return run;
    }
    static std::string Slurp(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(FileInfoTest, DocFileMadeByAnotherProgram) {
    CliRun run = FileInfo({(dbtest::DataFolder() / "doc_short_compressed.pdb").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The newline on both sides makes each text match a whole line, so a longer value would not
    // pass. The offsets follow from the layout: a 78-byte header and two 8-byte entries put the
    // first record at 94, and its 16 bytes put the second at 110.
    for (const char* line : {
             "\nname: Short Note\n",
             "\nkind: PDB\n",
             "\ntype: TEXt\n",
             "\ncreator: REAd\n",
             "\nattributes: 0x0000\n",
             "\nbacked-up: never\n",
             "\nentries: 2\n",
             "\napp-info-size: 0\n",
             "\nentry: index=0 attributes=0x40 category=0 unique-id=7307264 offset=94 size=16\n",
             "\nentry: index=1 attributes=0x40 category=0 unique-id=7307265 offset=110 size=56\n",
         })
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

TEST_F(FileInfoTest, ResourceDatabaseOfOurOwn) {
    palm::DbInfo info;
    info.SetName("My App");
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
    info.type = palm::kTypeApplication;
    info.creator = palm::FourChar("MyAp");
    info.version = 4;
    info.created = 1000000000;  // 2001-09-09T01:46:40 UTC
    info.modified = 1000003600;
    info.backedUp = 1000007200;
    info.modificationNumber = 12;
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("app.prc"), info, 321));
    std::uint8_t app[5] = {};
    db.SetAppInfo(app, sizeof app);
    std::uint8_t code[30] = {};
    db.AddResource(code, sizeof code, palm::FourChar("code"), 1);
    db.AddResource(code, 7, palm::FourChar("tAIB"), 1000);
    ASSERT_EQ(db.Close(), 1);

    CliRun run = FileInfo({Path("app.prc").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The sizes can be checked by hand: 78 bytes of header, two 10-byte resource entries and 2
    // bytes of gap make 100. The application info takes 5, so the first resource starts at 105,
    // the second at 135, and the file ends at 142.
    std::string expected = "file: " + Path("app.prc").string() +
                           "\n"
                           "name: My App\n"
                           "kind: PRC\n"
                           "type: appl\n"
                           "creator: MyAp\n"
                           "attributes: 0x0009 (Resource, Backup)\n"
                           "version: 4\n"
                           "created: 2001-09-09T01:46:40+00:00\n"
                           "modified: 2001-09-09T02:46:40+00:00\n"
                           "backed-up: 2001-09-09T03:46:40+00:00\n"
                           "modification-number: 12\n"
                           "unique-id-seed: 321\n"
                           "entries: 2\n"
                           "app-info-size: 5\n"
                           "sort-info-size: 0\n"
                           "file-size: 142\n"
                           "entry: index=0 type=code id=1 offset=105 size=30\n"
                           "entry: index=1 type=tAIB id=1000 offset=135 size=7\n";
    EXPECT_EQ(run.out, expected);
}

TEST_F(FileInfoTest, InvalidFileGivesOneErrorLineAndFailure) {
    // 50 bytes are fewer than the 78 of a header. The bad file is passed first, so the good one
    // appears only if the program carries on after an error.
    dbtest::WriteFile(Path("bad.pdb"), dbtest::Bytes(50, 0));
    std::string good = (dbtest::DataFolder() / "doc_short_compressed.pdb").string();
    CliRun run = FileInfo({Path("bad.pdb").string(), good});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "tallow-cli file-info: " + Path("bad.pdb").string() + ": not a valid database file\n");
    EXPECT_NE(run.out.find("name: Short Note"), std::string::npos);  // the other files are still shown

    run = FileInfo({Path("missing.pdb").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("missing.pdb"), std::string::npos);
    // The first newline is also the last character, so there is exactly one line. The check before
    // is needed: on empty text both sides would be npos and compare equal.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);

    run = FileInfo({});
    // A call without files has an exit code of its own, apart from the 1 of a file that failed.
    EXPECT_EQ(run.exitCode, 64);
}

}  // namespace
