#include "palmdata/binary_file.h"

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
    return file_ != nullptr;
}

bool BinaryFile::Close() {
    if (!file_) return true;
    int rc = std::fclose(file_);
    file_ = nullptr;
    return rc == 0;
}

std::int64_t BinaryFile::Size() {
    if (!file_ || SeekTo(file_, 0, SEEK_END) != 0) return -1;
    return TellOf(file_);
}

bool BinaryFile::Seek(std::int64_t offset) {
    return file_ && offset >= 0 && SeekTo(file_, offset, SEEK_SET) == 0;
}

std::int64_t BinaryFile::Tell() {
    return file_ ? TellOf(file_) : -1;
}

std::size_t BinaryFile::Read(void* data, std::size_t size) {
    if (!file_ || size == 0) return 0;
    return std::fread(data, 1, size, file_);
}

std::size_t BinaryFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
    if (!Seek(offset)) return 0;
    return Read(data, size);
}

bool BinaryFile::Write(const void* data, std::size_t size) {
    if (!file_) return false;
    if (size == 0) return true;
    return std::fwrite(data, 1, size, file_) == size;
}

bool BinaryFile::Flush() {
    return file_ && std::fflush(file_) == 0;
}

bool BinaryFile::HasError() const {
    return file_ && std::ferror(file_) != 0;
}

}  // namespace palm
