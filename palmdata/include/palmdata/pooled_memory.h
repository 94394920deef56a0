#pragma once
// Memory in pooled blocks (binary_file.h): what is held never moves, and a
// database written after another reuses that one's memory instead of
// having fresh pages faulted in.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "palmdata/binary_file.h"

namespace palm {

// Room for pieces of bytes, packed into pooled blocks; a piece above
// kOwnBlockAbove bytes gets a block of its own.
class PooledBytes {
  public:
    static constexpr std::size_t kOwnBlockAbove = std::size_t{64} * 1024;

    PooledBytes() = default;
    ~PooledBytes() { Clear(); }
    PooledBytes(const PooledBytes&) = delete;
    PooledBytes& operator=(const PooledBytes&) = delete;

    // Room for `size` bytes, not cleared; null when memory runs out (and for
    // size 0).
    std::uint8_t* Take(std::size_t size);
    // Frees all pieces; the blocks go back to the pool.
    void Clear();

  private:
    std::vector<FileBytes> pooled_;
    std::vector<FileBytes> own_;
    std::uint8_t* next_ = nullptr;
    std::size_t left_ = 0;
};

// A growing array of T.
template <typename T>
class PooledArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(sizeof(T) <= kPooledBlockSize && alignof(T) <= alignof(std::max_align_t));

  public:
    static constexpr std::size_t kPerBlock = kPooledBlockSize / sizeof(T);

    PooledArray() = default;
    ~PooledArray() { Clear(); }
    PooledArray(const PooledArray&) = delete;
    PooledArray& operator=(const PooledArray&) = delete;

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return Block(i / kPerBlock)[i % kPerBlock]; }
    const T& operator[](std::size_t i) const { return Block(i / kPerBlock)[i % kPerBlock]; }

    // False when memory runs out (nothing is changed).
    bool PushBack(const T& value) {
        if (size_ == blocks_.size() * kPerBlock) {
            FileBytes block = TakePooledBlock();
            if (!block) return false;
            try {
                blocks_.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                GivePooledBlock(std::move(block));
                return false;
            }
        }
        ::new (static_cast<void*>(&(*this)[size_])) T(value);
        ++size_;
        return true;
    }
    void PopBack() { --size_; }
    // Empties the array; the blocks go back to the pool.
    void Clear() {
        for (FileBytes& block : blocks_) GivePooledBlock(std::move(block));
        blocks_.clear();
        size_ = 0;
    }

  private:
    T* Block(std::size_t b) const { return std::launder(reinterpret_cast<T*>(blocks_[b].get())); }

    std::vector<FileBytes> blocks_;
    std::size_t size_ = 0;
};

}  // namespace palm
