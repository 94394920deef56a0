#pragma once
// GatherWriter: writes a file from pieces held in memory.

#include <cstddef>
#include <vector>

#include "palmdata/binary_file.h"
#include "palmdata/pooled_memory.h"

namespace palm {

// Writes a file from pieces: Copy keeps a copy of small ones (header,
// entry list) in pooled blocks, Refer keeps only where bytes lie that stay
// as they are until Finish; Finish writes all pieces in order with
// WritePieces, so the data are not gathered into a buffer first. A failure
// (memory, a write) makes every later call a no-op and Finish false.
class GatherWriter {
  public:
    explicit GatherWriter(BinaryFile& file) : file_(file) {}
    GatherWriter(const GatherWriter&) = delete;
    GatherWriter& operator=(const GatherWriter&) = delete;

    void Copy(const void* data, std::size_t size);
    // Room for `size` bytes the caller fills before Finish, written in the
    // place of a copy; null after a failure (and for size 0).
    std::uint8_t* Room(std::size_t size);
    void Refer(const void* data, std::size_t size);
    // Writes the pieces; true when every write succeeded.
    bool Finish();
    bool Ok() const { return ok_; }

  private:
    void Add(const std::uint8_t* data, std::size_t size);

    BinaryFile& file_;
    std::vector<FilePiece> pieces_;
    PooledBytes copies_;
    bool ok_ = true;
};

}  // namespace palm
