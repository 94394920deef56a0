#include "palmdata/binary_file.h"

#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace palm {

namespace {

int SeekTo(std::FILE* f, std::int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(f, offset, whence);
#else
    return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t TellOf(std::FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<std::int64_t>(ftello(f));
#endif
}

}  // namespace

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = other.file_;
        position_ = other.position_;
        other.file_ = nullptr;
    }
    return *this;
}

bool BinaryFile::Open(const std::filesystem::path& path, const char* mode) {
    Close();
#ifdef _WIN32
    std::wstring wmode;
    for (const char* m = mode; *m; ++m) wmode += static_cast<wchar_t>(*m);
    file_ = _wfopen(path.c_str(), wmode.c_str());
#else
    file_ = std::fopen(path.c_str(), mode);
#endif
    if (!file_) return false;
#ifndef _WIN32
    // A folder opens for reading on POSIX systems; it is not a file.
    struct stat st;
    if (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
#endif
    // Database files are read and written in many small pieces.
    std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
    position_ = std::strchr(mode, 'a') ? -1 : 0;
    return true;
}

bool BinaryFile::Close() {
    if (!file_) return true;
    int rc = std::fclose(file_);
    file_ = nullptr;
    position_ = -1;
    return rc == 0;
}

std::int64_t BinaryFile::Size() {
    position_ = -1;
    if (!file_ || SeekTo(file_, 0, SEEK_END) != 0) return -1;
    position_ = TellOf(file_);
    return position_;
}

bool BinaryFile::Seek(std::int64_t offset) {
    if (!file_ || offset < 0) return false;
    if (SeekTo(file_, offset, SEEK_SET) != 0) {
        position_ = -1;
        return false;
    }
    position_ = offset;
    return true;
}

std::int64_t BinaryFile::Tell() {
    return file_ ? TellOf(file_) : -1;
}

std::size_t BinaryFile::Read(void* data, std::size_t size) {
    if (!file_ || size == 0) return 0;
    std::size_t n = std::fread(data, 1, size, file_);
    if (position_ >= 0) position_ += static_cast<std::int64_t>(n);
    if (n < size) position_ = -1;  // end of file or error: ask the file next time
    return n;
}

std::size_t BinaryFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
    if (offset < 0) return 0;
    if (offset != position_ && !Seek(offset)) return 0;
    return Read(data, size);
}

bool BinaryFile::Write(const void* data, std::size_t size) {
    if (!file_) return false;
    if (size == 0) return true;
    std::size_t n = std::fwrite(data, 1, size, file_);
    // A read after a write needs a seek in between, so the position is
    // forgotten and the next ReadAt seeks.
    position_ = -1;
    return n == size;
}

bool BinaryFile::Flush() {
    return file_ && std::fflush(file_) == 0;
}

bool BinaryFile::HasError() const {
    return file_ && std::ferror(file_) != 0;
}

}  // namespace palm
