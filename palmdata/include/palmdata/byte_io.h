#pragma once
// Big-endian byte access with bounds: the reader fails (and stays failed)
// instead of reading past the end, so a decoder checks ok() once at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace palm {

inline std::uint16_t GetU16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t GetU24BE(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
}
inline std::uint32_t GetU32BE(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline void PutU16BE(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutU24BE(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}
inline void PutU32BE(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Reads from (data, size). Every read past the end returns zeros and marks
// the reader failed; nothing is ever read outside the buffer.
class ByteReader {
  public:
    ByteReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}

    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ == size_; }

    std::uint8_t U8() {
        const std::uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t U16() {
        const std::uint8_t* p = Take(2);
        return p ? GetU16BE(p) : 0;
    }
    std::uint32_t U24() {
        const std::uint8_t* p = Take(3);
        return p ? GetU24BE(p) : 0;
    }
    std::uint32_t U32() {
        const std::uint8_t* p = Take(4);
        return p ? GetU32BE(p) : 0;
    }
    // Copies n bytes (zeros on failure).
    bool Bytes(void* out, std::size_t n) {
        const std::uint8_t* p = Take(n);
        if (p) {
            if (n) std::memcpy(out, p, n);
        } else if (n) {
            std::memset(out, 0, n);
        }
        return p != nullptr;
    }
    // A pointer to the next n bytes, or null (and failed) when fewer are left.
    const std::uint8_t* Take(std::size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p ? p : reinterpret_cast<const std::uint8_t*>("");
    }
    bool Skip(std::size_t n) { return Take(n) != nullptr; }
    bool Seek(std::size_t position) {
        if (!ok_ || position > size_) {
            ok_ = false;
            return false;
        }
        pos_ = position;
        return true;
    }
    // A NUL-terminated text of at most n bytes taking n bytes.
    std::string FixedText(std::size_t n) {
        const std::uint8_t* p = Take(n);
        if (!p) return {};
        const void* end = std::memchr(p, 0, n);
        std::size_t len = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - p) : n;
        return std::string(reinterpret_cast<const char*>(p), len);
    }
    void Fail() { ok_ = false; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Appends big-endian values to a byte vector.
class ByteWriter {
  public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v) {
        std::uint8_t b[2];
        PutU16BE(b, v);
        out_.insert(out_.end(), b, b + 2);
    }
    void U24(std::uint32_t v) {
        std::uint8_t b[3];
        PutU24BE(b, v);
        out_.insert(out_.end(), b, b + 3);
    }
    void U32(std::uint32_t v) {
        std::uint8_t b[4];
        PutU32BE(b, v);
        out_.insert(out_.end(), b, b + 4);
    }
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (n) out_.insert(out_.end(), p, p + n);
    }
    void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    // The text in a field of n bytes: cut to n - 1 characters, zero-filled.
    void FixedText(const std::string& text, std::size_t n) {
        if (n == 0) return;
        std::size_t len = text.size() < n - 1 ? text.size() : n - 1;
        Bytes(text.data(), len);
        Zeros(n - len);
    }
    std::size_t size() const { return out_.size(); }

  private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace palm
