// Dated backup snapshots on the desktop: names, order, links to the files
// of the latest snapshot, pruning.

#include <gtest/gtest.h>
#include <testsupport/platform_skip.h>
#include <testsupport/temp_folder.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/backup_snapshot.h"

namespace {

namespace fs = std::filesystem;

// Makes missing parent folders. The stream is a temporary, closed at the end of the statement, so
// the text is in the file before the next line runs. An existing file is overwritten in place,
// which would show under each of its hard links.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Snapshot, Names) {
    // The cases sit at the edges of the form: a suffix of -99 passes while -100 and a bare dash
    // fail, and so does a time one digit short.
    const struct {
        const char* name;
        bool snapshot;
    } cases[] = {
        {"2026-12-21_170501", true},    {"2026-12-21_170501-2", true},
        {"2026-12-21_170501-99", true}, {"2026-12-21_170501-100", false},
        {"2026-12-21_170501-", false},  {"2026-12-21_17050", false},
        {"2026-12-21 170501", false},   {"Archive", false},
        {"2026-12-21_17050x", false},   {"2026-12-21_170501.old", false},
    };
    for (const auto& c : cases) EXPECT_EQ(device::IsSnapshotName(c.name), c.snapshot) << c.name;
}

TEST(Snapshot, NewSnapshotLinksTheLatestAndAChangeStaysInIt) {
    testsupport::TempFolder root("snapshots");
    std::string error;
    auto first = device::MakeSnapshot(root.path(), 1000000000, &error);
    ASSERT_TRUE(first) << error;
    Write(*first / "BACKUP.INI", "[General]\n");
    Write(*first / "MemoDB.PDB", "old");
    Write(*first / "SD Card" / "DCIM" / "photo.jpg", "picture");

    // The same second again: a second folder, after the first in order.
    auto second = device::MakeSnapshot(root.path(), 1000000000, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->filename().string(), first->filename().string() + "-2");
    // Hard links: one file under two names.
    EXPECT_TRUE(fs::equivalent(*second / "MemoDB.PDB", *first / "MemoDB.PDB"));
    EXPECT_TRUE(fs::equivalent(*second / "SD Card" / "DCIM" / "photo.jpg",
                               *first / "SD Card" / "DCIM" / "photo.jpg"));

    // A backup replaces a file by renaming a new one over it.
    Write(*second / "MemoDB.tmp", "new");
    // The rename points only this folder's name at the new file; the first snapshot's name still
    // leads to the old one. Writing to MemoDB.PDB directly would have changed both.
    fs::rename(*second / "MemoDB.tmp", *second / "MemoDB.PDB");
    EXPECT_EQ(Read(*first / "MemoDB.PDB"), "old");

    auto third = device::MakeSnapshot(root.path(), 1000000100, &error);
    ASSERT_TRUE(third) << error;
    // "new" shows that the links come from the second snapshot, the latest, and not from the
    // first.
    EXPECT_EQ(Read(*third / "MemoDB.PDB"), "new");
    EXPECT_EQ((std::vector<fs::path>{*first, *second, *third}), device::ListSnapshots(root.path()));

    // Keeping two of three removes the oldest.
    const auto removed = device::PruneSnapshots(root.path(), 2);
    EXPECT_EQ(removed, std::vector<fs::path>{*first});
    EXPECT_EQ((std::vector<fs::path>{*second, *third}), device::ListSnapshots(root.path()));
    // The picture was written only once, into the folder just removed. Its data lives on because a
    // file goes only with its last hard link.
    EXPECT_EQ(Read(*third / "SD Card" / "DCIM" / "photo.jpg"), "picture");
}

TEST(Snapshot, FolderIsForItsOwnerOnly) {
    TALLOW_SKIP_ON_WINDOWS("a new folder takes the access of the user's profile folder it is in");
    testsupport::TempFolder root("snapshots");
    std::string error;
    auto first = device::MakeSnapshot(root.path(), 1000000000, &error);
    ASSERT_TRUE(first) << error;
    // Only the bits for others are checked; those of the group are not.
    EXPECT_EQ((fs::status(*first).permissions() & fs::perms::others_all), fs::perms::none);
}

TEST(Snapshot, OtherFoldersAreNoSnapshots) {
    testsupport::TempFolder root("snapshots");
    fs::create_directories(root / "Archive");
    fs::create_directories(root / "2026-01-01_000000");
    Write(root / "2026-01-02_000000", "a file, not a folder");
    // Archive fails by its name, and the second entry fails although its name fits, because it is
    // a plain file.
    EXPECT_EQ(device::ListSnapshots(root.path()), std::vector<fs::path>{root / "2026-01-01_000000"});
    // One snapshot with one to keep leaves nothing to prune; counting the other two entries would
    // have made three.
    EXPECT_TRUE(device::PruneSnapshots(root.path(), 1).empty());
    EXPECT_TRUE(fs::exists(root / "Archive"));
}

}  // namespace
