// The file watcher on Windows: one change notification per watched folder
// (FindFirstChangeNotificationW), owned by the watcher thread, which
// brings its set of notifications up to date with the entries whenever it
// wakes.

#include "platform/file_watcher.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/utf8_path.h"
#include "watcher_common.h"

namespace platform {
namespace {

// The longest single wait of the watcher thread.
constexpr DWORD kWaitMs = 500;
// A change is told once the file has kept its new size and write time this
// long: a program writing a file makes several changes (emptied, then
// written in pieces), and the watch stands for one save, not each piece.
constexpr auto kSettle = std::chrono::milliseconds(250);
constexpr DWORD kSettleWaitMs = 100;
constexpr DWORD kFolderEvents =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

std::string FolderOf(const std::string& path) {
    return Utf8FromPath(PathFromUtf8(path).parent_path());
}

// A kernel handle closed with its owner.
class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// A folder's change notification, closed with its owner.
class FolderNotification {
  public:
    explicit FolderNotification(const std::string& folder)
        : h_(::FindFirstChangeNotificationW(PathFromUtf8(folder).c_str(), FALSE, kFolderEvents)) {}
    ~FolderNotification() {
        if (h_ != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(h_);
    }
    FolderNotification(const FolderNotification&) = delete;
    FolderNotification& operator=(const FolderNotification&) = delete;
    HANDLE get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

}  // namespace

// Read without opening the file, so that the watcher never stands in the
// way of a program that renames a new version over it. The file number is
// not known this way; a replaced file shows in its write time and size.
std::optional<FileStamp> ReadFileStamp(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    const std::uint64_t ticks =
        (std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    stamp.writeTimeNs = std::int64_t(ticks) * 100;  // 100 ns ticks
    stamp.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return stamp;
}

struct FileWatcher::State final : WatcherCommon {
    Handle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    void Wake() const override { ::SetEvent(wake.get()); }
};

FileWatcher::FileWatcher() : state_(std::make_unique<State>()) {}

FileWatcher::~FileWatcher() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->entries.clear();
    }
    StopThread();
}

std::uint32_t FileWatcher::StartWatch(const std::string& path, Notify notify) {
    std::optional<FileStamp> stamp = ReadFileStamp(PathFromUtf8(path));
    if (!stamp || !state_->wake.get()) return 0;
    const std::string folder = FolderOf(path);
    if (!FolderNotification(folder).Valid()) return 0;
    std::lock_guard<std::mutex> stopping(state_->stopLock);
    std::lock_guard<std::mutex> guard(state_->lock);
    const std::uint32_t id = state_->nextId++;
    state_->entries.emplace(id, WatcherCommon::Entry{path, folder, *stamp, std::move(notify)});
    if (!state_->thread.joinable()) {
        state_->quit = false;
        state_->thread = std::thread([this] { Run(); });
    } else {
        state_->Wake();  // a new folder to watch
    }
    return id;
}

void FileWatcher::StopWatch(std::uint32_t id) {
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->entries.erase(id)) return;
        last = state_->entries.empty();
    }
    if (last) StopThread();
}

WatcherCommon& FileWatcher::Common() const {
    return *state_;
}

void FileWatcher::Run() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    State& s = *state_;
    std::map<std::string, std::unique_ptr<FolderNotification>> folders;
    // Changes seen but not yet told: the new stamp and since when it holds.
    struct Settling {
        FileStamp stamp;
        std::chrono::steady_clock::time_point since;
    };
    std::map<std::uint32_t, Settling> settling;
    while (!s.quit) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            std::set<std::string> wanted;
            for (const auto& [id, entry] : s.entries) wanted.insert(entry.folder);
            std::erase_if(folders, [&](const auto& f) { return !wanted.count(f.first); });
            for (const auto& folder : wanted) {
                if (folders.count(folder)) continue;
                auto notification = std::make_unique<FolderNotification>(folder);
                if (notification->Valid()) folders.emplace(folder, std::move(notification));
            }
        }
        std::vector<HANDLE> handles{s.wake.get()};
        for (const auto& [folder, notification] : folders) {
            if (handles.size() == MAXIMUM_WAIT_OBJECTS) break;
            handles.push_back(notification->get());
        }
        const DWORD ready = ::WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE,
                                                     settling.empty() ? kWaitMs : kSettleWaitMs);
        if (s.quit) break;
        if (ready > WAIT_OBJECT_0 && ready < WAIT_OBJECT_0 + handles.size())
            ::FindNextChangeNotification(handles[ready - WAIT_OBJECT_0]);
        // Every wake looks at every entry: a change made before its folder's
        // notification existed (or one a notification missed) is seen at the
        // latest when the wait times out.
        std::lock_guard<std::mutex> guard(s.lock);
        std::erase_if(settling, [&](const auto& e) { return !s.entries.count(e.first); });
        const auto time = std::chrono::steady_clock::now();
        for (auto& [id, entry] : s.entries) {
            std::optional<FileStamp> now = ReadFileStamp(PathFromUtf8(entry.path));
            if (!now || *now == entry.stamp) {
                settling.erase(id);
                continue;
            }
            auto [pending, isNew] = settling.try_emplace(id, Settling{*now, time});
            if (isNew || !(pending->second.stamp == *now)) {
                pending->second = Settling{*now, time};
                continue;
            }
            if (time - pending->second.since < kSettle) continue;
            settling.erase(pending);
            entry.stamp = *now;
            if (entry.notify) entry.notify(id, entry.path);
        }
    }
}

}  // namespace platform
