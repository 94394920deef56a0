#pragma once
// DbFileStream: reads and writes database files (.PRC, .PDB, .PQA) entry by
// entry, for the transfers between handheld and desktop and for the shell
// extension. Only the header, the entry list, the info blocks and a bounded
// window of entry data are held in memory: a reading stream reads entries'
// data from the file when asked (read in order, the following ones come
// with the same read); a writing stream keeps the first kHeldDataBytes of
// added data in memory and sends the rest to a spool file in the temporary
// folder, and assembles the file at Close.
// The byte layout is that of PalmDbFile (palmdata/README.md); both read
// it through ReadDbFileLayout.
//
// A stream is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "palmdata/binary_file.h"
#include "palmdata/db_file_layout.h"
#include "palmdata/palm_types.h"
#include "palmdata/pooled_memory.h"

namespace palm {

class DbFileStream {
  public:
    // A writing stream holds this much of the added data in memory (most
    // databases wholly: written from there, nothing goes through the spool
    // file); the data after it go to the spool file.
    static constexpr std::uint64_t kHeldDataBytes = std::uint64_t{8} << 20;

    // Opens a database file for reading; null when the file cannot be
    // opened or is not a valid database file (*error says which, when given).
    static std::unique_ptr<DbFileStream> OpenForReading(const std::filesystem::path& path,
                                                        DbFileError* error = nullptr);
    // The same over the bytes of a file in memory (copied).
    static std::unique_ptr<DbFileStream> OpenForReadingFromMemory(const void* data, std::size_t size);

    // Starts writing the database `info` (name, attributes, version, type,
    // creator, dates, modification number) with the unique-ID seed to
    // `path`; nothing reaches `path` before Close. Null when the spool file
    // cannot be created in the temporary folder.
    static std::unique_ptr<DbFileStream> CreateForWriting(const std::filesystem::path& path,
                                                          const DbInfo& info, std::uint32_t uniqueIdSeed = 0);

    // A writing stream assembles the file: 0, or -1 when any spool write
    // failed, the database has more than 65535 entries or writing the file
    // failed (the file may then be incomplete; the caller deletes it).
    // A reading stream: 0. The stream is freed in every case. *systemError
    // (when given) gets the errno of the failed spool or file operation, 0
    // for a failure that is no system error.
    static int Close(std::unique_ptr<DbFileStream> stream, int* systemError = nullptr);

    // Frees the stream without writing anything; the spool file is deleted.
    ~DbFileStream();
    DbFileStream(const DbFileStream&) = delete;
    DbFileStream& operator=(const DbFileStream&) = delete;

    // 0; data point into the stream (null and 0 when there is no block).
    int GetAppInfo(const std::uint8_t** data, std::size_t* size) const;
    int GetSortInfo(const std::uint8_t** data, std::size_t* size) const;
    // Replaces the application-info block with a copy: 0, or -1 when memory
    // runs out or the block exceeds 65535 bytes. Size 0 removes the block.
    int SetAppInfo(const void* data, std::size_t size);

    // Entry `index` (0 .. Count() - 1) of a reading stream: 0 or -1 (a
    // writing stream, the other kind of database, an index outside the list,
    // a short read). Each output may be null; the data are read only when
    // `data` is given and stay valid until the next read.
    // Inline, the entry decoded field by field: a database of small records
    // is read as fast as the calls go.
    int ReadResource(int index, const std::uint8_t** data, std::size_t* size, FourCharCode* type,
                     std::uint16_t* id) {
        if (!Readable(index, true)) return -1;
        const Entry e = list_.At(static_cast<std::size_t>(index));
        if (data && !DataOf(e.offset, e.size, data)) return -1;
        if (size) *size = e.size;
        if (type) *type = e.type;
        if (id) *id = e.id;
        return 0;
    }
    int ReadRecord(int index, const std::uint8_t** data, std::size_t* size, std::uint8_t* attributes,
                   std::uint8_t* category, std::uint32_t* uniqueId) {
        if (!Readable(index, false)) return -1;
        const Entry e = list_.At(static_cast<std::size_t>(index));
        if (data && !DataOf(e.offset, e.size, data)) return -1;
        if (size) *size = e.size;
        if (attributes) *attributes = e.attributes & kRecAttrFlagsMask;
        if (category) *category = e.attributes & kRecCategoryMask;
        if (uniqueId) *uniqueId = e.uniqueId;
        return 0;
    }

    // Appends an entry to a writing stream: 0 or -1 (a reading stream, the
    // other kind of database, memory, a failed spool write). The stored
    // attribute byte is (attributes & 0xF0) | (category & 0x0F); the unique
    // ID keeps its low 24 bits.
    int AddResource(const void* data, std::size_t size, FourCharCode type, std::uint16_t id);
    int AddRecord(const void* data, std::size_t size, std::uint8_t attributes, std::uint8_t category,
                  std::uint32_t uniqueId);

    // The database's info (more, miscFlags and index are 0) and seed.
    const DbInfo& Info() const { return info_; }
    std::uint32_t UniqueIdSeed() const { return uniqueIdSeed_; }
    bool IsResource() const { return isResource_; }
    bool IsForWriting() const { return forWriting_; }
    bool HasFailed() const { return failed_; }
    std::size_t Count() const { return forWriting_ ? entries_.size() : list_.Count(); }
    std::size_t EntrySize() const { return entrySize_; }
    // Reading: the size of entry `index` (0 outside the list).
    std::size_t EntryDataSize(std::size_t index) const;
    // Writing: the spool file's name (it may already be unlinked: on POSIX
    // systems it is removed right after creation and lives on only as an
    // open file, so that nothing is left behind even after a crash).
    const std::string& SpoolName() const { return spoolName_; }

  private:
    using Entry = DbEntryPlace;

    DbFileStream() = default;
    bool ReadLayout(DbByteSource& source, DbFileError* error);
    bool Readable(int index, bool wantResource) const {
        return !forWriting_ && isResource_ == wantResource && index >= 0 &&
               static_cast<std::size_t>(index) < list_.Count();
    }
    // Points `data` at `size` bytes at `offset` of the file: false when they
    // cannot be read. Read in order, most entries lie in the window read
    // before; EntryData reads the others.
    bool DataOf(std::uint32_t offset, std::uint32_t size, const std::uint8_t** data) {
        if (size && InWindow(offset, size)) {
            nextOffset_ = std::uint64_t{offset} + size;
            *data = readBuffer_.get() + (offset - windowStart_);
            return true;
        }
        return EntryData(offset, size, data);
    }
    bool EntryData(std::uint32_t offset, std::uint32_t size, const std::uint8_t** data);
    bool InWindow(std::uint32_t offset, std::uint32_t size) const {
        return offset >= windowStart_ && offset - windowStart_ <= windowFill_ &&
               size <= windowFill_ - (offset - windowStart_);
    }
    int AddEntry(const void* data, std::size_t size, const Entry& entry);
    int Assemble();

    bool failed_ = false;
    int systemError_ = 0;  // errno of the first failed spool or file write
    bool forWriting_ = false;
    BinaryFile file_;                   // reading
    std::vector<std::uint8_t> memory_;  // reading from memory
    bool fromMemory_ = false;
    std::filesystem::path path_;  // writing
    DbInfo info_{};
    std::uint32_t uniqueIdSeed_ = 0;
    bool isResource_ = false;
    std::size_t entrySize_ = 8;
    std::vector<std::uint8_t> appInfo_;
    std::vector<std::uint8_t> sortInfo_;
    DbEntryList list_;  // reading: decoded when asked for
    // Writing: the entries (offset unused) and where the data of the first
    // ones are held; the others' data are in the spool file, in order.
    struct WrittenEntry {
        Entry place;
        const std::uint8_t* held;
    };
    PooledArray<WrittenEntry> entries_;
    PooledBytes held_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t fileSize_ = 0;  // reading: as the layout was read
    // Reading from a file: the window of the file's bytes last read (at
    // least the largest entry asked for), and where the last entry ended.
    FileBytes readBuffer_;
    std::size_t readBufferSize_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t windowFill_ = 0;
    std::uint64_t nextOffset_ = 0;
    BinaryFile spoolFile_;
    std::string spoolName_;
    bool spoolUnlinked_ = false;
    std::uint64_t spoolBytes_ = 0;
};

}  // namespace palm
