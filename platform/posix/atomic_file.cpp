// Atomic writes on POSIX: the new file keeps the old one's permission bits.

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "native_files.h"

namespace platform {
namespace {

// Loops because write() may take fewer bytes than asked: 10 taken of 25 leaves 15 for the next
// round. Empty content writes nothing and succeeds.
bool WriteAll(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// These are upper bounds, as open() takes the umask's bits away: 0644 under umask 077 gives 0600.
static mode_t NewFileMode(NewFileAccess access) {
    return access == NewFileAccess::kPrivate ? 0600 : 0644;
}

// A stream writing `file`, opened with `how` (O_TRUNC or O_EXCL).
static std::FILE* OpenStream(const std::filesystem::path& file, int how, NewFileAccess access) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, NewFileMode(access));
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    // Once fdopen() succeeds the stream owns the descriptor; on failure it is still ours to close.
    if (!stream) ::close(fd);
    return stream;
}

std::FILE* OpenFileForWriting(const std::filesystem::path& file, NewFileAccess access) {
    return OpenStream(file, O_TRUNC, access);
}

std::FILE* CreateNewFile(const std::filesystem::path& file, NewFileAccess access) {
    return OpenStream(file, O_EXCL, access);
}

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content, NewFileAccess access,
                         Durability durability) {
    // A rename onto a symbolic link would replace the link, so the temporary file is made beside
    // its final target and renamed over that.
    const std::filesystem::path target = ContentTarget(file);
    mode_t mode = NewFileMode(access);
    bool keepMode = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        // rename() asks for write permission on the folder only, so a read-only file has to be
        // refused here.
        if (!(st.st_mode & S_IWUSR)) {
            errno = EACCES;
            return false;
        }
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
        mode = st.st_mode & 07777;
        keepMode = true;
    }
    TempFileNextTo temp(target);
    int fd = ::open(temp.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open() applies the umask; an existing file's own bits are put back.
    bool ok = (!keepMode || ::fchmod(fd, mode) == 0) && WriteAll(fd, content) &&
              (durability == Durability::kCached || ::fsync(fd) == 0);
    // close() stands first so that it runs even after a failed step; an error it reports counts as
    // a failed write.
    ok = (::close(fd) == 0) && ok;
    return ok && temp.Commit();
}

std::uint64_t CurrentProcessId() {
    return std::uint64_t(::getpid());
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Replaces `to` in one step, but only within one file system.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
