/*
 * Holds an exclusive lock between processes on a companion file, the given path plus ".lock". The
 * constructor retries for about five seconds; the destructor closes the handle and with it the
 * lock.
 */
#include "file_lock.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace platform {

FileLock::FileLock(const std::filesystem::path& file) {
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
    HANDLE h =
        ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    OVERLAPPED whole{};
    while (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Any LockFileEx failure is retried until the deadline; then the handle stays open for the
        // destructor, without the lock.
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    locked_ = true;
}

FileLock::~FileLock() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

}  // namespace platform
