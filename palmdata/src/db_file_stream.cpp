#include "palmdata/db_file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <system_error>

#include "palmdata/byte_io.h"
#include "palmdata/gather_writer.h"
#include "palmdata/palm_db_file.h"
#include "platform/folders.h"
#include "platform/utf8_path.h"

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

namespace palm {

namespace {

constexpr std::size_t kReadSlack = 2048;
// Entries read in order come a window of this size at a time.
constexpr std::size_t kReadWindow = std::size_t{1024} * 1024;
constexpr std::size_t kWindowAlign = 4096;

// Creates a new, uniquely named file in the temporary folder, opened for
// reading and writing. On POSIX systems the name is unlinked at once: the
// open file lives until it is closed and nothing is ever left behind.
bool CreateSpoolFile(BinaryFile& file, std::string& name, bool& unlinked) {
    std::string folder = platform::GetTempFolder();
#ifndef _WIN32
    std::string pattern = folder + "tallow-spool-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) return false;
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        ::close(fd);
        ::unlink(buf.data());
        return false;
    }
    name.assign(buf.data());
    file.Adopt(f);
    unlinked = ::unlink(buf.data()) == 0;
    return true;
#else
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        std::string candidate = folder + "tallow-spool-" + suffix + ".tmp";
        // "x": fails when the file exists, so two streams never share one.
        if (file.Open(platform::PathFromUtf8(candidate), "w+bx")) {
            name = candidate;
            unlinked = false;
            return true;
        }
    }
    return false;
#endif
}

}  // namespace

DbFileStream::~DbFileStream() {
    file_.Close();
    spoolFile_.Close();
    if (!spoolName_.empty() && !spoolUnlinked_) {
        std::error_code ec;
        std::filesystem::remove(platform::PathFromUtf8(spoolName_), ec);
    }
}

std::unique_ptr<DbFileStream> DbFileStream::OpenForReading(const std::filesystem::path& path,
                                                           DbFileError* error) {
    DbFileError ignored;
    if (!error) error = &ignored;
    *error = DbFileError{};
    std::unique_ptr<DbFileStream> s(new (std::nothrow) DbFileStream());
    if (!s) {
        error->code = kDbFileNoMemory;
        return nullptr;
    }
    errno = 0;
    if (path.empty() || !s->file_.Open(path, "rb")) {
        *error = DbFileError{kDbFileCannotOpen, nullptr, path.empty() ? ENOENT : errno};
        return nullptr;
    }
    DbFileSource source(s->file_);
    if (!s->ReadLayout(source, error)) return nullptr;
    return s;
}

std::unique_ptr<DbFileStream> DbFileStream::OpenForReadingFromMemory(const void* data, std::size_t size) {
    std::unique_ptr<DbFileStream> s(new (std::nothrow) DbFileStream());
    if (!s || (!data && size)) return nullptr;
    try {
        s->memory_.assign(static_cast<const std::uint8_t*>(data),
                          static_cast<const std::uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    s->fromMemory_ = true;
    DbMemorySource source(s->memory_.data(), s->memory_.size());
    if (!s->ReadLayout(source, nullptr)) return nullptr;
    return s;
}

// The structure, then the two info blocks; the entries' data stay in the
// file until they are asked for.
bool DbFileStream::ReadLayout(DbByteSource& source, DbFileError* error) {
    DbFileError ignored;
    if (!error) error = &ignored;
    DbFileLayout layout;
    errno = 0;
    if (int code = ReadDbFileLayout(source, layout); code != kDbFileOk) {
        *error = DbFileError{code, layout.problem, code == kDbFileCannotOpen ? errno : 0};
        return false;
    }
    info_ = layout.info;
    uniqueIdSeed_ = layout.uniqueIdSeed;
    isResource_ = layout.resource;
    entrySize_ = layout.entrySize;
    fileSize_ = layout.fileSize;
    list_ = std::move(layout.entries);
    try {
        appInfo_.resize(static_cast<std::size_t>(layout.appInfoSize));
        sortInfo_.resize(static_cast<std::size_t>(layout.sortInfoSize));
    } catch (const std::bad_alloc&) {
        error->code = kDbFileNoMemory;
        return false;
    }
    if ((!appInfo_.empty() &&
         source.ReadAt(layout.appInfoOffset, appInfo_.data(), appInfo_.size()) != appInfo_.size()) ||
        (!sortInfo_.empty() &&
         source.ReadAt(layout.sortInfoOffset, sortInfo_.data(), sortInfo_.size()) != sortInfo_.size())) {
        error->code = kDbFileBadInfoBlock;
        return false;
    }
    return true;
}

std::unique_ptr<DbFileStream> DbFileStream::CreateForWriting(const std::filesystem::path& path,
                                                             const DbInfo& info, std::uint32_t uniqueIdSeed) {
    std::unique_ptr<DbFileStream> s(new (std::nothrow) DbFileStream());
    if (!s || path.empty()) return nullptr;
    s->forWriting_ = true;
    s->path_ = path;
    s->info_ = info;
    s->info_.name[kDbNameSize] = 0;
    s->info_.more = 0;
    s->info_.miscFlags = 0;
    s->info_.index = 0;
    s->uniqueIdSeed_ = uniqueIdSeed;
    s->isResource_ = (info.attributes & kDbAttrResource) != 0;
    // Entries are written as they are read: by kind (see PalmDbFile).
    s->entrySize_ =
        DbFileKindOf(info.attributes, info.type) == DbFileKind::Prc ? kResourceEntrySize : kRecordEntrySize;
    if (!CreateSpoolFile(s->spoolFile_, s->spoolName_, s->spoolUnlinked_)) return nullptr;
    return s;
}

int DbFileStream::GetAppInfo(const std::uint8_t** data, std::size_t* size) const {
    if (data) *data = appInfo_.empty() ? nullptr : appInfo_.data();
    if (size) *size = appInfo_.size();
    return 0;
}

int DbFileStream::GetSortInfo(const std::uint8_t** data, std::size_t* size) const {
    if (data) *data = sortInfo_.empty() ? nullptr : sortInfo_.data();
    if (size) *size = sortInfo_.size();
    return 0;
}

int DbFileStream::SetAppInfo(const void* data, std::size_t size) {
    // A larger block could not be found again when the file is read.
    if (size > kMaxInfoBlockSize || (size && !data)) return -1;
    try {
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                       static_cast<const std::uint8_t*>(data) + size);
        appInfo_.swap(copy);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

std::size_t DbFileStream::EntryDataSize(std::size_t index) const {
    if (index >= Count()) return 0;
    return forWriting_ ? entries_[index].place.size : list_.At(index).size;
}

// Points `data` at the entry's data; false when they cannot be read. The
// layout keeps every entry inside the file's size as it was opened; a file
// that has shrunk since gives a short read.
bool DbFileStream::EntryData(std::uint32_t offset, std::uint32_t size, const std::uint8_t** data) {
    if (offset > fileSize_ || size > fileSize_ - offset) return false;
    if (fromMemory_) {
        // The stream's own copy of the bytes: a slice of it.
        if (offset + std::uint64_t{size} > memory_.size()) return false;
        *data = memory_.data() + offset;
        return true;
    }
    if (size == 0) {
        *data = readBuffer_.get();
        return true;
    }
    if (!InWindow(offset, size)) {
        // Room for the window, or for the entry from a window start up to
        // one page before it.
        const std::size_t need = std::max(kReadWindow, std::size_t{size} + kWindowAlign + kReadSlack);
        if (readBufferSize_ < need) {
            readBuffer_ = AllocateFileBytes(need);
            readBufferSize_ = readBuffer_ ? need : 0;
            windowFill_ = 0;
            if (!readBuffer_) return false;
        }
        // Read in order, the window runs ahead over the following entries,
        // starting on a page of the file (the fastest copy); a jump reads
        // just the entry asked for.
        const bool inOrder = windowFill_ == 0 || offset == nextOffset_;
        const std::uint64_t start = inOrder ? offset - offset % kWindowAlign : offset;
        const std::size_t want =
            inOrder ? static_cast<std::size_t>(std::min<std::uint64_t>(readBufferSize_, fileSize_ - start))
                    : size;
        windowStart_ = start;
        windowFill_ = file_.ReadAt(static_cast<std::int64_t>(start), readBuffer_.get(), want);
        if (offset - start > windowFill_ || size > windowFill_ - (offset - start)) {
            windowFill_ = 0;
            return false;
        }
    }
    nextOffset_ = std::uint64_t{offset} + size;
    *data = readBuffer_.get() + (offset - windowStart_);
    return true;
}

int DbFileStream::AddEntry(const void* data, std::size_t size, const Entry& entry) {
    if (size && !data) return -1;
    // Offsets in the file are 32 bits wide.
    if (size > 0xFFFFFFFFull || heldBytes_ + spoolBytes_ + size > 0xFFFFFFFFull) {
        failed_ = true;
        return -1;
    }
    // Held until the first entry goes to the spool file: the held data come
    // first in the file.
    std::uint8_t* held = nullptr;
    if (size && spoolBytes_ == 0 && heldBytes_ + size <= kHeldDataBytes) held = held_.Take(size);
    WrittenEntry written{entry, held};
    written.place.size = static_cast<std::uint32_t>(size);
    if (!entries_.PushBack(written)) return -1;
    if (held) {
        std::memcpy(held, data, size);
        heldBytes_ += size;
        return 0;
    }
    if (size && !spoolFile_.Write(data, size)) {
        failed_ = true;
        systemError_ = errno;
        return -1;
    }
    spoolBytes_ += size;
    return 0;
}

int DbFileStream::AddResource(const void* data, std::size_t size, FourCharCode type, std::uint16_t id) {
    if (!forWriting_ || !isResource_) return -1;
    Entry e;
    e.type = type;
    e.id = id;
    return AddEntry(data, size, e);
}

int DbFileStream::AddRecord(const void* data, std::size_t size, std::uint8_t attributes,
                            std::uint8_t category, std::uint32_t uniqueId) {
    if (!forWriting_ || isResource_) return -1;
    Entry e;
    e.attributes =
        static_cast<std::uint8_t>((attributes & kRecAttrFlagsMask) | (category & kRecCategoryMask));
    e.uniqueId = uniqueId & 0xFFFFFF;
    return AddEntry(data, size, e);
}

int DbFileStream::Close(std::unique_ptr<DbFileStream> stream, int* systemError) {
    if (systemError) *systemError = 0;
    if (!stream) return -1;
    int result = stream->forWriting_ ? stream->Assemble() : 0;
    if (systemError && result < 0) *systemError = stream->systemError_;
    stream.reset();  // closes the files, deletes the spool file
    return result;
}

int DbFileStream::Assemble() {
    if (failed_) return -1;
    const std::size_t count = entries_.size();
    if (count > kMaxDbEntries) return -1;
    const std::uint64_t listEnd = kDbHeaderSize + static_cast<std::uint64_t>(count) * entrySize_ + kDbGapSize;
    const std::uint64_t dataStart = listEnd + appInfo_.size() + sortInfo_.size();
    if (dataStart + heldBytes_ + spoolBytes_ > 0xFFFFFFFFull) return -1;
    if (spoolBytes_ && !spoolFile_.Flush()) return -1;

    BinaryFile out;
    if (!out.Open(path_, "wb")) {
        systemError_ = errno;
        return -1;
    }

    // Header, list, blocks and the held data go out gathered from where they
    // are, then the spooled data a pooled block at a time.
    GatherWriter head(out);
    if (std::uint8_t* h = head.Room(kDbHeaderSize))
        WriteDbHeader(h, info_, uniqueIdSeed_, appInfo_.empty() ? 0 : static_cast<std::uint32_t>(listEnd),
                      sortInfo_.empty() ? 0 : static_cast<std::uint32_t>(listEnd + appInfo_.size()), count);
    PutDbEntryList(head, count, entrySize_, dataStart, [this](std::size_t i) { return entries_[i].place; });
    const std::uint8_t gap[kDbGapSize] = {};
    head.Copy(gap, kDbGapSize);
    head.Copy(appInfo_.data(), appInfo_.size());
    head.Copy(sortInfo_.data(), sortInfo_.size());
    for (std::size_t i = 0; i < count; ++i)
        if (entries_[i].held) head.Refer(entries_[i].held, entries_[i].place.size);
    bool ok = head.Finish();

    if (ok && spoolBytes_) {
        FileBytes chunk = TakePooledBlock();
        ok = chunk && spoolFile_.Seek(0);
        for (std::uint64_t left = spoolBytes_; ok && left;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPooledBlockSize));
            ok = spoolFile_.Read(chunk.get(), n) == n && out.Write(chunk.get(), n);
            left -= n;
        }
        GivePooledBlock(std::move(chunk));
    }
    if (ok) ok = out.Flush();
    // The first failure's errno: closing a file whose writes failed may
    // report the same failure again.
    if (!ok) systemError_ = errno;
    if (!out.Close() && ok) {
        ok = false;
        systemError_ = errno;
    }
    return ok ? 0 : -1;
}

}  // namespace palm
