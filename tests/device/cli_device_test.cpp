// tallow-cli's device commands against the virtual handheld (--sim), as a
// user or a script runs them: output, files and exit codes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <testsupport/cli_fixture.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "palmdata/db_file_stream.h"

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

namespace {

// Record databases of one record each (name, seed of its bytes), put into
// the virtual handheld's saved state after those it has.
void AddToState(const std::string& state, const std::vector<std::pair<std::string, unsigned>>& databases) {
    int n = 9000;
    for (const auto& [name, seed] : databases) {
        palm::DbInfo info;
        info.SetName(name);
        info.type = palm::FourChar("DATA");
        info.creator = palm::FourChar("test");
        info.created = info.modified = 1000000000;
        auto stream =
            palm::DbFileStream::CreateForWriting(state + "/ram/" + std::to_string(n++) + "-added.pdb", info);
        ASSERT_TRUE(stream);
        std::string data(100, char('a' + seed % 26));
        stream->AddRecord(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), 0, 0, seed);
        ASSERT_EQ(palm::DbFileStream::Close(std::move(stream)), 0);
    }
}

// The name and the first record of a database file.
std::pair<std::string, std::string> NameAndRecord(const std::string& path) {
    auto stream = palm::DbFileStream::OpenForReading(path);
    if (!stream) return {};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint8_t attributes = 0, category = 0;
    std::uint32_t id = 0;
    std::string record;
    if (stream->ReadRecord(0, &data, &size, &attributes, &category, &id) == 0)
        record.assign(reinterpret_cast<const char*>(data), size);
    std::string name = stream->Info().Name();
    palm::DbFileStream::Close(std::move(stream));
    return {name, record};
}

// Names that differ only in what a desktop file name replaces once went to
// one file, the second replacing the first while the fetch reported both.
TEST_F(Cli, FetchOfLookAlikeNamesSavesEveryDatabase) {
    ASSERT_EQ(Run("info " + State()).code, 0);  // makes the state folder
    AddToState(home_ + "/state", {{"To Do", 1}, {"To_Do", 2}, {"Caf\xE9", 3}, {"Caf\xE8", 4}});
    Result fetch = Run("fetch 'To Do' To_Do 'Café' 'Cafè' --to out --no-convert " + State());
    EXPECT_EQ(fetch.code, 0) << fetch.out;
    const std::vector<std::pair<std::string, std::pair<std::string, char>>> expected = {
        {"To_Do.PDB", {"To Do", 'b'}},
        {"To_Do (2).PDB", {"To_Do", 'c'}},
        {"Caf_.PDB", {"Caf\xE9", 'd'}},
        {"Caf_ (2).PDB", {"Caf\xE8", 'e'}}};
    for (const auto& [file, db] : expected) {
        EXPECT_EQ(NameAndRecord(home_ + "/out/" + file),
                  std::make_pair(db.first, std::string(100, db.second)))
            << file;
        EXPECT_NE(fetch.out.find(file), std::string::npos) << fetch.out;
    }
}

// A Ctrl-C that comes once the work is done stops nothing: the command
// shows all it did and exits by it. tallow-cli is held while it writes its
// listing into a pipe that nobody reads yet: the listing comes after the
// last job, and is longer than the pipe and the output buffer together, so
// a full pipe shows the job ended and the exit code not yet chosen.
TEST_F(Cli, CtrlCAfterTheWorkIsDoneKeepsTheOutputAndTheExitCode) {
    ASSERT_EQ(Run("info " + State()).code, 0);
    std::vector<std::pair<std::string, unsigned>> fillers;
    for (unsigned i = 0; i < 150; ++i) fillers.emplace_back("Filler " + std::to_string(i), i);
    AddToState(home_ + "/state", fillers);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int capacity = fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const std::string state = home_ + "/state", errors = home_ + "/stderr.txt";
    std::vector<std::string> environment = {"TALLOW_HOME=" + home_ + "/home"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TALLOW_HOME=", 12) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) dup2(err, STDERR_FILENO);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (chdir(home_.c_str()) != 0) _exit(126);
        execle(program_.c_str(), program_.c_str(), "list", "--json", "--sim-state", state.c_str(),
               static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    int queued = 0;
    int status = 0;
    bool ended = false;
    // Polled: the full pipe ends the wait; the limit only keeps a broken
    // program from holding the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ioctl(pipeEnds[0], FIONREAD, &queued) == 0 && queued < capacity &&
           std::chrono::steady_clock::now() < limit) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        usleep(2000);
    }
    ASSERT_FALSE(ended) << "tallow-cli ended with its output unread";
    if (queued < capacity) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_EQ(queued, capacity) << "no listing came";
    ASSERT_EQ(kill(pid, SIGINT), 0);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(pipeEnds[0]);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(errors);
    ASSERT_GT(out.size(), std::size_t(2 * capacity + 4096)) << "the listing must outlast pipe and buffer";
    EXPECT_NE(out.find("\"Filler 149\""), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 2), "]\n");
}

}  // namespace
