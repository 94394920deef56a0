/*
 * Gathers pieces of output in memory, some copied into room of its own and some merely pointed to,
 * and hands them to the file in one call at Finish. Data given to Refer must stay in place and
 * unchanged until then. A failed allocation clears ok_; later pieces are dropped and Finish writes
 * nothing.
 */
#include "palmdata/gather_writer.h"

#include <cstring>
#include <new>

namespace palm {

void GatherWriter::Add(const std::uint8_t* data, std::size_t size) {
    // Pieces that follow each other in memory go out as one.
    if (!pieces_.empty()) {
        FilePiece& last = pieces_.back();
        if (static_cast<const std::uint8_t*>(last.data) + last.size == data) {
            last.size += size;
            return;
        }
    }
    try {
        pieces_.push_back(FilePiece{data, size});
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
}

void GatherWriter::Copy(const void* data, std::size_t size) {
    if (std::uint8_t* to = Room(size)) std::memcpy(to, data, size);
}

std::uint8_t* GatherWriter::Room(std::size_t size) {
    if (!ok_ || !size) return nullptr;
    std::uint8_t* to = copies_.Take(size);
    if (!to) {
        ok_ = false;
        return nullptr;
    }
    Add(to, size);
    // Add can run out of memory while recording the piece, so ok_ is tested again before the
    // caller gets the room.
    return ok_ ? to : nullptr;
}

void GatherWriter::Refer(const void* data, std::size_t size) {
    if (ok_ && size) Add(static_cast<const std::uint8_t*>(data), size);
}

bool GatherWriter::Finish() {
    if (ok_) ok_ = file_.WritePieces(pieces_.data(), pieces_.size());
    pieces_.clear();
    return ok_;
}

}  // namespace palm
