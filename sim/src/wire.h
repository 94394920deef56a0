/*
 * Converts between byte buffers and integers, text or byte runs, high byte first. Reader moves a
 * cursor through memory it does not own, and a failure sticks, so a caller can make a series of
 * reads and check Ok once at the end. Writer appends to the caller's vector and returns itself for
 * chaining, while PutU16 and PutU32 overwrite bytes that already exist.
 */
#pragma once
// Bounded big-endian reading and writing of wire bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Reads big-endian values from (data, size). Reading past the end fails:
// the reader turns not-ok, returns zeros and stays at the end.
class Reader {
  public:
    // Only the pointer is kept, so the bytes must outlive the reader.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit Reader(const std::vector<std::uint8_t>& bytes) : Reader(bytes.data(), bytes.size()) {}

    bool Ok() const { return ok_; }
    std::size_t Left() const { return size_ - pos_; }
    std::size_t Pos() const { return pos_; }
    const std::uint8_t* Here() const { return data_ + pos_; }

    // Checks without consuming. Comparing with Left() avoids the overflow that pos_ + n could have
    // for a huge n.
    bool Need(std::size_t n) {
        if (!ok_ || Left() < n) {
            ok_ = false;
            pos_ = size_;
            return false;
        }
        return true;
    }
    // A zero may be data or a failure; only Ok tells them apart.
    std::uint8_t U8() { return Need(1) ? data_[pos_++] : 0; }
    std::uint16_t U16() {
        if (!Need(2)) return 0;
        // Bytes 0x01 0x2C give 0x012C, which is 300.
        std::uint16_t v = std::uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t U32() {
        if (!Need(4)) return 0;
        std::uint32_t v = (std::uint32_t(data_[pos_]) << 24) | (std::uint32_t(data_[pos_ + 1]) << 16) |
                          (std::uint32_t(data_[pos_ + 2]) << 8) | std::uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        if (!Need(n)) return {};
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    void Skip(std::size_t n) {
        if (Need(n)) pos_ += n;
    }
    // A zero-terminated text; fails when there is no terminator. The text
    // is cut to `maxLength` characters (the terminator is consumed).
    std::string CString(std::size_t maxLength = 65535) {
        std::size_t end = pos_;
        while (end < size_ && data_[end] != 0) ++end;
        if (!ok_ || end >= size_) {
            ok_ = false;
            pos_ = size_;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
        pos_ = end + 1;
        // Cut after the cursor has moved: "hello" with maxLength 3 returns "hel" but still
        // consumes six bytes.
        if (text.size() > maxLength) text.resize(maxLength);
        return text;
    }
    // The rest of the bytes.
    std::vector<std::uint8_t> Rest() { return Bytes(Left()); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Holds a reference, so the vector must outlive the writer. Bytes already in it stay and count in
// Size and PadEven.
class Writer {
  public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    // Keeps the low 8 bits: 0x1FF is written as 0xFF.
    Writer& U8(std::uint32_t v) {
        out_.push_back(std::uint8_t(v));
        return *this;
    }
    Writer& U16(std::uint32_t v) {
        out_.push_back(std::uint8_t(v >> 8));
        out_.push_back(std::uint8_t(v));
        return *this;
    }
    Writer& U32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out_.push_back(std::uint8_t(v >> s));
        return *this;
    }
    Writer& Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        // The source must not lie inside out_ itself, since inserting a vector's own range is
        // undefined.
        out_.insert(out_.end(), p, p + n);
        return *this;
    }
    Writer& Bytes(const std::vector<std::uint8_t>& b) { return Bytes(b.data(), b.size()); }
    // A zero inside the text is written as it is, and Reader::CString would end there.
    Writer& CString(const std::string& text) {
        Bytes(text.data(), text.size());
        return U8(0);
    }
    Writer& Zeros(std::size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }
    Writer& PadEven() {
        // Evenness is that of the whole vector, not of the last item written.
        if (out_.size() % 2) out_.push_back(0);
        return *this;
    }
    std::size_t Size() const { return out_.size(); }

  private:
    std::vector<std::uint8_t>& out_;
};

// The caller guarantees two writable bytes at p, and four for PutU32; nothing is checked here.
inline void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

}  // namespace sim
