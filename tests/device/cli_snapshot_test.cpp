// Dated backup snapshots and the comparison of a backup with the handheld,
// as tallow-cli does them against the virtual handheld.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <testsupport/cli_fixture.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli_test::Result;

// Runs backup, verify, restore and serve one command at a time against a virtual handheld whose
// state, passed with State(), carries over from one run to the next. The tests change that state
// between backups, then judge the result by exit codes, printed text and the folders left on disk.
// Folders() lists the snapshots under b, and Inode() tells whether two snapshots share one file or
// hold separate copies. Steps within a test therefore depend on their order.
class Snapshots : public cli_test::CliTest {
  protected:
    std::vector<fs::path> Folders() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(home_ + "/b")) out.push_back(e.path());
        // Directory iteration has no fixed order. Sorting by path lets the tests take index 0 as
        // the oldest snapshot, which relies on folder names that sort by age.
        std::sort(out.begin(), out.end());
        return out;
    }
};

ino_t Inode(const fs::path& path) {
    struct stat st {};
    // Inode numbers identify a file only within one file system, which holds here because both
    // snapshots lie under b. A failed stat gives 0.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Snapshots, OnlyChangesAreTransferredAndEarlierSnapshotsStayAsTheyWere) {
    Result first = Run("backup b --snapshot --cards " + State());
    ASSERT_EQ(first.code, 0) << first.out;
    ASSERT_EQ(Folders().size(), 1u);
    const fs::path one = Folders()[0];
    EXPECT_TRUE(fs::exists(one / "BACKUP.INI"));
    EXPECT_TRUE(fs::exists(one / "MemoDB.PDB"));
    EXPECT_EQ(Run("verify b --cards " + State()).code, 0);

    // A changed database and a deleted one.
    fs::create_directory(home_ + "/f");
    ASSERT_EQ(Run("fetch MemoDB --to f --no-convert " + State()).code, 0);
    // MemoDB goes back with no edit of its content; the reinstall alone is enough for verify to
    // report it as changed.
    ASSERT_EQ(Run("install f/MemoDB.PDB --no-convert " + State()).code, 0);
    ASSERT_EQ(Run("delete ToDoDB " + State()).code, 0);
    Result verify = Run("verify b " + State());
    EXPECT_EQ(verify.code, 1);
    EXPECT_NE(verify.out.find("changed  MemoDB"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("gone     ToDoDB"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("2 difference(s)"), std::string::npos) << verify.out;

    Result second = Run("backup b --snapshot --cards " + State());
    ASSERT_EQ(second.code, 0) << second.out;
    EXPECT_NE(second.out.find(": 1 database(s), 0 card file(s) to copy"), std::string::npos) << second.out;
    ASSERT_EQ(Folders().size(), 2u);
    const fs::path two = Folders()[1];
    // Equal inodes mean the unchanged file is a hard link to the earlier snapshot's, not a second
    // copy.
    EXPECT_EQ(Inode(two / "AddressDB.PDB"), Inode(one / "AddressDB.PDB"));
    EXPECT_EQ(Inode(two / "SD Card" / "DCIM" / "photo1.jpg"), Inode(one / "SD Card" / "DCIM" / "photo1.jpg"));
    // The changed database needs a file of its own; writing through a shared inode would alter the
    // earlier snapshot too.
    EXPECT_NE(Inode(two / "MemoDB.PDB"), Inode(one / "MemoDB.PDB"));
    // The earlier snapshot still holds the deleted database where it was.
    EXPECT_TRUE(fs::exists(one / "ToDoDB.PDB"));
    EXPECT_FALSE(fs::exists(two / "ToDoDB.PDB"));
    EXPECT_EQ(Run("verify b --cards " + State()).code, 0);

    // The oldest go; a restore takes a snapshot, or the latest one of the folder.
    Result third = Run("backup b --snapshot --keep 1 " + State());
    ASSERT_EQ(third.code, 0) << third.out;
    ASSERT_EQ(Folders().size(), 1u);
    EXPECT_FALSE(fs::exists(one));
    EXPECT_EQ(Run("restore b " + State()).code, 0);
    EXPECT_EQ(Run("restore '" + Folders()[0].string() + "' " + State()).code, 0);
}

TEST_F(Snapshots, VerifyWritesNothingAndRefusesAFolderWithoutBackup) {
    ASSERT_EQ(Run("backup plain " + State()).code, 0);
    ASSERT_EQ(Run("delete MemoDB " + State()).code, 0);
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(home_ + "/plain")) before.push_back(e.path());
    EXPECT_EQ(Run("verify plain " + State()).code, 1);
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(home_ + "/plain")) after.push_back(e.path());
    EXPECT_EQ(before, after);  // nothing moved into Archive
    fs::create_directory(home_ + "/none");
    // 64 marks a usage error, distinct from the 1 that verify returns for differences.
    EXPECT_EQ(Run("verify none " + State()).code, 64);
    EXPECT_EQ(Run("backup b --keep 2 " + State()).code, 64);  // --keep belongs to --snapshot
}

TEST_F(Snapshots, ServeBacksUpOnEveryConnectionAndInstallsWhatIsQueued) {
    ASSERT_EQ(Run("list --ram " + State()).code, 0);
    fs::create_directories(home_ + "/q");
    fs::create_directory(home_ + "/f");
    ASSERT_EQ(Run("fetch MemoDB --to f --no-convert " + State()).code, 0);
    // The same database under another name: a new one on the handheld.
    std::string copy;
    {
        std::ifstream in(home_ + "/f/MemoDB.PDB", std::ios::binary);
        copy.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(copy.size(), 32u);
    std::string name = "Queued";
    // A PDB file starts with a 32-byte, NUL-padded name. "Queued" is 6 bytes, so 26 NULs follow;
    // replacing exactly 32 bytes keeps the offsets stored later in the file valid.
    name.resize(32, '\0');
    copy.replace(0, 32, name);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // serve reads it.
    std::ofstream(home_ + "/q/Queued.PDB", std::ios::binary) << copy;
    std::ofstream(home_ + "/q/notes.txt") << "not a database: stays";

    Result serve = Run("serve --backup b --snapshot --install-from q --sessions 2 " + State());
    EXPECT_EQ(serve.code, 0) << serve.out;
    EXPECT_EQ(Folders().size(), 2u);
    EXPECT_TRUE(fs::exists(home_ + "/q/done/Queued.PDB"));
    EXPECT_FALSE(fs::exists(home_ + "/q/Queued.PDB"));
    EXPECT_TRUE(fs::exists(home_ + "/q/notes.txt"));
    // Installed in the first session, backed up in the second.
    EXPECT_TRUE(fs::exists(Folders()[1] / "Queued.PDB"));
    EXPECT_FALSE(fs::exists(Folders()[0] / "Queued.PDB"));
    EXPECT_EQ(Run("serve --backup b --keep 2 " + State()).code, 64);
}

}  // namespace
