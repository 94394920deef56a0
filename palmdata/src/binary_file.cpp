#include "palmdata/binary_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#ifndef _WIN32
#include <sys/uio.h>
#include <unistd.h>
#endif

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

namespace {

// Set when the pool is gone at exit (or when a module holding a copy of this
// library is unloaded): blocks given back later are freed, and taking one
// allocates it.
std::atomic<bool> g_poolGone{false};

struct BlockPool {
    std::mutex lock;
    std::vector<FileBytes> blocks;
    ~BlockPool() { g_poolGone = true; }
};

BlockPool& Pool() {
    static BlockPool pool;
    return pool;
}

}  // namespace

FileBytes TakePooledBlock() {
    if (g_poolGone) return AllocateFileBytes(kPooledBlockSize);
    BlockPool& pool = Pool();
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (!pool.blocks.empty()) {
            FileBytes block = std::move(pool.blocks.back());
            pool.blocks.pop_back();
            return block;
        }
    }
    return AllocateFileBytes(kPooledBlockSize);
}

void GivePooledBlock(FileBytes block) {
    if (!block || g_poolGone) return;
    BlockPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.blocks.size() >= kPooledBytesKept / kPooledBlockSize) return;  // freed
    try {
        pool.blocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        // Freed instead of kept.
    }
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

bool BinaryFile::WritePieces(const FilePiece* pieces, std::size_t count) {
    if (!file_) return false;
    position_ = -1;
#ifdef _WIN32
    for (std::size_t i = 0; i < count; ++i)
        if (!Write(pieces[i].data, pieces[i].size)) return false;
    return true;
#else
    // What stdio holds goes first; then the pieces go straight to the file.
    if (std::fflush(file_) != 0) return false;
    const int fd = fileno(file_);
    constexpr std::size_t kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec vectors[kMaxVectors];
    std::size_t next = 0;  // the first piece not yet (wholly) written
    std::size_t done = 0;  // bytes of it already written
    while (next < count) {
        std::size_t n = 0;
        for (std::size_t i = next; i < count && n < kMaxVectors; ++i) {
            const std::size_t skip = i == next ? done : 0;
            if (pieces[i].size == skip) continue;
            vectors[n].iov_base =
                const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(pieces[i].data) + skip);
            vectors[n].iov_len = pieces[i].size - skip;
            ++n;
        }
        if (n == 0) break;
        const ssize_t written = ::writev(fd, vectors, static_cast<int>(n));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        // Step over what went out; a short write resumes inside a piece.
        std::size_t left = static_cast<std::size_t>(written);
        while (next < count && left >= pieces[next].size - done) {
            left -= pieces[next].size - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    return true;
#endif
}

bool BinaryFile::Flush() {
    return file_ && std::fflush(file_) == 0;
}

bool BinaryFile::HasError() const {
    return file_ && std::ferror(file_) != 0;
}

}  // namespace palm
