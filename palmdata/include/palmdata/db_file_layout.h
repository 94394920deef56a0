#pragma once
// The one reader of a database file's structure: header, entry list, entry
// sizes and where the application- and sort-info blocks lie. PalmDbFile
// reads the whole file from it, DbFileStream reads entries when asked. The
// byte layout is described in palmdata/README.md.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "palmdata/db_entry_list.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

namespace palm {

class BinaryFile;

// Where a database file is read from: a file or bytes in memory.
class DbByteSource {
  public:
    virtual ~DbByteSource() = default;
    // Bytes in the source, -1 when unknown.
    virtual std::int64_t Size() = 0;
    // Bytes read at offset (fewer at the end).
    virtual std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) = 0;
    // The bytes themselves when the source holds them in memory and all of
    // them are there, else null (they are then read with ReadAt).
    virtual const std::uint8_t* Bytes(std::uint64_t /*offset*/, std::size_t /*size*/) { return nullptr; }
};

class DbFileSource : public DbByteSource {
  public:
    explicit DbFileSource(BinaryFile& file) : file_(file) {}
    std::int64_t Size() override;
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override;

  private:
    BinaryFile& file_;
};

// Reads from bytes it does not own.
class DbMemorySource : public DbByteSource {
  public:
    DbMemorySource(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override;
    const std::uint8_t* Bytes(std::uint64_t offset, std::size_t size) override;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

struct DbFileLayout {
    std::uint8_t header[kDbHeaderSize] = {};
    DbInfo info{};  // more, miscFlags and index are 0
    std::uint32_t uniqueIdSeed = 0;
    bool resource = false;  // the attributes' resource bit: decides the record and resource operations
    DbFileKind kind = DbFileKind::Pdb;
    std::size_t entrySize = kRecordEntrySize;  // decided by the kind: a query application has record entries
    std::uint64_t fileSize = 0;
    std::uint64_t firstDataOffset = 0;  // the first entry's data, or the file size without entries
    std::uint64_t appInfoOffset = 0, appInfoSize = 0;
    std::uint64_t sortInfoOffset = 0, sortInfoSize = 0;
    // For a source in memory the list points into it and is valid as long
    // as those bytes are.
    DbEntryList entries;
    const char* problem = nullptr;  // kDbFileInvalid: which check failed, in English
};

// Reads and checks the structure: kDbFileOk, kDbFileCannotOpen (no size),
// kDbFileTooLarge (more than kMaxDbFileSize bytes), kDbFileInvalid (short
// header or entry list, next record list id not 0, an info block of more
// than 65535 bytes or of negative size, entry offsets that go backwards or
// beyond the file) or kDbFileNoMemory. Entries may be empty. Nothing is
// allocated that the file does not cover; a source in memory is not
// copied. For kDbFileInvalid,
// layout.problem names the check that failed.
int ReadDbFileLayout(DbByteSource& source, DbFileLayout& layout);

}  // namespace palm
