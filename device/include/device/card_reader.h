#pragma once
// CardFileReader: reads pieces of one card file at any offset, for callers
// that serve a file piece by piece (the mounted folder) instead of copying it
// whole. The file stays open on the handheld while the reader lives.
//
// The card requests have no seek that every handheld answers (the helper
// has none), so the reader keeps the file's position: a read that continues
// where the last one ended is one request per block; a read elsewhere opens
// the file again and skips forward, which costs a transfer but is rare
// (programs read files front to back).
//
// Threads: the caller owns the connection while it calls the reader (and
// while the reader is destroyed, which closes the file on the handheld).

#include <cstdint>
#include <string>
#include <vector>

#include "plink/open_guards.h"

namespace device {

class DeviceConnection;

class CardFileReader {
  public:
    CardFileReader() = default;
    CardFileReader(const CardFileReader&) = delete;
    CardFileReader& operator=(const CardFileReader&) = delete;

    // Opens cardPath on `volume` for reading and reads its size. 0, or a
    // mapped card error (-0x2A12 for a folder).
    int Open(DeviceConnection& connection, int volume, const std::string& cardPath);
    std::uint32_t Size() const { return size_; }

    // Copies up to `length` bytes from `offset` into data. The bytes copied
    // (0 at or past the end), or a mapped card error; -16 when the handheld
    // delivered nothing before the end of the file.
    int ReadAt(std::uint64_t offset, std::uint8_t* data, std::uint32_t length);

  private:
    int Reopen();
    // Reads the next block at the file's position into block_.
    int NextBlock();

    DeviceConnection* connection_ = nullptr;
    int volume_ = 0;
    std::string path_;
    plink::OpenCardFile file_;
    std::uint32_t size_ = 0;
    std::uint32_t position_ = 0;       // the handheld's position in the file
    std::uint32_t blockStart_ = 0;     // offset of block_ in the file
    std::vector<std::uint8_t> block_;  // the last block read
};

}  // namespace device
