/*
 * Holds a whole database file in memory, lets its entries and info blocks be replaced, and writes
 * a complete new file. Open and OpenFromMemory end in ReadFrom, which keeps the file's bytes and
 * an entry list over them; the first change to an entry turns that list into entries_ through
 * Decode. Create and SaveAs set forWriting_, and Close then writes through WriteOut. Changes to a
 * database that was merely opened are dropped at Close unless SaveAs is called. Reset leaves
 * lastError_ alone, so the reason for a failure outlives the data.
 */
#include "palmdata/palm_db_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "palmdata/binary_file.h"
#include "palmdata/byte_io.h"
#include "palmdata/db_file_layout.h"
#include "palmdata/gather_writer.h"
#include "platform/utf8_path.h"

namespace palm {

namespace {

// Entries of the list written into one piece: the piece stays in a pooled
// block.
constexpr std::size_t kEntriesPerPiece = PooledBytes::kOwnBlockAbove / kResourceEntrySize;

}  // namespace

DbFileKind DbFileKindOf(std::uint32_t attributes, FourCharCode type) {
    // The type is tested before the resource bit, so a query application with that bit is Pqa and
    // gets record entries.
    if (type == kTypeQueryApp) return DbFileKind::Pqa;
    if (attributes & kDbAttrResource) return DbFileKind::Prc;
    return DbFileKind::Pdb;
}

const char* DbFileKindName(DbFileKind kind) {
    switch (kind) {
        case DbFileKind::Pdb:
            return "PDB";
        case DbFileKind::Prc:
            return "PRC";
        case DbFileKind::Pqa:
            return "PQA";
    }
    // Reached for a value outside the enumeration.
    return "PDB";
}

// Fills 10 bytes for a resource (type, id, offset) or 8 for a record (offset, attributes, 24-bit
// unique id), big-endian. The caller provides the room; arguments of the other form are ignored.
void WriteDbEntry(std::uint8_t* p, bool resource, FourCharCode type, std::uint16_t id, std::uint32_t offset,
                  std::uint8_t attributes, std::uint32_t uniqueId) {
    if (resource) {
        PutU32BE(p, type);
        PutU16BE(p + 4, id);
        PutU32BE(p + 6, offset);
    } else {
        PutU32BE(p, offset);
        p[4] = attributes;
        PutU24BE(p + 5, uniqueId);
    }
}

void WriteDbHeader(std::uint8_t* h, const DbInfo& info, std::uint32_t uniqueIdSeed,
                   std::uint32_t appInfoOffset, std::uint32_t sortInfoOffset, std::size_t count) {
    // Clears the whole header first, so bytes that no field below sets are zero.
    std::memset(h, 0, kDbHeaderSize);
    // The field takes kDbNameSize bytes; the terminator DbInfo keeps behind them is not stored.
    std::memcpy(h + db_header::kName, info.name, kDbNameSize);
    PutU16BE(h + db_header::kAttributes, static_cast<std::uint16_t>(info.attributes));
    PutU16BE(h + db_header::kVersion, static_cast<std::uint16_t>(info.version));
    PutU32BE(h + db_header::kCreated, DesktopToPalmTime(info.created));
    PutU32BE(h + db_header::kModified, DesktopToPalmTime(info.modified));
    PutU32BE(h + db_header::kBackedUp, DesktopToPalmTime(info.backedUp));
    PutU32BE(h + db_header::kModificationNumber, info.modificationNumber);
    PutU32BE(h + db_header::kAppInfoOffset, appInfoOffset);
    PutU32BE(h + db_header::kSortInfoOffset, sortInfoOffset);
    PutU32BE(h + db_header::kType, info.type);
    PutU32BE(h + db_header::kCreator, info.creator);
    PutU32BE(h + db_header::kUniqueIdSeed, uniqueIdSeed);
    // There is one entry list; ReadDbFileLayout refuses a header that links to another.
    PutU32BE(h + db_header::kNextRecordList, 0);
    // Cut to 16 bits, so a header for more than kMaxDbEntries entries must not reach a file.
    PutU16BE(h + db_header::kEntryCount, static_cast<std::uint16_t>(count));
}

// Computes the offsets from the sizes and ignores those in the places. The caller must therefore
// write the data in the same order, starting at dataStart: with dataStart 100 and sizes 20, 0 and
// 5 the offsets are 100, 120 and 120. The sum is kept in 64 bits but stored in 32, so the caller
// has to check the total size.
void PutDbEntryList(GatherWriter& out, std::size_t count, std::size_t entrySize, std::uint64_t dataStart,
                    const std::function<DbEntryPlace(std::size_t)>& entryAt) {
    std::uint64_t offset = dataStart;
    for (std::size_t first = 0; first < count; first += kEntriesPerPiece) {
        const std::size_t n = std::min(kEntriesPerPiece, count - first);
        std::uint8_t* p = out.Room(n * entrySize);
        if (!p) return;  // the writer has failed
        for (std::size_t i = first; i < first + n; ++i, p += entrySize) {
            const DbEntryPlace e = entryAt(i);
            WriteDbEntry(p, entrySize == kResourceEntrySize, e.type, e.id, static_cast<std::uint32_t>(offset),
                         e.attributes, e.uniqueId);
            offset += e.size;
        }
    }
}

const char* PalmDbErrorText(int code) {
    switch (code) {
        case kDbFileOk:
            return "no error";
        case kDbFileNoMemory:
            return "out of memory";
        case kDbFileCannotOpen:
            return "the file cannot be opened or created";
        case kDbFileInvalid:
            return "not a valid database file";
        case kDbFileBadInfoBlock:
            return "the application-info or sort-info block cannot be read";
        case kDbFileShortRead:
            return "a block cannot be read completely";
        case kDbFileTooLarge:
            return "the file is too large to be a database file";
        case kDbFileWriteFailed:
            return "writing the file failed";
        default:
            return "unknown error";
    }
}

std::string DbFileErrorText(const DbFileError& error) {
    std::string text = PalmDbErrorText(error.code);
    // The failed check follows the general text, as in "not a valid database file: the header
    // links to a further entry list".
    if (error.problem) text += std::string(": ") + error.problem;
    return text;
}

PalmDbFile::PalmDbFile() = default;

PalmDbFile::~PalmDbFile() {
    // Writes out a database still being created. The result is lost here, so a caller who needs it
    // must call Close first.
    Close();
}

// Returns to the state of an object with nothing open, without writing anything. lastError_ is
// left as it is: Close and Fail rely on that to report after the data are gone.
void PalmDbFile::Reset() {
    open_ = false;
    forWriting_ = false;
    info_ = DbInfo{};
    uniqueIdSeed_ = 0;
    resource_ = false;
    kind_ = DbFileKind::Pdb;
    entrySize_ = kRecordEntrySize;
    std::memset(header_, 0, sizeof header_);
    headerEntryCount_ = 0;
    fileSize_ = 0;
    firstDataOffset_ = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(appInfo_);
    hasAppInfo_ = false;
    std::vector<std::uint8_t>().swap(sortInfo_);
    hasSortInfo_ = false;
    // The list may point into fileBytes_, so it is dropped together with the bytes.
    list_ = DbEntryList();
    decoded_ = false;
    entries_.Clear();
    copies_.Clear();
    fileBytes_.reset();
    file_.reset();
}

int PalmDbFile::Fail(int code) {
    // Drops whatever was read so far, so a failed open leaves no half-filled database. The result
    // 0 lets callers return Fail(...) directly.
    Reset();
    lastError_ = code;
    return 0;
}

int PalmDbFile::Open(const std::string& path) {
    return Open(platform::PathFromUtf8(path));
}

int PalmDbFile::Open(const char* path) {
    if (!path) {
        // As with other failed opens, the previous database is closed first.
        Close();
        Reset();
        lastError_ = kDbFileCannotOpen;
        return 0;
    }
    return Open(platform::PathFromUtf8(path));
}

int PalmDbFile::Open(const std::filesystem::path& path) {
    // Close must come before Reset: it writes out a database still being created, which Reset
    // would discard. Its error, if there is one, is cleared two lines down, so call Close yourself
    // to learn of it.
    Close();
    Reset();
    lastError_ = kDbFileOk;
    if (path.empty()) return Fail(kDbFileCannotOpen);
    BinaryFile file;
    if (!file.Open(path, "rb")) return Fail(kDbFileCannotOpen);
    // The whole file in one read; the entries are slices of it.
    const std::int64_t size = file.Size();
    if (size < 0) return Fail(kDbFileCannotOpen);
    if (static_cast<std::uint64_t>(size) > kMaxDbFileSize) return Fail(kDbFileTooLarge);
    const std::size_t n = static_cast<std::size_t>(size);
    auto bytes = AllocateFileBytes(n);
    if (!bytes) return Fail(kDbFileNoMemory);
    // A file that shrinks while it is read gives a short read; one that
    // grows is read as it was when its size was taken.
    if (file.ReadAt(0, bytes.get(), n) != n) return Fail(kDbFileShortRead);
    return ReadFrom(std::move(bytes), n);
}

int PalmDbFile::OpenFromMemory(const void* data, std::size_t size) {
    Close();
    Reset();
    lastError_ = kDbFileOk;
    if (!data && size) return Fail(kDbFileCannotOpen);
    if (size > kMaxDbFileSize) return Fail(kDbFileTooLarge);
    auto bytes = AllocateFileBytes(size);
    if (!bytes) return Fail(kDbFileNoMemory);
    // The bytes are copied, so the caller's buffer is not needed after the call.
    if (size) std::memcpy(bytes.get(), data, size);
    return ReadFrom(std::move(bytes), size);
}

// Takes over the bytes and checks them through ReadDbFileLayout. The memory source hands out the
// entry list where it lies, so list_ points into fileBytes_ and depends on it staying put.
int PalmDbFile::ReadFrom(FileBytes bytes, std::size_t size) {
    open_ = true;
    fileBytes_ = std::move(bytes);
    const std::uint8_t* file = fileBytes_.get();
    DbMemorySource source(file, size);
    DbFileLayout layout;
    if (int r = ReadDbFileLayout(source, layout); r != kDbFileOk) return Fail(r);
    std::memcpy(header_, layout.header, kDbHeaderSize);
    info_ = layout.info;
    uniqueIdSeed_ = layout.uniqueIdSeed;
    resource_ = layout.resource;
    kind_ = layout.kind;
    entrySize_ = layout.entrySize;
    headerEntryCount_ = layout.entries.Count();
    fileSize_ = layout.fileSize;
    firstDataOffset_ = layout.firstDataOffset;

    // The layout keeps every entry inside the file's size, which is the
    // buffer's: the slices are handed out as they are.
    if (layout.fileSize != size) return Fail(kDbFileShortRead);
    list_ = std::move(layout.entries);

    auto readBlock = [&](std::uint64_t offset, std::uint64_t blockSize, std::vector<std::uint8_t>& block,
                         bool& held) -> bool {
        // A block of size 0 counts as absent: held stays false, and the header written later gets
        // offset 0 for it.
        if (blockSize == 0) return true;
        // The offset is compared first, so the subtraction cannot wrap below zero.
        if (offset >= size || blockSize > size - offset) return false;
        try {
            block.assign(file + offset, file + offset + blockSize);
        } catch (const std::bad_alloc&) {
            return false;
        }
        held = true;
        return true;
    };
    if (!readBlock(layout.appInfoOffset, layout.appInfoSize, appInfo_, hasAppInfo_))
        return Fail(kDbFileBadInfoBlock);
    if (!readBlock(layout.sortInfoOffset, layout.sortInfoSize, sortInfo_, hasSortInfo_))
        return Fail(kDbFileBadInfoBlock);

    lastError_ = kDbFileOk;
    return 1;
}

bool PalmDbFile::Create(const std::string& path, const DbInfo& info, std::uint32_t uniqueIdSeed) {
    return Create(platform::PathFromUtf8(path), info, uniqueIdSeed);
}

bool PalmDbFile::Create(const char* path, const DbInfo& info, std::uint32_t uniqueIdSeed) {
    if (!path) {
        Close();
        Reset();
        lastError_ = kDbFileCannotOpen;
        return false;
    }
    return Create(platform::PathFromUtf8(path), info, uniqueIdSeed);
}

// Opens the file with "wb" at once, which empties an existing one, but the content is gathered in
// memory and goes out at Close.
bool PalmDbFile::Create(const std::filesystem::path& path, const DbInfo& info, std::uint32_t uniqueIdSeed) {
    Close();
    Reset();
    lastError_ = kDbFileOk;
    info_ = info;
    info_.name[kDbNameSize] = 0;
    // These three fields have no place in the file header, so they start at zero, whatever the
    // caller passed.
    info_.more = 0;
    info_.miscFlags = 0;
    info_.index = 0;
    uniqueIdSeed_ = uniqueIdSeed;
    resource_ = (info.attributes & kDbAttrResource) != 0;
    kind_ = DbFileKindOf(info.attributes, info.type);
    // Entries are written as they are read: by kind, so a query application
    // with the resource bit keeps record entries and reads back the same.
    entrySize_ = kind_ == DbFileKind::Prc ? kResourceEntrySize : kRecordEntrySize;
    auto file = std::make_unique<BinaryFile>();
    if (path.empty() || !file->Open(path, "wb")) {
        // Nothing is held and nothing is written at Close.
        Reset();
        lastError_ = kDbFileCannotOpen;
        return false;
    }
    file_ = std::move(file);
    open_ = true;
    forWriting_ = true;
    // There is no file list to take over: entries_ is in use from the start, and Decode has
    // nothing to do.
    decoded_ = true;
    return true;
}

// Returns 1 on success and 0 when nothing was open or writing failed; lastError_ is set to
// kDbFileWriteFailed in the latter case. The object is emptied either way, so a failed write
// cannot be tried again from it.
int PalmDbFile::Close() {
    if (!open_) {
        Reset();
        return 0;
    }
    int result = 1;
    if (forWriting_) {
        result = WriteOut();
        if (!result) lastError_ = kDbFileWriteFailed;
    }
    Reset();
    return result;
}

// Lays the file out as header, entry list, gap, application info, sort info, then the data. The
// sizes are summed and checked before the first byte is written.
int PalmDbFile::WriteOut() {
    if (!file_ || !file_->IsOpen()) return 0;
    BinaryFile& file = *file_;

    // Taken again from info_, which also fills the header, so the entry form matches the
    // attributes and type stored there.
    resource_ = (info_.attributes & kDbAttrResource) != 0;
    kind_ = DbFileKindOf(info_.attributes, info_.type);
    // Entries are written as they are read: by kind, so a query application
    // with the resource bit keeps record entries and reads back the same.
    entrySize_ = kind_ == DbFileKind::Prc ? kResourceEntrySize : kRecordEntrySize;

    const std::size_t count = EntryCount();
    const std::uint64_t appSize = hasAppInfo_ ? appInfo_.size() : 0;
    const std::uint64_t sortSize = hasSortInfo_ ? sortInfo_.size() : 0;
    // Where the info blocks start, or the data if there are none. Three records give 78 + 3 * 8 +
    // 2 = 104; with 10 bytes of application info, the data start at 114.
    const std::uint64_t listEnd = kDbHeaderSize + static_cast<std::uint64_t>(count) * entrySize_ + kDbGapSize;
    std::uint64_t total = listEnd + appSize + sortSize;
    // Summed in 64 bits, so that a total beyond 32 bits is seen by the check below instead of
    // wrapping.
    for (std::size_t i = 0; i < count; ++i) total += EntryAt(i).size;
    // The header counts entries in 16 bits and the offsets are 32 bits wide:
    // a larger database cannot be stored, and writing it anyway would give
    // a file that reads back as something else.
    bool fits = count <= kMaxDbEntries && total <= 0xFFFFFFFFull && appSize <= kMaxInfoBlockSize &&
                sortSize <= kMaxInfoBlockSize;

    // Fills header_ even when the database does not fit; in that case nothing of it is written and
    // the casts do no harm to a file.
    WriteDbHeader(header_, info_, uniqueIdSeed_, hasAppInfo_ ? static_cast<std::uint32_t>(listEnd) : 0,
                  hasSortInfo_ ? static_cast<std::uint32_t>(listEnd + appSize) : 0, count);
    headerEntryCount_ = count;

    bool ok = fits;
    if (ok) {
        // Header, list and blocks are copied into pooled blocks; the data go
        // out from where they are held, all in as few calls as possible.
        GatherWriter out(file);
        out.Copy(header_, kDbHeaderSize);
        // The start of the data must equal what the copies below add up to, and the order of the
        // blocks must match the header: the reader gets the block sizes from the distances between
        // offsets.
        PutDbEntryList(out, count, entrySize_, listEnd + appSize + sortSize,
                       [this](std::size_t i) { return EntryAt(i); });
        const std::uint8_t gap[kDbGapSize] = {};
        out.Copy(gap, kDbGapSize);
        if (hasAppInfo_) out.Copy(appInfo_.data(), appInfo_.size());
        if (hasSortInfo_) out.Copy(sortInfo_.data(), sortInfo_.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Entry e = EntryAt(i);
            // Refer keeps the pointer until Finish, so the entries and their data must not change
            // in between.
            out.Refer(DataAt(i, e), e.size);
        }
        ok = out.Finish();
    }
    if (ok) ok = file.Flush();
    // The file is closed in every case.
    if (!file.Close()) ok = false;
    file_.reset();
    return ok ? 1 : 0;
}

int PalmDbFile::SaveAs(const std::string& path) {
    return SaveAs(platform::PathFromUtf8(path));
}

// With nothing open there is nothing to save: the result is 1 and the path is not looked at.
int PalmDbFile::SaveAs(const char* path) {
    if (!open_) return 1;
    if (!path) {
        lastError_ = kDbFileCannotOpen;
        return 0;
    }
    return SaveAs(platform::PathFromUtf8(path));
}

// Writes the database to path and closes it, so the object is empty afterwards. If path cannot be
// opened, the database stays open as it was.
int PalmDbFile::SaveAs(const std::filesystem::path& path) {
    if (!open_) return 1;
    auto file = std::make_unique<BinaryFile>();
    // The entries are held in memory, so emptying the file they were read from with "wb" does not
    // touch them.
    if (path.empty() || !file->Open(path, "wb")) {
        lastError_ = kDbFileCannotOpen;
        return 0;
    }
    // A database being created gives up its first file, which stays as
    // Create left it.
    file_ = std::move(file);
    // Makes Close write, also for a database that was opened for reading.
    forWriting_ = true;
    return Close();
}

int PalmDbFile::GetDbInfo(DbInfo* info, std::uint32_t* uniqueIdSeed) const {
    if (!open_) return 0;
    if (info) *info = info_;
    if (uniqueIdSeed) *uniqueIdSeed = uniqueIdSeed_;
    return 1;
}

// The offset recorded in the entry, or 0 for an index out of range. Replacing the data leaves it
// alone; new offsets are worked out by PutDbEntryList at writing.
std::uint32_t PalmDbFile::EntryOffset(std::size_t index) const {
    return index < EntryCount() ? EntryAt(index).offset : 0;
}

// Copies the entry list into entries_, where it can be changed; the data are not copied. Must
// succeed before entries_ is touched, and does nothing when called again.
bool PalmDbFile::Decode() {
    if (decoded_) return true;
    const std::size_t count = EntryCount();
    for (std::size_t i = 0; i < count; ++i) {
        // A null copy marks data that have not been replaced.
        if (!entries_.PushBack(HeldEntry{list_.At(i), nullptr})) {
            // Back to an empty entries_, so a later call starts afresh; list_ has not been
            // changed.
            entries_.Clear();
            lastError_ = kDbFileNoMemory;
            return false;
        }
    }
    decoded_ = true;
    return true;
}

namespace {

bool CopyData(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    if (size && !data) return false;
    try {
        // Copied before the swap, so out keeps its old content when memory runs out.
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                       static_cast<const std::uint8_t*>(data) + (size ? size : 0));
        out.swap(copy);
    } catch (const std::bad_alloc&) {
        // A size beyond what a vector can hold throws length_error instead of bad_alloc; both mean
        // that the copy cannot be made.
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

// The entry is added before its data because SetCopy works on an index. If the copy fails the
// entry is taken off again, so the count is as before.
int PalmDbFile::AddEntry(const Entry& e, const void* data, std::size_t size) {
    if (!Decode()) return 0;
    if (!entries_.PushBack(HeldEntry{e, nullptr})) {
        lastError_ = kDbFileNoMemory;
        return 0;
    }
    if (!SetCopy(entries_.size() - 1, data, size)) {
        entries_.PopBack();
        return 0;
    }
    return 1;
}

// Gives the entry at index its own copy of the data; Decode must have succeeded first. The entry
// is changed after the last check, so a failure leaves it with its old data.
bool PalmDbFile::SetCopy(std::size_t index, const void* data, std::size_t size) {
    // Entries are at most as big as a file can be (their sizes are 32 bits).
    if (size > kMaxDbFileSize) {
        lastError_ = kDbFileTooLarge;
        return false;
    }
    if (size && !data) {
        lastError_ = kDbFileNoMemory;
        return false;
    }
    std::uint8_t* to = copies_.Take(size);
    // An entry may be empty, so a null result for size 0 is not a failure.
    if (size && !to) {
        lastError_ = kDbFileNoMemory;
        return false;
    }
    if (size) std::memcpy(to, data, size);
    HeldEntry& held = entries_[index];
    held.copy = to;
    held.place.size = static_cast<std::uint32_t>(size);
    return true;
}

// Needs a database being written without the resource bit, or the result is -1; otherwise 1 for
// success and 0 for a failure with lastError_ set.
int PalmDbFile::AddRecord(const void* data, std::size_t size, std::uint8_t attributes, std::uint8_t category,
                          std::uint32_t uniqueId) {
    if (!open_ || !forWriting_ || resource_) return -1;
    Entry e;
    // Flags and category share one byte, so each is masked to its own bits before they are joined.
    e.attributes =
        static_cast<std::uint8_t>((attributes & kRecAttrFlagsMask) | (category & kRecCategoryMask));
    // The entry stores 24 bits: 0x12345678 is kept as 0x345678.
    e.uniqueId = uniqueId & 0xFFFFFF;
    return AddEntry(e, data, size);
}

// The counterpart of AddRecord, with the same results, for databases with the resource bit.
int PalmDbFile::AddResource(const void* data, std::size_t size, FourCharCode type, std::uint16_t id) {
    if (!open_ || !forWriting_ || !resource_) return -1;
    Entry e;
    e.type = type;
    e.id = id;
    return AddEntry(e, data, size);
}

// Works on a database opened for reading too; SaveAs then stores the change. A wrong kind of
// database or an index out of range gives -1.
int PalmDbFile::ReplaceRecord(int index, const void* data, std::size_t size, std::uint8_t attributes,
                              std::uint8_t category, std::uint32_t uniqueId) {
    if (!open_ || resource_ || index < 0 || static_cast<std::size_t>(index) >= EntryCount()) return -1;
    // The data come first: if they cannot be copied, the old attributes and unique id stay with
    // the old data.
    if (!Decode() || !SetCopy(static_cast<std::size_t>(index), data, size)) return 0;
    Entry& e = entries_[static_cast<std::size_t>(index)].place;
    e.attributes =
        static_cast<std::uint8_t>((attributes & kRecAttrFlagsMask) | (category & kRecCategoryMask));
    e.uniqueId = uniqueId & 0xFFFFFF;
    return 0;
}

int PalmDbFile::ReplaceResource(int index, const void* data, std::size_t size, FourCharCode type,
                                std::uint16_t id) {
    if (!open_ || !resource_ || index < 0 || static_cast<std::size_t>(index) >= EntryCount()) return -1;
    // As for records, type and id change after the new data are in place.
    if (!Decode() || !SetCopy(static_cast<std::size_t>(index), data, size)) return 0;
    Entry& e = entries_[static_cast<std::size_t>(index)].place;
    e.type = type;
    e.id = id;
    return 0;
}

int PalmDbFile::SetBlock(std::vector<std::uint8_t>& block, bool& held, const void* data, std::size_t size,
                         int& lastError) {
    // Block sizes are not stored but follow from the offsets, and ReadDbFileLayout refuses a
    // larger block when the file is read.
    if (size > kMaxInfoBlockSize) {
        lastError = kDbFileInvalid;
        return 0;
    }
    std::vector<std::uint8_t> copy;
    if (!CopyData(copy, data, size)) {
        lastError = kDbFileNoMemory;
        return 0;
    }
    block.swap(copy);
    // Size 0 removes the block.
    held = size != 0;
    return 1;
}

int PalmDbFile::SetAppInfo(const void* data, std::size_t size) {
    return SetBlock(appInfo_, hasAppInfo_, data, size, lastError_);
}

int PalmDbFile::SetSortInfo(const void* data, std::size_t size) {
    return SetBlock(sortInfo_, hasSortInfo_, data, size, lastError_);
}

// Returns 1 and the block, or 0 with null and size 0 when there is none; either output may be left
// out. The pointer leads into the object and is good until the block is set again or the database
// is closed.
int PalmDbFile::GetAppInfo(const std::uint8_t** data, std::size_t* size) const {
    bool held = open_ && hasAppInfo_ && !appInfo_.empty();
    if (data) *data = held ? appInfo_.data() : nullptr;
    if (size) *size = held ? appInfo_.size() : 0;
    return held ? 1 : 0;
}

int PalmDbFile::GetSortInfo(const std::uint8_t** data, std::size_t* size) const {
    bool held = open_ && hasSortInfo_ && !sortInfo_.empty();
    if (data) *data = held ? sortInfo_.data() : nullptr;
    if (size) *size = held ? sortInfo_.size() : 0;
    return held ? 1 : 0;
}

}  // namespace palm
