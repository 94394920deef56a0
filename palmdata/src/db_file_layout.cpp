#include "palmdata/db_file_layout.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "palmdata/binary_file.h"
#include "palmdata/byte_io.h"

namespace palm {

std::int64_t DbFileSource::Size() {
    return file_.Size();
}

std::size_t DbFileSource::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
    return file_.ReadAt(static_cast<std::int64_t>(offset), data, size);
}

const std::uint8_t* DbMemorySource::Bytes(std::uint64_t offset, std::size_t size) {
    if (offset > size_ || size > size_ - offset) return nullptr;
    return data_ + offset;
}

std::size_t DbMemorySource::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
    if (offset >= size_) return 0;
    std::size_t n = std::min<std::size_t>(size, size_ - static_cast<std::size_t>(offset));
    if (n) std::memcpy(data, data_ + offset, n);
    return n;
}

namespace {

// A failed check: kDbFileInvalid, with the check that failed.
int Invalid(DbFileLayout& layout, const char* problem) {
    layout.problem = problem;
    return kDbFileInvalid;
}

}  // namespace

int ReadDbFileLayout(DbByteSource& source, DbFileLayout& layout) {
    layout = DbFileLayout{};
    const std::int64_t size = source.Size();
    if (size < 0) return kDbFileCannotOpen;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
    // Entry sizes are 32 bits wide, so the last entry of a larger file
    // could not be described.
    if (fileSize > kMaxDbFileSize) return kDbFileTooLarge;
    layout.fileSize = fileSize;

    std::uint8_t* h = layout.header;
    if (source.ReadAt(0, h, kDbHeaderSize) != kDbHeaderSize)
        return Invalid(layout, "the file is shorter than the 78-byte header");
    DbInfo& info = layout.info;
    std::memcpy(info.name, h + db_header::kName, kDbNameSize);
    info.name[kDbNameSize] = 0;
    info.attributes = GetU16BE(h + db_header::kAttributes);
    info.version = GetU16BE(h + db_header::kVersion);
    info.created = PalmTimeToDesktop(GetU32BE(h + db_header::kCreated));
    info.modified = PalmTimeToDesktop(GetU32BE(h + db_header::kModified));
    info.backedUp = PalmTimeToDesktop(GetU32BE(h + db_header::kBackedUp));
    info.modificationNumber = GetU32BE(h + db_header::kModificationNumber);
    info.type = GetU32BE(h + db_header::kType);
    info.creator = GetU32BE(h + db_header::kCreator);
    layout.uniqueIdSeed = GetU32BE(h + db_header::kUniqueIdSeed);
    layout.resource = (info.attributes & kDbAttrResource) != 0;
    layout.kind = DbFileKindOf(info.attributes, info.type);
    // Read by kind: a query application keeps record entries even with the
    // resource bit set.
    layout.entrySize = layout.kind == DbFileKind::Prc ? kResourceEntrySize : kRecordEntrySize;

    if (GetU32BE(h + db_header::kNextRecordList) != 0)
        return Invalid(layout, "the header links to a further entry list");
    const std::size_t count = GetU16BE(h + db_header::kEntryCount);
    const std::uint64_t appOffset = GetU32BE(h + db_header::kAppInfoOffset);
    const std::uint64_t sortOffset = GetU32BE(h + db_header::kSortInfoOffset);

    // The whole entry list must be in the file before anything is allocated
    // for it: a header may announce 65535 entries in a file of 100 bytes.
    const std::uint64_t listBytes = static_cast<std::uint64_t>(count) * layout.entrySize;
    if (kDbHeaderSize + listBytes > fileSize)
        return Invalid(layout, "the entry list runs past the end of the file");
    // A source in memory hands out the list where it lies; a file reads it.
    DbEntryList& list = layout.entries;
    const std::size_t listSize = static_cast<std::size_t>(listBytes);
    list.bytes_ = source.Bytes(kDbHeaderSize, listSize);
    if (!list.bytes_) {
        list.owned_.reset(new (std::nothrow) std::uint8_t[listSize ? listSize : 1]);
        if (!list.owned_) return kDbFileNoMemory;
        if (source.ReadAt(kDbHeaderSize, list.owned_.get(), listSize) != listSize)
            return Invalid(layout, "the entry list cannot be read completely");
        list.bytes_ = list.owned_.get();
    }
    list.count_ = count;
    list.entrySize_ = layout.entrySize;
    list.offsetAt_ = layout.entrySize == kResourceEntrySize ? 6 : 0;
    list.fileSize_ = static_cast<std::uint32_t>(fileSize);

    // Each entry's data run to the next entry's offset, the last to the end
    // of the file. An entry may be empty: handhelds keep deleted records
    // without data, and their own exports write them so. Offsets must not go
    // backwards and must stay inside the file, so the sizes add up to at
    // most the file size and what readers allocate is bounded by it. This
    // is the one check of the offsets: DbEntryList::At relies on it.
    const std::uint8_t* offsets = list.bytes_ + list.offsetAt_;
    std::uint32_t previous = count ? GetU32BE(offsets) : 0;
    bool ordered = true;
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t offset = GetU32BE(offsets + i * list.entrySize_);
        ordered &= offset >= previous;
        previous = offset;
    }
    if (!ordered || previous > fileSize)
        return Invalid(layout, "an entry's data offset lies beyond the next entry's or the end of the file");
    const std::uint64_t first = count ? GetU32BE(offsets) : fileSize;
    layout.firstDataOffset = first;

    // Block sizes follow from the offsets: the application-info block runs
    // to the sort-info block or the first entry's data, the sort-info block
    // to the first entry's data. Each must lie in 0..65535. The 2-byte gap
    // after the list is ignored; a file that ends inside it is accepted.
    if (sortOffset) {
        if (sortOffset > first || first - sortOffset > kMaxInfoBlockSize)
            return Invalid(layout, "the sort-info block lies outside the file or exceeds 65535 bytes");
        layout.sortInfoOffset = sortOffset;
        layout.sortInfoSize = first - sortOffset;
    }
    if (appOffset) {
        const std::uint64_t appEnd = sortOffset ? sortOffset : first;
        if (appOffset > appEnd || appEnd - appOffset > kMaxInfoBlockSize)
            return Invalid(layout, "the application-info block lies outside the file or exceeds 65535 bytes");
        layout.appInfoOffset = appOffset;
        layout.appInfoSize = appEnd - appOffset;
    }
    return kDbFileOk;
}

}  // namespace palm
