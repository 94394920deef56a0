#pragma once
// PalmDbFile: one desktop database file (.PDB, .PRC, .PQA) held wholly in
// memory. Open reads the whole file; a database started with Create is
// written whole by Close. The byte layout is described in palmdata/README.md.
//
// All data handed in are copied; every pointer handed out points into the
// object's own buffers and stays valid until that entry or block is
// replaced or the database is closed. One object is used by one thread at a
// time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "palmdata/binary_file.h"
#include "palmdata/db_entry_list.h"
#include "palmdata/palm_types.h"
#include "palmdata/pooled_memory.h"

namespace palm {

// Layout constants of database files.
inline constexpr std::size_t kDbHeaderSize = 78;
inline constexpr std::size_t kDbGapSize = 2;
inline constexpr std::size_t kMaxInfoBlockSize = 65535;  // application- and sort-info blocks
inline constexpr std::size_t kMaxDbEntries = 65535;      // the header's 16-bit count
inline constexpr std::size_t kDbNameSize = 32;
// Offsets are 32 bits wide: nothing past this can be addressed, and the
// writers never make a larger file. The readers refuse larger files.
inline constexpr std::uint64_t kMaxDbFileSize = 0xFFFFFFFFull;

// Header field offsets.
namespace db_header {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kAttributes = 32;
inline constexpr std::size_t kVersion = 34;
inline constexpr std::size_t kCreated = 36;
inline constexpr std::size_t kModified = 40;
inline constexpr std::size_t kBackedUp = 44;
inline constexpr std::size_t kModificationNumber = 48;
inline constexpr std::size_t kAppInfoOffset = 52;
inline constexpr std::size_t kSortInfoOffset = 56;
inline constexpr std::size_t kType = 60;
inline constexpr std::size_t kCreator = 64;
inline constexpr std::size_t kUniqueIdSeed = 68;
inline constexpr std::size_t kNextRecordList = 72;
inline constexpr std::size_t kEntryCount = 76;
}  // namespace db_header

enum class DbFileKind { Pdb = 1, Prc = 2, Pqa = 3 };

// Pqa when the type is "pqa ", otherwise Prc when the resource bit is set,
// otherwise Pdb.
DbFileKind DbFileKindOf(std::uint32_t attributes, FourCharCode type);
// "PDB", "PRC" or "PQA".
const char* DbFileKindName(DbFileKind kind);

// Last-error codes of PalmDbFile.
enum PalmDbError : int {
    kDbFileOk = 0,
    kDbFileNoMemory = -1,      // memory could not be allocated
    kDbFileCannotOpen = -2,    // no path, or the file could not be opened or created
    kDbFileInvalid = -3,       // not a valid database file
    kDbFileBadInfoBlock = -4,  // the application- or sort-info block could not be read
    kDbFileShortRead = -5,     // a block could not be read completely
    kDbFileTooLarge = -6,      // the file is larger than a database file can be
    kDbFileWriteFailed = -8,   // writing the file failed
};

// Writes one entry of the entry list at `p`: type, id and data offset for a
// resource (10 bytes), data offset, attribute byte and 24-bit unique id for
// a record (8 bytes).
void WriteDbEntry(std::uint8_t* p, bool resource, FourCharCode type, std::uint16_t id, std::uint32_t offset,
                  std::uint8_t attributes, std::uint32_t uniqueId);

// Writes the 78-byte header at `h`: name, attributes, version, the dates as
// handheld time, modification number, the block offsets (0: none), type,
// creator, seed, next record list id 0 and the entry count.
void WriteDbHeader(std::uint8_t* h, const DbInfo& info, std::uint32_t uniqueIdSeed,
                   std::uint32_t appInfoOffset, std::uint32_t sortInfoOffset, std::size_t count);

class GatherWriter;
// Puts the entry list of `count` entries of `entrySize` bytes into `out`:
// entry i is entryAt(i), the data offsets count from `dataStart` on. Written
// in place, a batch of entries at a time.
void PutDbEntryList(GatherWriter& out, std::size_t count, std::size_t entrySize, std::uint64_t dataStart,
                    const std::function<DbEntryPlace(std::size_t)>& entryAt);

// A readable English description of a PalmDbError ("not a valid database file").
const char* PalmDbErrorText(int code);

// Why a database file could not be read: the PalmDbError, for
// kDbFileInvalid the check that failed, and the system's error number when
// the file could not be opened or read.
struct DbFileError {
    int code = kDbFileOk;
    const char* problem = nullptr;
    int systemError = 0;  // errno
};
// PalmDbErrorText of the code, followed by the failed check
// ("not a valid database file: the entry list runs past the end of the file").
std::string DbFileErrorText(const DbFileError& error);

class PalmDbFile {
  public:
    PalmDbFile();
    // Closes the database; one created for writing is written out.
    ~PalmDbFile();
    PalmDbFile(const PalmDbFile&) = delete;
    PalmDbFile& operator=(const PalmDbFile&) = delete;

    // Reads a whole file. 1 = read and held, 0 = failure (LastError tells
    // why; the object is left empty). A held database is closed first.
    // Paths given as text are UTF-8.
    int Open(const char* path);
    int Open(const std::string& path);
    int Open(const std::filesystem::path& path);
    // The same from bytes in memory (the file's content).
    int OpenFromMemory(const void* data, std::size_t size);

    // Starts a new database: the file is created (truncated) at once, the
    // content is written by Close. The DbInfo's more, miscFlags and index
    // are not stored. False when the file cannot be created (-2).
    bool Create(const char* path, const DbInfo& info, std::uint32_t uniqueIdSeed);
    bool Create(const std::string& path, const DbInfo& info, std::uint32_t uniqueIdSeed);
    bool Create(const std::filesystem::path& path, const DbInfo& info, std::uint32_t uniqueIdSeed);

    // Created for writing: 1 = written, 0 = a write failed (-8; the file is
    // closed anyway, possibly incomplete). Opened: 1. Nothing held: 0. The
    // object is empty afterwards.
    int Close();

    // Writes the held database to `path` and closes it: 1 when written, and
    // also when nothing was held; 0 when the file cannot be created or a
    // write fails.
    int SaveAs(const char* path);
    int SaveAs(const std::string& path);
    int SaveAs(const std::filesystem::path& path);

    // 0 when nothing is held, otherwise 1 and copies (either may be null).
    int GetDbInfo(DbInfo* info, std::uint32_t* uniqueIdSeed) const;
    // Renames the held database (its first 31 bytes); SaveAs writes it.
    void SetName(std::string_view name) { info_.SetName(name); }

    // Entries are bounded by the entry count of the header, which for a
    // database being created stays 0 until Close: these serve opened
    // databases. 0 = found; -1 for the other kind of database or an index
    // outside the count. Each output may be null.
    // Inline: a database of small records is read as fast as the calls go.
    int GetRecord(int index, const std::uint8_t** data, std::size_t* size, std::uint8_t* attributes,
                  std::uint8_t* category, std::uint32_t* uniqueId) const {
        if (!HasEntry(index, false, headerEntryCount_)) return -1;
        const std::size_t i = static_cast<std::size_t>(index);
        const Entry e = EntryAt(i);
        if (data) *data = DataAt(i, e);
        if (size) *size = e.size;
        if (attributes) *attributes = e.attributes & kRecAttrFlagsMask;
        if (category) *category = e.attributes & kRecCategoryMask;
        if (uniqueId) *uniqueId = e.uniqueId;
        return 0;
    }
    int GetResource(int index, const std::uint8_t** data, std::size_t* size, FourCharCode* type,
                    std::uint16_t* id) const {
        if (!HasEntry(index, true, headerEntryCount_)) return -1;
        const std::size_t i = static_cast<std::size_t>(index);
        const Entry e = EntryAt(i);
        if (data) *data = DataAt(i, e);
        if (size) *size = e.size;
        if (type) *type = e.type;
        if (id) *id = e.id;
        return 0;
    }

    // Appends an entry: 1; 0 when memory runs out; -1 when the database was
    // not created for writing or is of the other kind. The stored attribute
    // byte is (attributes & 0xF0) | (category & 0x0F), the unique ID its low
    // 24 bits.
    int AddRecord(const void* data, std::size_t size, std::uint8_t attributes, std::uint8_t category,
                  std::uint32_t uniqueId);
    int AddResource(const void* data, std::size_t size, FourCharCode type, std::uint16_t id);

    // Replaces entry `index` of the list: 0; -1 for the other kind or an
    // index outside the list; 0 with LastError -1 when memory runs out.
    int ReplaceRecord(int index, const void* data, std::size_t size, std::uint8_t attributes,
                      std::uint8_t category, std::uint32_t uniqueId);
    int ReplaceResource(int index, const void* data, std::size_t size, FourCharCode type, std::uint16_t id);

    // Replaces the block with a copy (size 0 removes it): 1; 0 when memory
    // runs out or the block is larger than the format allows (65535 bytes).
    int SetAppInfo(const void* data, std::size_t size);
    int SetSortInfo(const void* data, std::size_t size);
    // 1 and the block when one is held; otherwise 0 with null and 0.
    int GetAppInfo(const std::uint8_t** data, std::size_t* size) const;
    int GetSortInfo(const std::uint8_t** data, std::size_t* size) const;

    int LastError() const { return lastError_; }
    bool IsOpen() const { return open_; }
    bool IsForWriting() const { return forWriting_; }
    bool IsResource() const { return resource_; }
    DbFileKind Kind() const { return kind_; }
    std::size_t EntrySize() const { return entrySize_; }
    // Entries in the list (also while being created).
    std::size_t EntryCount() const { return decoded_ ? entries_.size() : list_.Count(); }
    // The entry count of the header as last read or written.
    std::size_t HeaderEntryCount() const { return headerEntryCount_; }
    // The 78 header bytes as last read or written.
    const std::uint8_t* RawHeader() const { return header_; }
    // Reading only: file size and the first entry's data offset.
    std::uint64_t FileSize() const { return fileSize_; }
    std::uint64_t FirstDataOffset() const { return firstDataOffset_; }
    // Data offset of entry `index` in the file as read (0 when out of range).
    std::uint32_t EntryOffset(std::size_t index) const;

  private:
    using Entry = DbEntryPlace;

    bool HasEntry(int index, bool wantResource, std::size_t bound) const {
        return open_ && resource_ == wantResource && index >= 0 && static_cast<std::size_t>(index) < bound &&
               static_cast<std::size_t>(index) < EntryCount();
    }
    // Entry `index` (< EntryCount()): from entries_ once they are decoded,
    // else from the list in the file as read.
    Entry EntryAt(std::size_t index) const { return decoded_ ? entries_[index].place : list_.At(index); }
    // A copy when the entry has one, else its slice of the file as read.
    const std::uint8_t* DataAt(std::size_t index, const Entry& e) const {
        if (decoded_ && entries_[index].copy) return entries_[index].copy;
        return fileBytes_ ? fileBytes_.get() + e.offset : nullptr;
    }
    // Decodes the list as read into entries_, before the first change (false
    // and LastError set when memory runs out).
    bool Decode();
    // Gives entry `index` a copy of the data (false and LastError set when
    // memory runs out or the data do not fit a file; the entry is left as
    // it was).
    bool SetCopy(std::size_t index, const void* data, std::size_t size);
    int AddEntry(const Entry& e, const void* data, std::size_t size);
    void Reset();
    int Fail(int code);
    int ReadFrom(FileBytes bytes, std::size_t size);
    int WriteOut();
    static int SetBlock(std::vector<std::uint8_t>& block, bool& held, const void* data, std::size_t size,
                        int& lastError);

    bool open_ = false;
    bool forWriting_ = false;
    DbInfo info_{};
    std::uint32_t uniqueIdSeed_ = 0;
    bool resource_ = false;
    DbFileKind kind_ = DbFileKind::Pdb;
    std::size_t entrySize_ = kRecordEntrySize;
    std::uint8_t header_[kDbHeaderSize] = {};
    std::size_t headerEntryCount_ = 0;
    std::uint64_t fileSize_ = 0;
    std::uint64_t firstDataOffset_ = 0;
    std::vector<std::uint8_t> appInfo_;
    bool hasAppInfo_ = false;
    std::vector<std::uint8_t> sortInfo_;
    bool hasSortInfo_ = false;
    // The entries as found in the file read, decoded when asked for; once
    // an entry is changed or added (decoded_) all are in entries_, with the
    // copy of the data of those that were handed in.
    DbEntryList list_;
    bool decoded_ = false;
    struct HeldEntry {
        Entry place;
        const std::uint8_t* copy;  // null: a slice of the file as read
    };
    PooledArray<HeldEntry> entries_;
    // Copies of the data handed in (a replaced entry's old copy stays
    // until Close).
    PooledBytes copies_;
    // The whole file as read; the entries' data are slices of it.
    FileBytes fileBytes_;
    int lastError_ = 0;
    std::unique_ptr<BinaryFile> file_;  // open from Create until Close
};

}  // namespace palm
