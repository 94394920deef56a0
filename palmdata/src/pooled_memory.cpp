/*
 * Hands out byte ranges cut one after another from pooled blocks, and gives large requests a block
 * of their own. Ranges are not freed singly: they last until Clear, which returns the pooled
 * blocks for reuse.
 */
#include "palmdata/pooled_memory.h"

namespace palm {

// Otherwise a request could exceed a fresh pooled block and make left_ wrap around below.
static_assert(PooledBytes::kOwnBlockAbove <= kPooledBlockSize);

std::uint8_t* PooledBytes::Take(std::size_t size) {
    if (size == 0) return nullptr;
    if (size <= left_) {
        std::uint8_t* to = next_;
        next_ += size;
        left_ -= size;
        return to;
    }
    const bool own = size > kOwnBlockAbove;
    FileBytes block = own ? AllocateFileBytes(size) : TakePooledBlock();
    if (!block) return nullptr;
    std::uint8_t* to = block.get();
    try {
        (own ? own_ : pooled_).push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        if (!own) GivePooledBlock(std::move(block));
        return nullptr;
    }
    // A block of its own leaves next_ and left_ alone, so small requests go on filling the current
    // block.
    if (!own) {
        next_ = to + size;
        left_ = kPooledBlockSize - size;
    }
    return to;
}

void PooledBytes::Clear() {
    for (FileBytes& block : pooled_) GivePooledBlock(std::move(block));
    pooled_.clear();
    own_.clear();
    next_ = nullptr;
    left_ = 0;
}

}  // namespace palm
