// The file watcher's rules that both platforms share.

#include "platform/file_watcher.h"

#include "watcher_common.h"

namespace platform {

std::optional<std::string> FileWatcher::WatchedPath(std::uint32_t id) const {
    const WatcherCommon& s = Common();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.entries.find(id);
    if (it == s.entries.end()) return std::nullopt;
    return it->second.path;
}

bool FileWatcher::IsRunning() const {
    const WatcherCommon& s = Common();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.thread.joinable();
}

// Ends the thread unless a watch was started meanwhile.
void FileWatcher::StopThread() {
    WatcherCommon& s = Common();
    std::lock_guard<std::mutex> stopping(s.stopLock);
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A watch started meanwhile keeps the thread.
        if (!s.entries.empty() || !s.thread.joinable()) return;
        s.quit = true;
        s.Wake();
        thread = std::move(s.thread);
    }
    thread.join();
}

FileWatcher& ProgramFileWatcher() {
    static FileWatcher watcher;
    return watcher;
}

}  // namespace platform
