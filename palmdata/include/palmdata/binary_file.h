#pragma once
// A binary stdio file that closes itself, with 64-bit offsets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace palm {

class BinaryFile {
  public:
    BinaryFile() = default;
    ~BinaryFile() { Close(); }
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    BinaryFile(BinaryFile&& other) noexcept : file_(other.file_), position_(other.position_) {
        other.file_ = nullptr;
    }
    BinaryFile& operator=(BinaryFile&& other) noexcept;

    // mode as for fopen ("rb", "wb", "w+b"); closes a file held before.
    bool Open(const std::filesystem::path& path, const char* mode);
    // Takes over a stdio file opened elsewhere (closes a file held before).
    void Adopt(std::FILE* file) {
        Close();
        file_ = file;
        position_ = -1;
    }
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
    bool Flush();
    bool HasError() const;

    // Changing the position through get() must be followed by Seek().
    std::FILE* get() const { return file_; }

  private:
    std::FILE* file_ = nullptr;
    // Where the next read or write happens, when known: ReadAt skips the
    // seek (which would drop stdio's buffer) for consecutive reads.
    std::int64_t position_ = -1;
};

}  // namespace palm
