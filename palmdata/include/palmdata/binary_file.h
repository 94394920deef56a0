#pragma once
// A binary stdio file that closes itself, with 64-bit offsets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace palm {

// Memory for a file's bytes, starting on a page: the kernel copies between
// the page cache and such a buffer several times faster than into one that
// starts a few bytes into a cache line (as big heap blocks do).
struct FileBytesDelete {
    void* block = nullptr;  // as allocated, before the alignment
    void operator()(std::uint8_t* p) const noexcept;
};
using FileBytes = std::unique_ptr<std::uint8_t[], FileBytesDelete>;
// Not cleared; null when memory runs out.
FileBytes AllocateFileBytes(std::size_t size);

// Blocks of kPooledBlockSize bytes (FileBytes, not cleared), kept for the
// next user when given back, up to kPooledBytesKept in all for the whole
// process: memory fresh from the system is faulted in page by page at its
// first use, which costs more than writing a file from it does. Safe to
// use from several threads.
inline constexpr std::size_t kPooledBlockSize = std::size_t{256} * 1024;
inline constexpr std::size_t kPooledBytesKept = std::size_t{16} << 20;
// Null when memory runs out.
FileBytes TakePooledBlock();
// Null is ignored; a block not of kPooledBlockSize must not be given.
void GivePooledBlock(FileBytes block);

// A piece of a file in memory, for BinaryFile::WritePieces.
struct FilePiece {
    const void* data;
    std::size_t size;
};

class BinaryFile {
  public:
    BinaryFile() = default;
    ~BinaryFile() { Close(); }
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    BinaryFile(BinaryFile&& other) noexcept
        : file_(other.file_), buffer_(std::move(other.buffer_)), position_(other.position_) {
        other.file_ = nullptr;
    }
    BinaryFile& operator=(BinaryFile&& other) noexcept;

    // mode as for fopen ("rb", "wb", "w+b"); closes a file held before.
    bool Open(const std::filesystem::path& path, const char* mode);
    // Takes over a stdio file opened elsewhere and not yet read or written
    // (closes a file held before).
    void Adopt(std::FILE* file);
    bool IsOpen() const { return file_ != nullptr; }
    // Closes the file; false when closing failed (buffered data not written).
    bool Close();

    // Size by seeking to the end; -1 on failure. Leaves the position at the end.
    std::int64_t Size();
    bool Seek(std::int64_t offset);
    std::int64_t Tell();
    // Bytes read (fewer at the end of the file or on an error).
    std::size_t Read(void* data, std::size_t size);
    std::size_t ReadAt(std::int64_t offset, void* data, std::size_t size);
    // True when all bytes were written.
    bool Write(const void* data, std::size_t size);
    // Writes the pieces one after the other, from where they lie, in as
    // few system calls as the system allows. True when all were written.
    bool WritePieces(const FilePiece* pieces, std::size_t count);
    bool Flush();
    bool HasError() const;

    // Changing the position through get() must be followed by Seek().
    std::FILE* get() const { return file_; }

  private:
    void SetBuffer();

    std::FILE* file_ = nullptr;
    // stdio's own buffer is one disk block whatever size is asked for, so
    // the file brings its own; it outlives the FILE (freed after fclose).
    std::unique_ptr<char[]> buffer_;
    // Where the next read or write happens, when known: ReadAt skips the
    // seek (which would drop stdio's buffer) for consecutive reads.
    std::int64_t position_ = -1;
};

}  // namespace palm
