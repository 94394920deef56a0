// What tallow-cli says when an item fails for a reason that is not the
// handheld's: a desktop folder that cannot be written, a full disk, a link
// that breaks during the transfer, a record too large for the handheld and
// a file that is no database file. Each message names the path, the record
// or the reason, never a DLP error text that does not fit.

#include <gtest/gtest.h>
#include <testsupport/child_process.h>
#include <testsupport/cli_fixture.h>
#include <testsupport/wait_for.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli_test::Result;

// The DLP table texts that a desktop failure or a lost link used to show.
const char* const kMisleadingTexts[] = {"General System error", "Already Exists",   "File still open",
                                        "Buffer Overflow",      "Argument missing", "Cannot Open",
                                        "Bad argument size"};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A record database with one record of `size` bytes, or a resource
// database with one 'code' 1 resource of that size.
void WriteDatabase(const fs::path& path, std::size_t size, bool resource) {
    palm::DbInfo info{};
    std::snprintf(info.name, sizeof info.name, "%s", resource ? "BigApp" : "BigDB");
    info.attributes = resource ? palm::kDbAttrResource : 0;
    info.type = palm::FourChar(resource ? "appl" : "DATA");
    info.creator = palm::FourChar("BigT");
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(path, info, 0));
    const std::vector<std::uint8_t> data(size, 0x5A);
    if (resource)
        ASSERT_EQ(db.AddResource(data.data(), data.size(), palm::FourChar("code"), 1), 1);
    else
        ASSERT_EQ(db.AddRecord(data.data(), data.size(), 0, 0, 1), 1);
    ASSERT_EQ(db.Close(), 1);
}

// Whether the test may mount file systems of its own (a user namespace).
bool CanMount() {
    return std::system("unshare -rm true >/dev/null 2>&1") == 0;
}

// The command prefix that runs the program with a tmpfs mounted (with
// `options`) on `folder`, after `then` ran in it.
std::string WithTmpfs(const std::string& folder, const std::string& options,
                      const std::string& then = "true") {
    return "unshare -rm sh -c 'mount -t tmpfs -o " + options + " tmpfs " + folder + " && " + then +
           "; exec \"$0\" \"$@\"'";
}

class CliMessages : public cli_test::CliTest {
  protected:
    // Runs the program; the error lines it printed in *errors.
    Result RunCaught(const std::string& args, std::string* errors, const std::string& env = "") {
        fs::remove(home_ + "/stderr.txt");
        Result r = Run(args, env);
        *errors = ReadAll(home_ + "/stderr.txt");
        return r;
    }

    // The number of the first DLP request whose log line starts with
    // `request` when the virtual handheld serves `args` without faults.
    int RequestNumberOf(const std::string& args, const std::string& request) {
        const std::string log = ServeOnce({}, args);
        std::istringstream lines(log);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            if (line.find(" -> ") == std::string::npos) continue;
            ++number;
            if (line.rfind(request, 0) == 0) return number;
        }
        return 0;
    }

    // Serves one session of palmsim (with `faults`) to `args`; the log.
    // The program's result in last_, its error lines in lastErrors_.
    std::string ServeOnce(const std::vector<std::string>& faults, const std::string& args) {
        const std::string palmsim = std::string(std::getenv("TALLOW_BUILD_DIR")) + "/bin/palmsim";
        const std::string line = home_ + "/line" + std::to_string(++sessions_);
        const std::string log = home_ + "/palmsim" + std::to_string(sessions_) + ".txt";
        // No saved state: every session starts from the same handheld, so
        // the requests are numbered alike in each.
        std::vector<std::string> argv = {palmsim, "--pty-link", line, "--log"};
        argv.insert(argv.end(), faults.begin(), faults.end());
        testsupport::ChildProcess handheld;
        if (!handheld.Start(argv, home_, home_ + "/home", log)) return {};
        if (!testsupport::WaitFor([&] { return fs::exists(line); }, 10s, 20ms)) return {};
        last_ = RunCaught(args + " --port '" + line + "' --wait 10", &lastErrors_);
        handheld.Wait(10s);
        return ReadAll(log);
    }

    int sessions_ = 0;
    Result last_;
    std::string lastErrors_;
};

struct Case {
    const char* what;
    // Prepares the test's folder; the program's arguments (and the prefix
    // that runs it) in *args and *env. False: the case cannot run here.
    std::function<bool(const std::string& home, std::string* args, std::string* env)> setUp;
    std::vector<std::string> said;  // parts of the message
};

TEST_F(CliMessages, DesktopFailuresAndRefusedFilesSayWhatIsWrong) {
    const bool root = ::geteuid() == 0;
    const bool canMount = CanMount();
    const std::string state = State();
    const std::vector<Case> cases = {
        {"a file of the database's name is a folder",
         [&](const std::string& home, std::string* args, std::string*) {
             fs::create_directories(home + "/out/MemoDB.PDB");
             *args = "fetch MemoDB --to out --no-convert " + state;
             return true;
         },
         {"MemoDB", "out/MemoDB.PDB", "Is a directory"}},
        {"the folder lies below a regular file",
         [&](const std::string& home, std::string* args, std::string*) {
             std::ofstream(home + "/plain") << "x";
             *args = "fetch MemoDB --to plain/out --no-convert " + state;
             return true;
         },
         {"plain/out", "Not a directory"}},
        {"a read-only folder",
         [&](const std::string& home, std::string* args, std::string* env) {
             fs::create_directories(home + "/ro");
             *args = "fetch MemoDB --to ro --no-convert " + state;
             if (canMount) {
                 *env = WithTmpfs("ro", "ro");
                 return true;
             }
             fs::permissions(home + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
             return !root;  // permission bits do not stop root
         },
         {"MemoDB", "ro/MemoDB.PDB", canMount ? "Read-only file system" : "Permission denied"}},
        {"a full disk",
         [&](const std::string& home, std::string* args, std::string* env) {
             fs::create_directories(home + "/full");
             *args = "fetch MemoDB --to full --no-convert " + state;
             *env = WithTmpfs("full", "size=64k", "cat /dev/zero > full/filler 2>/dev/null");
             return canMount;
         },
         {"MemoDB", "full/MemoDB.PDB", "No space left on device"}},
        {"a record of 70000 bytes",
         [&](const std::string& home, std::string* args, std::string*) {
             WriteDatabase(home + "/big.pdb", 70000, false);
             *args = "install big.pdb --no-convert " + state;
             return true;
         },
         {"big.pdb", "Record 0 is 70000 bytes long", "at most 65536 bytes per record"}},
        {"a resource of 70000 bytes",
         [&](const std::string& home, std::string* args, std::string*) {
             WriteDatabase(home + "/big.prc", 70000, true);
             *args = "install big.prc --no-convert " + state;
             return true;
         },
         {"big.prc", "Resource code 1 is 70000 bytes long", "at most 65536 bytes per resource"}},
        {"a file cut off inside the header",
         [&](const std::string& home, std::string* args, std::string*) {
             WriteDatabase(home + "/whole.pdb", 100, false);
             fs::resize_file(home + "/whole.pdb", 40);
             *args = "install whole.pdb --no-convert " + state;
             return true;
         },
         {"whole.pdb cannot be installed", "not a valid database file", "shorter than the 78-byte header"}},
        {"a record offset beyond the end of the file",
         [&](const std::string& home, std::string* args, std::string*) {
             WriteDatabase(home + "/offsets.pdb", 100, false);
             std::fstream f(home + "/offsets.pdb", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(palm::kDbHeaderSize);  // the first entry's data offset
             f.write("\x00\x10\x00\x00", 4);
             *args = "install offsets.pdb --no-convert " + state;
             return true;
         },
         {"offsets.pdb cannot be installed", "an entry's data offset lies beyond"}},
        {"a file that is not there",
         [&](const std::string&, std::string* args, std::string*) {
             *args = "install missing.pdb --no-convert " + state;
             return true;
         },
         {"missing.pdb", "No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string args, env, errors;
        if (!c.setUp(home_, &args, &env)) {
            std::printf("[ skipped  ] %s: not possible here\n", c.what);
            continue;
        }
        Result r = RunCaught(args, &errors, env);
        EXPECT_EQ(r.code, 1) << errors;
        for (const std::string& part : c.said) EXPECT_NE(errors.find(part), std::string::npos) << errors;
        for (const char* wrong : kMisleadingTexts) EXPECT_EQ(errors.find(wrong), std::string::npos) << errors;
    }
}

TEST_F(CliMessages, LinkLostDuringATransferIsSaidSo) {
    struct Transfer {
        const char* what;
        std::string args;
        const char* request;  // the request the handheld hangs up at
    };
    fs::create_directories(home_ + "/out");
    const std::vector<Transfer> transfers = {
        {"a database download", "fetch MemoDB --to out --no-convert", "ReadRecord"},
        {"a card file download", "card get /Documents/readme.txt --to out", "CardFileRead"},
    };
    for (const Transfer& t : transfers) {
        SCOPED_TRACE(t.what);
        const int at = RequestNumberOf(t.args, t.request);
        ASSERT_GT(at, 0) << "no " << t.request << " request";
        ASSERT_EQ(last_.code, 0) << lastErrors_;
        fs::remove_all(home_ + "/out");
        fs::create_directories(home_ + "/out");

        ServeOnce({"--hang-up-at", std::to_string(at)}, t.args);
        EXPECT_EQ(last_.code, 1) << lastErrors_;
        EXPECT_NE(lastErrors_.find("The connection to the handheld was lost"), std::string::npos)
            << lastErrors_;
        for (const char* wrong : kMisleadingTexts)
            EXPECT_EQ(lastErrors_.find(wrong), std::string::npos) << lastErrors_;
        EXPECT_TRUE(fs::is_empty(home_ + "/out")) << "a half-written file was left";
    }
}

}  // namespace
