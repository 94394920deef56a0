#pragma once
// The entry list of a database file: one entry per record or resource,
// giving where its data start. The byte layout is described in
// palmdata/README.md.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "palmdata/byte_io.h"
#include "palmdata/palm_types.h"

namespace palm {

inline constexpr std::size_t kRecordEntrySize = 8;
inline constexpr std::size_t kResourceEntrySize = 10;

// One entry of the list as found in the file.
struct DbEntryPlace {
    std::uint32_t offset = 0;     // data offset in the file
    std::uint32_t size = 0;       // runs to the next entry's offset (the last: to the end of the file)
    std::uint32_t uniqueId = 0;   // record: 24 bits
    FourCharCode type = 0;        // resource
    std::uint16_t id = 0;         // resource
    std::uint8_t attributes = 0;  // record: flags and category
};

class DbByteSource;
struct DbFileLayout;
int ReadDbFileLayout(DbByteSource& source, DbFileLayout& layout);

// The entry list as it lies in the file, checked once when read: the
// offsets never go backwards and the last lies inside the file, so every
// entry's data are inside the file. Entries are decoded when asked for
// (decoding them all up front costs more than reading a file of small
// records does).
class DbEntryList {
  public:
    std::size_t Count() const { return count_; }
    // Entry `index` (< Count()).
    DbEntryPlace At(std::size_t index) const {
        const std::uint8_t* e = bytes_ + index * entrySize_;
        DbEntryPlace place;
        place.offset = GetU32BE(e + offsetAt_);
        const std::uint32_t end = index + 1 < count_ ? GetU32BE(e + entrySize_ + offsetAt_) : fileSize_;
        place.size = end - place.offset;
        if (offsetAt_) {
            place.type = GetU32BE(e);
            place.id = GetU16BE(e + 4);
        } else {
            place.attributes = e[4];
            place.uniqueId = GetU24BE(e + 5);
        }
        return place;
    }

  private:
    friend int ReadDbFileLayout(DbByteSource& source, DbFileLayout& layout);

    // The list's bytes: in the source's memory, or in owned_ when read from a file.
    const std::uint8_t* bytes_ = nullptr;
    std::unique_ptr<std::uint8_t[]> owned_;
    std::size_t count_ = 0;
    std::size_t entrySize_ = kRecordEntrySize;
    std::size_t offsetAt_ = 0;  // where an entry holds its data offset
    std::uint32_t fileSize_ = 0;
};

}  // namespace palm
