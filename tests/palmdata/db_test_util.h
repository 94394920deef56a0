/*
 * Builds database images byte by byte in memory and gives each test a folder to keep them in. An
 * image starts with the header, then takes its entries and data in file order, because each helper
 * adds to the end of the same vector. Offsets are not worked out here: the caller passes them in
 * and must add matching filler and data. The finished bytes can go through a file and be read
 * back, or be checked in place by offset.
 */
#pragma once
// Helpers for the database file tests: hand-built file bytes and a
// temporary folder per test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "palmdata/byte_io.h"
#include "palmdata/palm_types.h"

namespace dbtest {

using Bytes = std::vector<std::uint8_t>;

struct HeaderFields {
    std::string name = "Test DB";
    std::uint16_t attributes = 0;
    std::uint16_t version = 1;
    std::uint32_t created = 0xB0000000;
    std::uint32_t modified = 0xB0000001;
    std::uint32_t backedUp = 0;
    std::uint32_t modificationNumber = 7;
    std::uint32_t appInfoOffset = 0;
    std::uint32_t sortInfoOffset = 0;
    palm::FourCharCode type = palm::FourChar("DATA");
    palm::FourCharCode creator = palm::FourChar("test");
    std::uint32_t uniqueIdSeed = 0x1234;
    std::uint32_t nextRecordList = 0;
    // Nothing derives this from the entries added later, so a test sets it to match them, or to
    // differ on purpose.
    std::uint16_t count = 0;
};

// Field order is the layout: 32 name bytes, two 16-bit and ten 32-bit fields, then the count at
// offset 76, which makes 78 bytes.
inline Bytes Header(const HeaderFields& f) {
    Bytes b;
    palm::ByteWriter w(b);
    w.FixedText(f.name, 32);
    w.U16(f.attributes);
    w.U16(f.version);
    w.U32(f.created);
    w.U32(f.modified);
    w.U32(f.backedUp);
    w.U32(f.modificationNumber);
    w.U32(f.appInfoOffset);
    w.U32(f.sortInfoOffset);
    w.U32(f.type);
    w.U32(f.creator);
    w.U32(f.uniqueIdSeed);
    w.U32(f.nextRecordList);
    w.U16(f.count);
    return b;
}

// Adds 8 bytes: 4 of offset, 1 of attributes, 3 of id. Calls that leave out the id all get 1.
inline void RecordEntry(Bytes& b, std::uint32_t offset, std::uint8_t attributes = 0x40,
                        std::uint32_t uniqueId = 1) {
    palm::ByteWriter w(b);
    w.U32(offset);
    w.U8(attributes);
    w.U24(uniqueId);
}

// Adds 10 bytes (4 + 2 + 4), so data after two entries starts no earlier than 78 + 20 = 98.
inline void ResourceEntry(Bytes& b, palm::FourCharCode type, std::uint16_t id, std::uint32_t offset) {
    palm::ByteWriter w(b);
    w.U32(type);
    w.U16(id);
    w.U32(offset);
}

inline void Append(Bytes& b, std::size_t n, std::uint8_t fill) {
    b.insert(b.end(), n, fill);
}

// A query application with the resource bit set, laid out with 8-byte record
// entries: two entries of 4 and 6 bytes after 2 bytes of filler.
inline Bytes QueryAppWithResourceBit() {
    HeaderFields f;
    f.type = palm::FourChar("pqa ");
    f.attributes = 0x0001;
    f.count = 2;
    Bytes b = Header(f);
    RecordEntry(b, 96);  // 78 + 2 * 8 + 2
    // The first entry's 4 bytes fill 96 to 99.
    RecordEntry(b, 100);
    Append(b, 2, 0);
    Append(b, 4, 1);
    Append(b, 6, 2);
    return b;
}

// Values wrap at 256: seed 250 gives 250, 1, 8. The sequence repeats after 256 bytes.
inline Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// The offset is not checked; four bytes must exist from there.
inline std::uint32_t U32At(const Bytes& b, std::size_t offset) {
    return palm::GetU32BE(b.data() + offset);
}
inline std::uint16_t U16At(const Bytes& b, std::size_t offset) {
    return palm::GetU16BE(b.data() + offset);
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty result.
inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of the checked-in fixtures.
inline std::filesystem::path DataFolder() {
    const char* d = std::getenv("TALLOW_TEST_DATA");
    return std::filesystem::path(d ? d : "tests/data") / "palmdata";
}

// A fresh folder for one test, removed with everything in it afterwards.
class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id separates test programs running at once, the counter tests within one
        // process.
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("palmdata-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids get reused, so an earlier run may have left a folder of this name.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw and so cannot fail the test.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::filesystem::path Path(const std::string& name) const { return folder_ / name; }
    std::filesystem::path folder_;
};

}  // namespace dbtest
