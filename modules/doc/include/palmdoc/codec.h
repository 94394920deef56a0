#pragma once
// The Palm Doc record compression: the byte-pair scheme that handheld
// document readers decode. One text record is compressed by itself; a
// back-reference never reaches into another record.
//
// Encoding of one compressed record (see modules/doc/README.md):
//   0x01-0x08  the next b bytes are copied unchanged
//   0x00, 0x09-0x7F  the byte itself
//   0x80-0xBF  with the next byte v = b*256 + next: copy (v & 7) + 3 bytes
//              from ((v >> 3) & 0x7FF) bytes back in the output
//   0xC0-0xFF  a space followed by b ^ 0x80

#include <cstddef>
#include <cstdint>
#include <vector>

namespace palmdoc {

// Text bytes per record written by the Doc module.
inline constexpr std::size_t kTextRecordSize = 4096;
// Largest distance and length a back-reference can express.
inline constexpr std::size_t kMaxDistance = 2047;
inline constexpr std::size_t kMaxMatch = 10;
inline constexpr std::size_t kMinMatch = 3;
// The most one record may expand to while decoding. Records of this module
// hold 4096 bytes; other programs stay far below this too, and a handheld
// record cannot hold more than 64 KB of compressed bytes anyway.
inline constexpr std::size_t kMaxDecodedRecord = 65536;

// Compresses one record. Any input size works; the module passes at most
// kTextRecordSize bytes. The result is byte-identical to
// CompressRecordPlainScan: at each position the longest match of 3 to 10
// bytes within the last 2047 bytes (never covering the record's last byte),
// the oldest occurrence of that length, found through an index of the
// earlier positions by their first three bytes.
std::vector<std::uint8_t> CompressRecord(const std::uint8_t* data, std::size_t size);

// Same, appending to out (so a caller can reuse one buffer).
void CompressRecordAppend(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

// The plain forward scan of the window for every candidate length, step by
// step as the format's original writer does it. Slow (kept for checking the
// fast compressor against it, in tests and benchmarks).
std::vector<std::uint8_t> CompressRecordPlainScan(const std::uint8_t* data, std::size_t size);

enum class DecodeResult {
    kOk,           // the whole record was decoded
    kOutputFull,   // the record expands past the limit; the output stops there
    kBadDistance,  // a back-reference reaches before the record's first byte (or is 0)
    kTruncated,    // the record ends inside a literal run or a back-reference
};

// Decodes one compressed record, appending to out. Never reads past
// data + size and never appends more than limit bytes; on a fault it stops
// at the fault and keeps what was decoded before it. Back-references are
// resolved against the bytes this call appended only.
DecodeResult DecompressRecord(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                              std::size_t limit = kMaxDecodedRecord);

const char* DecodeResultText(DecodeResult result);

}  // namespace palmdoc
