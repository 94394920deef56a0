#pragma once
// An exclusive lock between processes on <file>.lock, given up after a few
// seconds so that a stuck writer never hangs the program. One per platform.

#include <cstdint>
#include <filesystem>

namespace platform {

class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return locked_; }

  private:
    std::intptr_t handle_ = -1;
    bool locked_ = false;
};

}  // namespace platform
