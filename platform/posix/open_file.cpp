/*
 * Opens a stdio stream for a path but refuses folders, which fopen can open for reading on POSIX.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/utf8_path.h"

namespace platform {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file) return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may itself change errno.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

}  // namespace platform
