#pragma once
// The part of the file watcher's state that both platforms share, and the
// rules that work on it alone (file_watcher.cpp).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_watcher.h"

namespace platform {

struct WatcherCommon {
    struct Entry {
        std::string path;
        std::string folder;
        FileStamp stamp;
        FileWatcher::Notify notify;
    };
    virtual ~WatcherCommon() = default;
    // Wakes the watcher thread from its wait.
    virtual void Wake() const = 0;

    mutable std::mutex lock;
    std::map<std::uint32_t, Entry> entries;
    std::uint32_t nextId = 1;
    std::atomic<bool> quit{false};
    std::thread thread;
    // Held while the thread is joined, and by StartWatch (taken before lock).
    std::mutex stopLock;
};

}  // namespace platform
