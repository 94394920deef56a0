/*
 * Runs a real FileWatcher against files in a temporary folder and checks which changes lead to a
 * notice. The watcher reports through a callback; Notices supplies it, collects the calls under a
 * lock and lets the test thread wait for them. Each test starts its watches on existing files,
 * changes the folder, then waits for an expected notice or sleeps for kQuiet to show that none
 * came.
 */
#include "platform/file_watcher.h"

#include <gtest/gtest.h>
#include <testsupport/temp_folder.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/utf8_path.h"

using testsupport::TempFolder;
using namespace std::chrono_literals;

namespace {

// The notices a watcher gave, waited for with a bound.
class Notices {
  public:
    // The function refers to this object instead of copying it, so calls from another thread land
    // in the same seen_ list under lock_.
    platform::FileWatcher::Notify Sink() {
        return [this](std::uint32_t id, const std::string& path) {
            std::lock_guard<std::mutex> guard(lock_);
            seen_.push_back({id, path});
            cv_.notify_all();
        };
    }
    // True when at least `count` notices arrived within `limit`.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = 5000ms) {
        // The condition is tested before sleeping, so a notice that came before the call counts
        // too. The count covers the object's whole life: a test that has seen one notice waits for
        // 2 next.
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, limit, [&] { return seen_.size() >= count; });
    }
    // Hands out a copy made under the lock, so a test can index it while further notices arrive.
    std::vector<std::pair<std::uint32_t, std::string>> Seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    size_t Count() { return Seen().size(); }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::pair<std::uint32_t, std::string>> seen_;
};

// The stream closes on return, so the text has reached the file before the test goes on. An
// existing file is emptied and refilled in place, not replaced.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Long enough for the watcher to have seen a change it should ignore.
constexpr auto kQuiet = 700ms;

}  // namespace

TEST(FileWatcher, WriteInPlaceAndWriteAndRenameAreReportedOnce) {
    TempFolder dir;
    const auto file = dir / "MemoDB.txt";
    Write(file, "first");
    platform::FileWatcher watcher;
    Notices notices;
    // The watch starts after the first write, so that write is not among the counted notices.
    const std::uint32_t id = watcher.StartWatch(file.string(), notices.Sink());
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(watcher.IsRunning());

    Write(file, "second, longer");
    ASSERT_TRUE(notices.WaitFor(1));
    // WaitFor proves only that at least one notice came; the pause gives a second one for the same
    // save time to show up.
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(notices.Count(), 1u) << "one save, one notice";
    EXPECT_EQ(notices.Seen()[0], std::make_pair(id, file.string()));

    // The way most editors save: a new file renamed over the old one.
    Write(dir / ".MemoDB.txt.new", "third");
    // The name now belongs to a different file, so the watch has to follow the name and not the
    // file it first found.
    std::filesystem::rename(dir / ".MemoDB.txt.new", file);
    ASSERT_TRUE(notices.WaitFor(2));
    std::this_thread::sleep_for(kQuiet);
    // One notice for the write in place and one for the rename; writing the new file under its own
    // name adds none.
    EXPECT_EQ(notices.Count(), 2u);
}

TEST(FileWatcher, OtherFilesAndDeletionPostNothingForTheWatchedFile) {
    TempFolder dir;
    const auto file = dir / "a.txt";
    const auto second = dir / "b.txt";
    Write(file, "a");
    Write(second, "b");
    platform::FileWatcher watcher;
    Notices forA, forB;
    const std::uint32_t a = watcher.StartWatch(file.string(), forA.Sink());
    // Both watches share a folder, so a change there has to be matched to the right watch by file
    // name.
    const std::uint32_t b = watcher.StartWatch(second.string(), forB.Sink());
    ASSERT_NE(a, 0u);
    ASSERT_GT(b, a);

    Write(dir / "unrelated.txt", "x");
    std::filesystem::remove(file);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(forA.Count(), 0u) << "a deleted file has no new version to upload";
    EXPECT_EQ(forB.Count(), 0u);

    // A notice here shows that the silence before came from ignoring the changes, not from a
    // watcher that had ceased to work.
    Write(second, "changed");
    ASSERT_TRUE(forB.WaitFor(1));
    EXPECT_EQ(forB.Seen()[0].first, b);
    // The deleted file written again is a change.
    Write(file, "back");
    // No new StartWatch was needed: the watch outlives the deletion of its file and keeps its id.
    ASSERT_TRUE(forA.WaitFor(1));
    EXPECT_EQ(forA.Seen()[0].first, a);
}

TEST(FileWatcher, StoppedWatchesAreSilentAndTheLastStopEndsTheThread) {
    TempFolder dir;
    const auto file = dir / "doc.txt";
    Write(file, "x");
    platform::FileWatcher watcher;
    // A file that does not exist is refused with id 0, and a refused watch starts no thread.
    EXPECT_EQ(watcher.StartWatch((dir / "missing.txt").string(), nullptr), 0u);
    EXPECT_FALSE(watcher.IsRunning());

    Notices notices;
    const std::uint32_t first = watcher.StartWatch(file.string(), notices.Sink());
    ASSERT_NE(first, 0u);
    // A change pending while the watch stops is not reported afterwards.
    Write(file, "pending");
    watcher.StopWatch(first);
    // The notice for the pending write may or may not have come before the stop, so later checks
    // compare with this count and not with zero.
    const size_t atStop = notices.Count();
    EXPECT_FALSE(watcher.IsRunning());
    EXPECT_FALSE(watcher.WatchedPath(first));
    Write(file, "after stop");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(notices.Count(), atStop);

    // Ids are not reused; a new watch starts the thread again.
    const std::uint32_t again = watcher.StartWatch(file.string(), notices.Sink());
    EXPECT_GT(again, first);
    EXPECT_TRUE(watcher.IsRunning());
    EXPECT_EQ(watcher.WatchedPath(again), file.string());
    watcher.StopWatch(12345);  // unknown: ignored
    EXPECT_TRUE(watcher.IsRunning());
    Write(file, "new");
    // Counted from atStop, since the list still holds what the first watch may have reported.
    ASSERT_TRUE(notices.WaitFor(atStop + 1));
    EXPECT_EQ(notices.Seen().back().first, again);
}

TEST(FileWatcher, NamesBeyondAsciiAreWatched) {
    TempFolder dir;
    const std::string name = "Caf\xC3\xA9 \xE2\x82\xAC.txt";  // "Café €.txt"
    const auto file = dir / name;
    Write(file, "x");
    platform::FileWatcher watcher;
    Notices notices;
    // StartWatch takes UTF-8. On Windows path::string() would give the system's narrow encoding,
    // in which such a name may not survive.
    const std::string path = platform::Utf8FromPath(file);
    const std::uint32_t id = watcher.StartWatch(path, notices.Sink());
    ASSERT_NE(id, 0u);
    Write(file, "saved again");
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_EQ(notices.Seen()[0], std::make_pair(id, path));
}
