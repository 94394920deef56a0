#pragma once
// FileWatcher: watches single desktop files for changes made by other
// programs (the files opened from the handheld on the desktop). One thread
// waits on the folders' change notifications; when a watched file's
// last-write stamp has changed it calls the entry's notify function.
//
// The thread runs while at least one entry exists. Every wait is bounded,
// so stopping never hangs on a quiet folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// What tells two versions of a file apart: its last-write time, size and
// file number (an editor that saves by renaming a new file over the old one
// gives the path a new file number).
struct FileStamp {
    std::int64_t writeTimeNs = 0;
    std::uint64_t size = 0;
    std::uint64_t fileNumber = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file, nothing when it cannot be read (missing, no rights).
std::optional<FileStamp> ReadFileStamp(const std::filesystem::path& path);

struct WatcherCommon;

class FileWatcher {
  public:
    // Called on the watcher thread with the watcher's lock held: it must be
    // short (post a message) and must not call back into the watcher.
    using Notify = std::function<void(std::uint32_t id, const std::string& path)>;

    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Watches `path`; returns the entry's id (1, 2, ... never reused), or 0
    // when the file's stamp cannot be read or its folder cannot be watched.
    std::uint32_t StartWatch(const std::string& path, Notify notify);
    // Removes the entry (unknown ids are ignored). After it returns the
    // entry's notify function is not called again. The last entry stops the
    // thread.
    void StopWatch(std::uint32_t id);
    // The path of an entry, nothing for an unknown id.
    std::optional<std::string> WatchedPath(std::uint32_t id) const;
    bool IsRunning() const;

  private:
    struct State;  // the platform's, a WatcherCommon
    WatcherCommon& Common() const;
    void Run();
    void StopThread();
    std::unique_ptr<State> state_;
};

// The program's one watcher.
FileWatcher& ProgramFileWatcher();

}  // namespace platform
