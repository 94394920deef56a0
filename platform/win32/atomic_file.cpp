// Atomic writes on Windows: a read-only target is left alone, the new
// content replaces the old with MoveFileExW.

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "native_files.h"

namespace platform {

std::uint64_t CurrentProcessId() {
    return ::GetCurrentProcessId();
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must be on one
    // volume.
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The folder's permissions decide who reads a new file here (the user's
// profile is the user's own), so both kinds of access open alike.
std::FILE* OpenFileForWriting(const std::filesystem::path& file, NewFileAccess) {
    return ::_wfopen(file.c_str(), L"wb");
}

std::FILE* CreateNewFile(const std::filesystem::path& file, NewFileAccess) {
    // CREATE_NEW fails when the name exists, so the check and the creation are one step and no
    // existing file is emptied.
    HANDLE h =
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    // Once the descriptor exists it owns the handle: up to here a failure closes h, afterwards
    // _close closes both.
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, "wb");
    if (!stream) ::_close(fd);
    return stream;
}

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content, NewFileAccess,
                         Durability durability) {
    const std::filesystem::path target = ContentTarget(file);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    // A missing target yields INVALID_FILE_ATTRIBUTES, which has every bit set and would pass for
    // read-only without the first test.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return false;
    }
    TempFileNextTo temp(target);
    HANDLE h = ::CreateFileW(temp.Path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const char* p = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        // WriteFile counts in a DWORD, so large content goes in pieces: 2.5 GiB is written as 1, 1
        // and 0.5 GiB. Empty content skips the loop and leaves an empty file.
        constexpr std::size_t kChunk = 1u << 30;
        DWORD written = 0;
        ok = ::WriteFile(h, p, DWORD(left < kChunk ? left : kChunk), &written, nullptr) != 0;
        p += written;
        left -= written;
    }
    ok = ok && (durability == Durability::kCached || ::FlushFileBuffers(h) != 0);
    // CloseHandle stands first so that it runs after a failed write too. It must precede Commit,
    // since a file opened with share mode 0 can't be renamed while open.
    ok = ::CloseHandle(h) != 0 && ok;
    return ok && temp.Commit();
}

}  // namespace platform
