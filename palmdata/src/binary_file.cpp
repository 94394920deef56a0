#include "palmdata/binary_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/utf8_path.h"

namespace palm {

namespace {

// Database files are read and written in many small pieces.
constexpr std::size_t kStdioBufferSize = std::size_t{64} * 1024;
constexpr std::size_t kFileBytesAlignment = 4096;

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

void FileBytesDelete::operator()(std::uint8_t*) const noexcept {
    std::free(block);
}

FileBytes AllocateFileBytes(std::size_t size) {
    // A plain block with room to move the start onto a page: an aligned
    // allocation of this size is mapped afresh each time by some allocators,
    // and its pages are then faulted in one by one at every read.
    if (size > SIZE_MAX - kFileBytesAlignment) return FileBytes();
    void* block = std::malloc(size + kFileBytesAlignment);
    if (!block) return FileBytes();
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(block) + kFileBytesAlignment - 1) & ~(kFileBytesAlignment - 1);
    return FileBytes(reinterpret_cast<std::uint8_t*>(start), FileBytesDelete{block});
}

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = other.file_;
        buffer_ = std::move(other.buffer_);
        position_ = other.position_;
        other.file_ = nullptr;
    }
    return *this;
}

bool BinaryFile::Open(const std::filesystem::path& path, const char* mode) {
    Close();
    file_ = platform::OpenFile(path, mode);
    if (!file_) return false;
    SetBuffer();
    position_ = std::strchr(mode, 'a') ? -1 : 0;
    return true;
}

void BinaryFile::Adopt(std::FILE* file) {
    Close();
    file_ = file;
    position_ = -1;
    if (file_) SetBuffer();
}

void BinaryFile::SetBuffer() {
    // Without memory stdio keeps its own small buffer, which still works.
    buffer_.reset(new (std::nothrow) char[kStdioBufferSize]);
    if (buffer_ && std::setvbuf(file_, buffer_.get(), _IOFBF, kStdioBufferSize) != 0) buffer_.reset();
}

bool BinaryFile::Close() {
    if (!file_) return true;
    int rc = std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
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

void ChunkedWriter::Put(const void* data, std::size_t size) {
    if (!ok_ || size == 0) return;
    if (filled_ + size > chunkSize_) WriteGathered();
    if (!ok_) return;
    if (!chunk_ && size < chunkSize_) chunk_ = AllocateFileBytes(chunkSize_);
    if (!chunk_ || size >= chunkSize_) {
        // A big piece, or no memory for a chunk: it goes out on its own.
        ok_ = file_.Write(data, size);
        return;
    }
    std::memcpy(chunk_.get() + filled_, data, size);
    filled_ += size;
}

void ChunkedWriter::WriteGathered() {
    if (ok_ && filled_) ok_ = file_.Write(chunk_.get(), filled_);
    filled_ = 0;
}

bool ChunkedWriter::Finish() {
    WriteGathered();
    return ok_;
}

}  // namespace palm
