#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace platform {
namespace {

std::filesystem::path TempNameFor(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // The target's name is cut so that the temporary name stays within the
    // 255 bytes a file name may have, whatever the target's length.
    std::string base = target.filename().string().substr(0, 120);
    std::string name =
        "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return target.parent_path() / name;
}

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

// The file that receives the content: the final target of a symbolic link
// (renaming over the link would replace the link with a plain file).
std::filesystem::path ContentTarget(const std::filesystem::path& file) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain of links
    std::filesystem::path p = file;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

}  // namespace

static mode_t NewFileMode(NewFileAccess access) {
    return access == NewFileAccess::kPrivate ? 0600 : 0644;
}

std::FILE* OpenFileForWriting(const std::filesystem::path& file, NewFileAccess access) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NewFileMode(access));
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) ::close(fd);
    return stream;
}

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content, NewFileAccess access) {
    const std::filesystem::path target = ContentTarget(file);
    mode_t mode = NewFileMode(access);
    bool keepMode = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!(st.st_mode & S_IWUSR)) {
            errno = EACCES;
            return false;
        }
        mode = st.st_mode & 07777;
        keepMode = true;
    }
    TempFileNextTo temp(target);
    int fd = ::open(temp.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open() applies the umask; an existing file's own bits are put back.
    bool ok = (!keepMode || ::fchmod(fd, mode) == 0) && WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok && temp.Commit();
}

TempFileNextTo::TempFileNextTo(const std::filesystem::path& target)
    : target_(target), temp_(TempNameFor(target)) {}

TempFileNextTo::~TempFileNextTo() {
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

bool TempFileNextTo::Commit() {
    if (committed_) return true;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

}  // namespace platform
