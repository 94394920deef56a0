/*
 * Watches folders with inotify and tells the owner of an entry when its file's stamp differs from
 * the last one seen. StartWatch and StopWatch keep the entries and one inotify watch per folder in
 * State, under its lock, and start or stop the thread with the first and last entry. Run() sleeps
 * in poll() on the inotify descriptor and an eventfd, gathers the folders that changed, then
 * compares stamps under the same lock.
 */
#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "watcher_common.h"

namespace platform {

namespace {

// The longest single wait of the watcher thread.
constexpr int kWaitMs = 500;
// Changes of a file's content or of the names in its folder. Writes are
// reported once the writer has closed the file, not while it is half written.
constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF;

// A file descriptor closed with its owner.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// Follows symbolic links and accepts regular files only, so a folder has no stamp.
std::optional<FileStamp> ReadFileStamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.writeTimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = std::uint64_t(st.st_size);
    stamp.fileNumber = std::uint64_t(st.st_ino);
    return stamp;
}

struct FileWatcher::State final : WatcherCommon {
    // Entries in the same folder share one watch, as inotify hands out the same number for a
    // folder added twice.
    std::map<std::string, int> folderWatch;  // folder -> inotify watch
    // Non-blocking, so that the loop emptying the queue in Run() ends with an error instead of
    // waiting for the next event.
    Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

    // Makes the eventfd readable, which ends a poll() in Run() before its time is up.
    void Wake() const override {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
};

FileWatcher::FileWatcher() : state_(std::make_unique<State>()) {}

// The lock is released before StopThread(), because Run() needs it to finish a pass that is under
// way.
FileWatcher::~FileWatcher() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->entries.clear();
        for (const auto& [folder, wd] : state_->folderWatch) ::inotify_rm_watch(state_->inotify.get(), wd);
        state_->folderWatch.clear();
    }
    StopThread();
}

std::uint32_t FileWatcher::StartWatch(const std::string& path, Notify notify) {
    std::optional<FileStamp> stamp = ReadFileStamp(path);
    if (!stamp || state_->inotify.get() < 0 || state_->wake.get() < 0) return 0;
    const std::string folder = FolderOf(path);
    // Not while a stopping thread is being joined: it would see the new
    // watch's quit flag.
    std::lock_guard<std::mutex> stopping(state_->stopLock);
    // Taken after stopLock; keep this order wherever both are held.
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->folderWatch.count(folder)) {
        const int wd = ::inotify_add_watch(state_->inotify.get(), folder.c_str(), kFolderEvents | IN_ONLYDIR);
        // Nothing has been added at this point, so a failed watch leaves no entry and starts no
        // thread.
        if (wd < 0) return 0;
        state_->folderWatch.emplace(folder, wd);
    }
    const std::uint32_t id = state_->nextId++;
    state_->entries.emplace(id, WatcherCommon::Entry{path, folder, *stamp, std::move(notify)});
    if (!state_->thread.joinable()) {
        // Cleared before the thread starts, or Run() could see the old flag and end at once.
        state_->quit = false;
        state_->thread = std::thread([this] { Run(); });
    }
    return id;
}

void FileWatcher::StopWatch(std::uint32_t id) {
    bool last = false;
    {
        // Run() calls notify functions under this lock, so once the entry is erased no call for it
        // can be running or follow.
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = state_->entries.find(id);
        if (it == state_->entries.end()) return;
        const std::string folder = it->second.folder;
        state_->entries.erase(it);
        bool folderUsed = false;
        // With two files watched in one folder, removing the first keeps the folder's watch and
        // removing the second drops it.
        for (const auto& [other, entry] : state_->entries) folderUsed = folderUsed || entry.folder == folder;
        if (!folderUsed) {
            auto w = state_->folderWatch.find(folder);
            if (w != state_->folderWatch.end()) {
                ::inotify_rm_watch(state_->inotify.get(), w->second);
                state_->folderWatch.erase(w);
            }
        }
        last = state_->entries.empty();
    }
    // Decided under the lock but done after its release, for the same reason as in the destructor.
    if (last) StopThread();
}

WatcherCommon& FileWatcher::Common() const {
    return *state_;
}

void FileWatcher::Run() {
    // The watcher runs at the lowest priority (per thread on Linux).
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
    State& s = *state_;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buffer[8192];
    while (!s.quit) {
        pollfd fds[2] = {{s.wake.get(), POLLIN, 0}, {s.inotify.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, kWaitMs);
        // After EINTR both revents are still 0, so the pass falls through to the next round.
        if (ready < 0 && errno != EINTR) break;
        if (s.quit) break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading sets the counter back to 0; otherwise every later poll() would return at
            // once.
            [[maybe_unused]] ssize_t n = ::read(s.wake.get(), &count, sizeof count);
        }
        if (!(fds[1].revents & POLLIN)) continue;
        // Which folders saw a change (the events only say where to look).
        std::vector<int> changed;
        // Empties the queue before taking the lock, so a burst of events from one save is handled
        // in one pass.
        for (;;) {
            const ssize_t n = ::read(s.inotify.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                changed.push_back(ev->wd);
                // Records vary in length: a 16-byte header with a `len` of 16 puts the next one 32
                // bytes on.
                at += ssize_t(sizeof(inotify_event)) + ssize_t(ev->len);
            }
        }
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto& [id, entry] : s.entries) {
            auto w = s.folderWatch.find(entry.folder);
            if (w == s.folderWatch.end()) continue;
            bool seen = false;
            for (int wd : changed) seen = seen || wd == w->second;
            if (!seen) continue;
            std::optional<FileStamp> now = ReadFileStamp(entry.path);
            // A file that is missing for a moment, as during a save by renaming, keeps its old
            // stamp, so its return is compared with that. Events that leave the stamp alone, such
            // as a change of permissions, end here too.
            if (!now || *now == entry.stamp) continue;
            // Stored before the call, so that one change is reported once.
            entry.stamp = *now;
            if (entry.notify) entry.notify(id, entry.path);
        }
    }
}

}  // namespace platform
