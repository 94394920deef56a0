#include "palmdoc/codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace palmdoc {
namespace {

// Turns literals and back-references into bytes, holding back a space so
// that it can join the following character (0xC0-0xFF), then the merge pass
// groups single escaped literals into runs of up to eight.
class Emitter {
  public:
    explicit Emitter(std::vector<std::uint8_t>& out) : out_(out), start_(out.size()) {}

    void Literal(std::uint8_t c) {
        if (space_pending_) {
            space_pending_ = false;
            if (c >= 0x40 && c <= 0x7F) {
                out_.push_back(static_cast<std::uint8_t>(c ^ 0x80));
                return;
            }
            // The held space goes out plainly; a second space is then a
            // plain 0x20 as well, it does not become pending.
            out_.push_back(0x20);
        } else if (c == 0x20) {
            space_pending_ = true;
            return;
        }
        if ((c >= 0x01 && c <= 0x08) || c >= 0x80) {
            out_.push_back(0x01);
            out_.push_back(c);
        } else {
            out_.push_back(c);
        }
    }

    void Reference(std::size_t distance, std::size_t length) {
        if (space_pending_) {
            out_.push_back(0x20);
            space_pending_ = false;
        }
        const unsigned c = static_cast<unsigned>(distance * 8 + (length - kMinMatch));
        out_.push_back(static_cast<std::uint8_t>(0x80 + (c >> 8)));
        out_.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }

    void Finish() {
        if (space_pending_) out_.push_back(0x20);
        space_pending_ = false;
        Merge();
    }

  private:
    // In place: the write position never passes the read position.
    void Merge() {
        std::uint8_t* b = out_.data() + start_;
        const std::size_t n = out_.size() - start_;
        std::size_t r = 0, w = 0;
        while (r < n) {
            const std::uint8_t t = b[r];
            if (t >= 0x80 && t <= 0xBF) {  // back-reference, two bytes
                b[w++] = b[r++];
                b[w++] = b[r++];
            } else if (t == 0x01) {  // escaped literal: start a group
                const std::size_t count_at = w;
                std::uint8_t count = 1;
                b[w++] = 0x01;
                b[w++] = b[r + 1];
                r += 2;
                while (r < n && b[r] == 0x01 && count < 8) {
                    ++count;
                    b[w++] = b[r + 1];
                    r += 2;
                }
                b[count_at] = count;
            } else {
                b[w++] = b[r++];
            }
        }
        out_.resize(start_ + w);
    }

    std::vector<std::uint8_t>& out_;
    std::size_t start_;
    bool space_pending_ = false;
};

constexpr unsigned kHashBits = 12;
constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
constexpr std::int32_t kNone = -1;

inline unsigned Hash3(const std::uint8_t* p) {
    const std::uint32_t key = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    return (key * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

void CompressRecordAppend(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    Emitter emit(out);
    out.reserve(out.size() + 2 * size + 1);

    // Every position with three bytes after it, chained by the hash of
    // those bytes in increasing order; cursor[h] is the oldest chain entry
    // still inside the window (the window only moves forward).
    std::array<std::int32_t, kHashSize> cursor;
    std::array<std::int32_t, kHashSize> tail;
    cursor.fill(kNone);
    tail.fill(kNone);
    std::vector<std::int32_t> next(size >= 3 ? size - 2 : 0, kNone);
    for (std::size_t i = 0; i + 3 <= size; ++i) {
        const unsigned h = Hash3(data + i);
        if (tail[h] == kNone)
            cursor[h] = static_cast<std::int32_t>(i);
        else
            next[static_cast<std::size_t>(tail[h])] = static_cast<std::int32_t>(i);
        tail[h] = static_cast<std::int32_t>(i);
    }

    std::size_t p = 0;
    while (p < size) {
        // A match may not cover the record's last byte: the writer stops
        // growing a candidate when its end reaches the end of the input.
        const std::size_t cap = std::min(kMaxMatch, size - p - 1);
        std::size_t best = 0, best_at = 0;
        if (cap >= kMinMatch) {
            const std::size_t lo = p > kMaxDistance ? p - kMaxDistance : 0;
            const unsigned h = Hash3(data + p);
            std::int32_t i = cursor[h];
            while (i != kNone && static_cast<std::size_t>(i) < lo) i = next[static_cast<std::size_t>(i)];
            cursor[h] = i;
            const std::uint8_t* cur = data + p;
            for (; i != kNone && static_cast<std::size_t>(i) < p; i = next[static_cast<std::size_t>(i)]) {
                const std::uint8_t* cand = data + i;
                // Only a longer match counts: it must agree one past the best.
                if (best != 0 && cand[best] != cur[best]) continue;
                std::size_t len = 0;
                while (len < cap && cand[len] == cur[len]) ++len;
                if (len > best) {  // strictly longer: the oldest of a length wins
                    best = len;
                    best_at = static_cast<std::size_t>(i);
                    if (best == cap) break;
                }
            }
        }
        if (best >= kMinMatch) {
            emit.Reference(p - best_at, best);
            p += best;
        } else {
            emit.Literal(data[p]);
            ++p;
        }
    }
    emit.Finish();
}

std::vector<std::uint8_t> CompressRecord(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    CompressRecordAppend(data, size, out);
    return out;
}

std::vector<std::uint8_t> CompressRecordPlainScan(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * size + 1);
    Emitter emit(out);
    const std::size_t end = size;
    std::size_t p = 0;  // next input byte
    std::size_t e = 1;  // end of the current candidate
    std::size_t w = 0;  // window start
    while (p != end) {
        for (;;) {
            if (p - w > kMaxDistance) w = p - kMaxDistance;
            const std::size_t n = e - p;
            std::size_t f = w;
            while (f < p && std::memcmp(data + f, data + p, n) != 0) ++f;
            if (f < p && n <= kMaxMatch && e != end) {
                w = f;
                ++e;
                continue;
            }
            // A match of n - 1 bytes exists at w.
            if (n - 1 < kMinMatch) {
                emit.Literal(data[p]);
                ++p;
            } else {
                emit.Reference(p - w, n - 1);
                p = e - 1;
            }
            break;
        }
        w = 0;
        if (e != end) ++e;
    }
    emit.Finish();
    return out;
}

DecodeResult DecompressRecord(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                              std::size_t limit) {
    const std::size_t base = out.size();
    // No code expands more than five times (two bytes give at most ten).
    const std::size_t room = std::min(limit, size > SIZE_MAX / 5 ? SIZE_MAX : 5 * size);
    out.resize(base + room);
    std::uint8_t* const start = out.data() + base;
    std::uint8_t* const cap = start + room;
    std::uint8_t* o = start;
    DecodeResult result = DecodeResult::kOk;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i++];
        if (b >= 0x01 && b <= 0x08) {
            if (size - i < b) {
                result = DecodeResult::kTruncated;
                break;
            }
            if (static_cast<std::size_t>(cap - o) < b) {
                result = DecodeResult::kOutputFull;
                break;
            }
            std::memcpy(o, data + i, b);
            o += b;
            i += b;
        } else if (b < 0x80) {
            if (o == cap) {
                result = DecodeResult::kOutputFull;
                break;
            }
            *o++ = b;
        } else if (b >= 0xC0) {
            if (cap - o < 2) {
                result = DecodeResult::kOutputFull;
                break;
            }
            *o++ = 0x20;
            *o++ = static_cast<std::uint8_t>(b ^ 0x80);
        } else {
            if (i == size) {
                result = DecodeResult::kTruncated;
                break;
            }
            const unsigned v = (unsigned{b} << 8) | data[i++];
            const std::size_t distance = (v >> 3) & 0x7FF;
            const std::size_t length = (v & 7) + kMinMatch;
            if (distance == 0 || distance > static_cast<std::size_t>(o - start)) {
                result = DecodeResult::kBadDistance;
                break;
            }
            if (static_cast<std::size_t>(cap - o) < length) {
                result = DecodeResult::kOutputFull;
                break;
            }
            // One byte at a time: an overlapping copy repeats bytes.
            const std::uint8_t* from = o - distance;
            for (std::size_t k = 0; k < length; ++k) *o++ = from[k];
        }
    }
    out.resize(base + static_cast<std::size_t>(o - start));
    return result;
}

const char* DecodeResultText(DecodeResult result) {
    switch (result) {
        case DecodeResult::kOk:
            return "decoded";
        case DecodeResult::kOutputFull:
            return "record expands past the buffer";
        case DecodeResult::kBadDistance:
            return "back-reference before the start of the record";
        case DecodeResult::kTruncated:
            return "record ends inside a code";
    }
    return "unknown";
}

}  // namespace palmdoc
