// tallow-cli mount against the virtual handheld: the folder as file
// managers and copy programs use it (cp -r, rsync, diff -r), the errno
// values they see, and a link lost in the middle of a copy.
//
// Every test mounts through the kernel. Where FUSE cannot be used (no
// /dev/fuse, no permission to mount) the tests are skipped with the reason.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <testsupport/child_process.h>
#include <testsupport/cli_fixture.h>
#include <testsupport/wait_for.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Why this machine cannot mount user-space file systems, or empty.
std::string FuseUnusable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("FUSE cannot be used: /dev/fuse: ") + std::strerror(errno);
    ::close(fd);
    if (::geteuid() != 0 && !OnPath("fusermount3")) return "FUSE cannot be used: no fusermount3";
    return "";
}

using Child = testsupport::ChildProcess;

class Mount : public cli_test::CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (std::string why = FuseUnusable(); !why.empty()) GTEST_SKIP() << why;
        if (Run("mount --help").code != 0) GTEST_SKIP() << "tallow-cli was built without FUSE 3";
        mnt_ = home_ + "/mnt";
        fs::create_directory(mnt_);
        card_ = mnt_ / "cards" / "SD Card";
    }
    void TearDown() override {
        Unmount();
        CliTest::TearDown();
    }

    // Mounts with these device options and waits until the folder shows
    // the handheld. Skips when the kernel refuses the mount.
    void Start(const std::vector<std::string>& deviceArgs) {
        std::vector<std::string> argv = {program_, "mount", mnt_.string()};
        argv.insert(argv.end(), deviceArgs.begin(), deviceArgs.end());
        const std::string log = home_ + "/mount.txt";
        ASSERT_TRUE(mount_.Start(argv, home_, home_ + "/home", log));
        const bool up = testsupport::WaitFor(
            [&] { return fs::exists(mnt_ / "info.txt") || !mount_.Running(); }, 20s, 20ms);
        if (up && fs::exists(mnt_ / "info.txt")) return;
        const std::string text = ReadAll(log);
        if (text.find("FUSE cannot be used") != std::string::npos ||
            text.find("ermission denied") != std::string::npos ||
            text.find("not permitted") != std::string::npos)
            GTEST_SKIP() << "FUSE cannot be used: " << text;
        FAIL() << "the mount did not come up: " << text;
    }
    // Unmounts and returns the mount's exit code.
    int Unmount() {
        if (!mount_.Running()) return mount_.Wait(0ms);
        std::system(("fusermount3 -u '" + mnt_.string() + "' 2>/dev/null || umount '" + mnt_.string() +
                     "' 2>/dev/null")
                        .c_str());
        return mount_.Wait(20s);
    }
    // A shell command in the test's folder; its exit code.
    int Sh(const std::string& command) {
        const int status =
            std::system(("cd '" + home_ + "' && " + command + " 2>>'" + home_ + "/sh.txt'").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

    fs::path mnt_;
    fs::path card_;
    Child mount_;
};

// A tree with what copies get wrong: nested and empty folders, an empty
// file, a file of several blocks, a name with a blank and one with a
// character outside ASCII.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty folder");
    WriteFile(root / "a.txt", "hello\n");
    WriteFile(root / "empty", "");
    WriteFile(root / "big.bin", RandomBytes(200000, 7));
    WriteFile(root / "sub" / "deeper" / "y z.txt", "deep\n");
    WriteFile(root / "sub" / "caf\xc3\xa9.txt", "accent\n");
}

TEST_F(Mount, TreeCopiedInAndOutArrivesWhole) {
    Start({"--sim", "--sim-state", home_ + "/state"});
    const fs::path src = home_ + "/src";
    MakeTree(src);

    ASSERT_EQ(Sh("cp -r " + Q(src) + " " + Q(card_ / "in")), 0) << ReadAll(home_ + "/sh.txt");
    ASSERT_EQ(Sh("cp -r " + Q(card_ / "in") + " out"), 0) << ReadAll(home_ + "/sh.txt");
    EXPECT_EQ(Sh("diff -r " + Q(src) + " out"), 0) << ReadAll(home_ + "/sh.txt");
    // Listed again from the handheld, not from what this mount remembers.
    EXPECT_EQ(ReadAll(card_ / "in" / "big.bin"), ReadAll(src / "big.bin"));

    if (OnPath("rsync")) {
        // rsync writes hidden temporary files and renames them over the
        // target: the second run replaces every file.
        ASSERT_EQ(Sh("rsync -r " + Q(src) + "/ " + Q(card_ / "rs") + "/"), 0) << ReadAll(home_ + "/sh.txt");
        WriteFile(src / "a.txt", "changed\n");
        ASSERT_EQ(Sh("rsync -r -I " + Q(src) + "/ " + Q(card_ / "rs") + "/"), 0)
            << ReadAll(home_ + "/sh.txt");
        ASSERT_EQ(Sh("rsync -r " + Q(card_ / "rs") + "/ out2/"), 0) << ReadAll(home_ + "/sh.txt");
        EXPECT_EQ(Sh("diff -r " + Q(src) + " out2"), 0) << ReadAll(home_ + "/sh.txt");
    }
    // No upload leaves its hidden name behind.
    for (const auto& e : fs::recursive_directory_iterator(card_))
        EXPECT_EQ(e.path().filename().string().rfind(".~tallow", 0), std::string::npos) << e.path();

    // Renames within a folder and into another folder, deletes.
    fs::rename(card_ / "in" / "a.txt", card_ / "in" / "b.txt");
    fs::rename(card_ / "in" / "b.txt", card_ / "in" / "sub" / "b.txt");
    EXPECT_EQ(ReadAll(card_ / "in" / "sub" / "b.txt"), "hello\n");
    EXPECT_FALSE(fs::exists(card_ / "in" / "a.txt"));
    EXPECT_EQ(Sh("rm -r " + Q(card_ / "in")), 0) << ReadAll(home_ + "/sh.txt");
    EXPECT_FALSE(fs::exists(card_ / "in"));
    EXPECT_EQ(Unmount(), 0) << ReadAll(home_ + "/mount.txt");
}

TEST_F(Mount, DatabasesInstallAndDeleteAndTheRomStaysReadOnly) {
    // A download first, for the file read through the folder. (A session
    // that makes the state folder still has the default content's archived
    // record, which the saved state does not keep: the download comes from
    // the second session on, as the mount does.)
    ASSERT_EQ(Run("list --ram " + State()).code, 0);
    fs::create_directory(home_ + "/out");
    ASSERT_EQ(Run("fetch MemoDB --to out --no-convert " + State()).code, 0);

    Start({"--sim", "--sim-state", home_ + "/state"});
    EXPECT_NE(ReadAll(mnt_ / "info.txt").find("rom version:"), std::string::npos);
    EXPECT_TRUE(fs::exists(mnt_ / "rom" / "Memo_Pad.PRC"));
    ASSERT_EQ(Sh("cp " + Q(mnt_ / "ram" / "MemoDB.PDB") + " MemoDB.PDB"), 0) << ReadAll(home_ + "/sh.txt");

    // A copy under another database name is installed when it is closed.
    std::string copy = ReadAll(home_ + "/MemoDB.PDB");
    ASSERT_GT(copy.size(), 78u);
    std::string name = "MemoCopy";
    name.resize(32, '\0');
    copy.replace(0, 32, name);
    WriteFile(home_ + "/MemoCopy.PDB", copy);
    ASSERT_EQ(Sh("cp MemoCopy.PDB " + Q(mnt_ / "ram") + "/"), 0) << ReadAll(home_ + "/sh.txt");
    EXPECT_TRUE(fs::exists(mnt_ / "ram" / "MemoCopy.PDB"));
    ASSERT_EQ(Sh("rm " + Q(mnt_ / "ram" / "MemoCopy.PDB")), 0) << ReadAll(home_ + "/sh.txt");
    EXPECT_FALSE(fs::exists(mnt_ / "ram" / "MemoCopy.PDB"));
    ASSERT_EQ(Unmount(), 0) << ReadAll(home_ + "/mount.txt");

    // The file read through the folder is the one a download writes.
    EXPECT_EQ(ReadAll(home_ + "/out/MemoDB.PDB"), ReadAll(home_ + "/MemoDB.PDB"));
    EXPECT_EQ(Run("list --ram " + State()).out.find("MemoCopy"), std::string::npos);
}

// A database file of one record: `name` in its header, `payload` its record.
std::string DatabaseFile(const std::string& name, const std::string& payload) {
    constexpr std::size_t kHeader = 78, kEntry = 8, kGap = 2;
    std::string out(kHeader + kEntry + kGap, '\0');
    out.replace(0, name.size(), name);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    be32(36, 0xE0000000u);  // created and modified: 2023
    be32(40, 0xE0000000u);
    out.replace(60, 8, "DATAtest");
    out[77] = 1;  // one record
    be32(kHeader, static_cast<std::uint32_t>(out.size()));
    out[kHeader + 7] = 1;  // its unique id
    return out + payload;
}

// The name in a database file's header.
std::string NameIn(const std::string& file) {
    return std::string(file.c_str(), ::strnlen(file.c_str(), std::min<std::size_t>(file.size(), 32)));
}

// "To Do" and "To_Do" have one desktop name: each is a file of its own, and
// what is done to one of them reaches that database only, also after the
// list was read again.
TEST_F(Mount, LookAlikeDatabasesAreAFileEach) {
    ASSERT_EQ(Run("list --ram " + State()).code, 0);
    WriteFile(home_ + "/space.pdb", DatabaseFile("To Do", "first"));
    WriteFile(home_ + "/under.pdb", DatabaseFile("To_Do", "second"));
    ASSERT_EQ(Run("install space.pdb under.pdb --no-convert " + State()).code, 0)
        << ReadAll(home_ + "/stderr.txt");
    // What a download of each alone writes.
    auto fetched = [&](const std::string& name, const std::string& folder) {
        fs::create_directory(home_ + "/" + folder);
        EXPECT_EQ(Run("fetch '" + name + "' --to " + folder + " --no-convert " + State()).code, 0);
        return ReadAll(home_ + "/" + folder + "/To_Do.PDB");
    };
    const std::string fetchedSpace = fetched("To Do", "space"), fetchedUnder = fetched("To_Do", "under");
    ASSERT_EQ(NameIn(fetchedSpace), "To Do");
    ASSERT_EQ(NameIn(fetchedUnder), "To_Do");

    Start({"--sim", "--sim-state", home_ + "/state"});
    const fs::path ram = mnt_ / "ram";
    const fs::path first = ram / "To_Do.PDB", second = ram / "To_Do (2).PDB";
    ASSERT_TRUE(fs::exists(first));
    ASSERT_TRUE(fs::exists(second));
    // The first in the list keeps the name, as in a download of both.
    EXPECT_EQ(ReadAll(first), fetchedSpace);
    EXPECT_EQ(ReadAll(second), fetchedUnder);
    EXPECT_EQ(ReadAll(first), fetchedSpace) << "read again after the other one";

    // Written back in place, and the way editors save (a new file renamed
    // over the old one): "To_Do" changes, "To Do" does not.
    WriteFile(home_ + "/changed.pdb", DatabaseFile("To_Do", "changed"));
    ASSERT_EQ(Sh("cp changed.pdb " + Q(second)), 0) << ReadAll(home_ + "/sh.txt");
    EXPECT_NE(ReadAll(second).find("changed"), std::string::npos);
    WriteFile(home_ + "/again.pdb", DatabaseFile("To_Do", "again"));
    ASSERT_EQ(Sh("cp again.pdb " + Q(ram / "save.tmp") + " && mv " + Q(ram / "save.tmp") + " " + Q(second)),
              0)
        << ReadAll(home_ + "/sh.txt");
    EXPECT_FALSE(fs::exists(ram / "save.tmp"));
    EXPECT_NE(ReadAll(second).find("again"), std::string::npos);
    EXPECT_EQ(ReadAll(first), fetchedSpace);
    // A database is named by what it carries: neither takes the other's file.
    EXPECT_NE(::rename(second.c_str(), first.c_str()), 0);
    EXPECT_EQ(NameIn(ReadAll(first)), "To Do");

    // Deleting one leaves the other under the name it had.
    ASSERT_EQ(Sh("rm " + Q(first)), 0) << ReadAll(home_ + "/sh.txt");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_NE(ReadAll(second).find("again"), std::string::npos);
    ASSERT_EQ(Unmount(), 0) << ReadAll(home_ + "/mount.txt");

    const std::string listed = Run("list --ram " + State()).out;
    EXPECT_EQ(listed.find("To Do"), std::string::npos) << listed;
    EXPECT_NE(listed.find("To_Do"), std::string::npos) << listed;
    fs::create_directory(home_ + "/after");
    ASSERT_EQ(Run("fetch To_Do --to after --no-convert " + State()).code, 0);
    EXPECT_NE(ReadAll(home_ + "/after/To_Do.PDB").find("again"), std::string::npos);
}

TEST_F(Mount, FailuresReachProgramsAsErrnoValues) {
    Start({"--sim", "--sim-state", home_ + "/state"});
    const fs::path docs = card_ / "Documents";
    auto err = [](int result) { return result < 0 ? errno : 0; };
    auto closeOf = [](int fd) {
        if (fd < 0) return errno;
        return ::close(fd) < 0 ? errno : 0;
    };
    struct Case {
        const char* what;
        std::function<int()> run;
        int expected;
    };
    const Case cases[] = {
        {"open a missing card file", [&] { return err(::open((docs / "nope").c_str(), O_RDONLY)); }, ENOENT},
        {"make a folder that exists", [&] { return err(::mkdir(docs.c_str(), 0755)); }, EEXIST},
        {"remove a folder with files", [&] { return err(::rmdir(docs.c_str())); }, ENOTEMPTY},
        {"remove a file as a folder", [&] { return err(::rmdir((docs / "readme.txt").c_str())); }, ENOTDIR},
        {"delete a read-only card file", [&] { return err(::unlink((docs / "locked.txt").c_str())); },
         EACCES},
        {"write a read-only card file", [&] { return err(::open((docs / "locked.txt").c_str(), O_WRONLY)); },
         EACCES},
        {"write a folder", [&] { return err(::open(docs.c_str(), O_WRONLY)); }, EISDIR},
        {"create in ROM",
         [&] { return err(::open((mnt_ / "rom" / "x.PDB").c_str(), O_CREAT | O_WRONLY, 0644)); }, EACCES},
        {"delete from ROM", [&] { return err(::unlink((mnt_ / "rom" / "Memo_Pad.PRC").c_str())); }, EACCES},
        {"install a file that is no database",
         [&] {
             const int fd = ::open((mnt_ / "ram" / "junk.PDB").c_str(), O_CREAT | O_WRONLY, 0644);
             if (fd >= 0 && ::write(fd, "junk", 4) != 4) return -1;
             return closeOf(fd);
         },
         EINVAL},
        {"move a folder to another folder",
         [&] { return err(::rename((docs / "Notes").c_str(), (card_ / "Notes").c_str())); }, EXDEV},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
    // Nothing of the refused writes arrived.
    EXPECT_EQ(ReadAll(docs / "locked.txt").size(),
              fs::file_size(home_ + "/state/card1/Documents/locked.txt"));
    EXPECT_FALSE(fs::exists(mnt_ / "ram" / "junk.PDB"));
}

TEST_F(Mount, LinkLostInTheMiddleOfACopyLeavesNoHalfWrittenCardFile) {
    const std::string palmsim = std::string(std::getenv("TALLOW_BUILD_DIR")) + "/bin/palmsim";
    const std::string state = home_ + "/palm-state";
    const std::string line = home_ + "/palm";
    std::vector<std::string> sim = {palmsim, "--profile", "os41", "--pty-link", line, "--state", state};
    auto handheld = std::make_unique<Child>();
    ASSERT_TRUE(handheld->Start(sim, home_, home_ + "/home", home_ + "/palmsim.txt"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(line); }, 10s, 20ms));
    Start({"--port", line});

    const fs::path onHost = fs::path(state) / "card1" / "Documents";
    const std::string before = ReadAll(onHost / "readme.txt");
    ASSERT_FALSE(before.empty());
    WriteFile(home_ + "/big.bin", RandomBytes(3000000, 11));
    int copied = -2;
    std::thread copy([&] { copied = Sh("cp big.bin " + Q(card_ / "Documents" / "readme.txt")); });
    // The handheld goes away once the upload has begun.
    const bool uploading = testsupport::WaitFor(
        [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(onHost, ec))
                if (e.path().filename().string().rfind(".~tallow-part-", 0) == 0 && e.file_size(ec) > 0)
                    return true;
            return false;
        },
        20s, 5ms);
    handheld.reset();
    copy.join();
    ASSERT_TRUE(uploading) << "the upload never began";
    EXPECT_NE(copied, 0) << "the copy reported success over a lost link";
    EXPECT_EQ(ReadAll(onHost / "readme.txt"), before) << "the card file was replaced by a partial one";
    EXPECT_NE(ReadAll(home_ + "/mount.txt").find("lost"), std::string::npos) << ReadAll(home_ + "/mount.txt");
    Unmount();

    // The next session removes the unfinished upload as soon as it lists
    // the folder. (The killed handheld left its link to a pty that is gone
    // and may already be another test's.)
    fs::remove(line);
    handheld = std::make_unique<Child>();
    ASSERT_TRUE(handheld->Start(sim, home_, home_ + "/home", home_ + "/palmsim.txt"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(line); }, 10s, 20ms));
    Start({"--port", line});
    std::vector<std::string> shown;
    for (const auto& e : fs::directory_iterator(card_ / "Documents")) shown.push_back(e.path().filename());
    EXPECT_EQ(ReadAll(card_ / "Documents" / "readme.txt"), before);
    for (const auto& e : fs::directory_iterator(onHost))
        EXPECT_EQ(e.path().filename().string().rfind(".~tallow", 0), std::string::npos) << e.path();
    EXPECT_EQ(Unmount(), 0);
}

}  // namespace
