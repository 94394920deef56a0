// The built handheld programs: each database's resources and sizes, and the
// template layout that the picture and container converters rely on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "palmdata/bitmap.h"
#include "palmdata/byte_io.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

namespace fs = std::filesystem;

namespace {

// Reads the three built handheld programs with the desktop's database reader and checks them
// against the fixed layout that the converters patch. Each test goes through OpenProgram, which
// checks what the three have in common and returns copies of their resources, then picks its own
// with Find and hands the icon family to CheckIconFamily. The programs are located through
// TALLOW_BUILD_DIR, or the current directory when it is unset, so they have to be built before the
// tests run.
constexpr std::size_t kMaxCode = 32 * 1024;
constexpr std::uintmax_t kMaxPrc = 32 * 1024;

fs::path Built(const char* name) {
    const char* dir = std::getenv("TALLOW_BUILD_DIR");
    return fs::path(dir ? dir : ".") / "handheld" / name;
}

struct Resource {
    std::string type;
    std::uint16_t id;
    std::vector<std::uint8_t> data;
};

// Copies the bytes of each entry, so the list stays valid after OpenProgram's local database
// object is gone. Reading stops at the first entry that fails, and a damaged database then shows
// up as missing resources.
std::vector<Resource> Resources(const palm::PalmDbFile& db) {
    std::vector<Resource> out;
    for (int i = 0; i < int(db.EntryCount()); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        if (db.GetResource(i, &data, &size, &type, &id) != 0) break;
        out.push_back({palm::FourCharToText(type), id, std::vector<std::uint8_t>(data, data + size)});
    }
    return out;
}

// The result points into the vector passed in, so that vector must outlive it and stay unchanged.
// The first match wins, and nullptr means the resource is absent.
const Resource* Find(const std::vector<Resource>& rs, const char* type, std::uint16_t id) {
    for (const auto& r : rs)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

// Opens a built program and checks what every program has.
std::vector<Resource> OpenProgram(const char* file, const char* name, const char* creator) {
    palm::PalmDbFile db;
    fs::path path = Built(file);
    // The checks here are EXPECT because gtest's ASSERT macros only work in functions returning
    // void. Open reports success as 1, whereas GetResource reports it as 0.
    EXPECT_EQ(db.Open(path), 1) << path;
    EXPECT_LT(fs::file_size(path), kMaxPrc) << file;
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    EXPECT_STREQ(info.name, name);
    EXPECT_EQ(info.type, palm::kTypeApplication);
    EXPECT_EQ(info.creator, palm::TextToFourChar(creator));
    EXPECT_TRUE(info.IsResource());
    auto rs = Resources(db);
    const Resource* code0 = Find(rs, "code", 0);
    const Resource* code1 = Find(rs, "code", 1);
    EXPECT_TRUE(code0 && code0->data.size() == 24) << file;
    EXPECT_TRUE(code1 && !code1->data.empty() && code1->data.size() < kMaxCode) << file;
    EXPECT_TRUE(Find(rs, "pref", 0) && Find(rs, "tver", 1)) << file;
    EXPECT_FALSE(Find(rs, "data", 0)) << "the programs keep no globals";
    const Resource* ain = Find(rs, "tAIN", 1000);
    EXPECT_TRUE(ain && !ain->data.empty() && ain->data.back() == 0);
    return rs;
}

// The icon family: five bitmaps in a fixed order, uncompressed, no colour
// tables (the picture converter redraws three of them in place).
void CheckIconFamily(const std::vector<std::uint8_t>& family) {
    struct Expect {
        int version, depth, width, height;
    };
    // With these sizes the family takes 104 + 368 + 720 + 16 + 2840 = 4048 bytes, only 48 under
    // the limit checked below. The fourth entry, of depth 0xFF and no size, is a bare 16-byte
    // header between the three standard bitmaps and the double-density one.
    const Expect expect[] = {{2, 1, 32, 22}, {1, 4, 32, 22}, {2, 8, 32, 22}, {1, 0xFF, 0, 0}, {3, 8, 64, 44}};
    ASSERT_LT(family.size(), 4096u) << "the converter only redraws families below 4096 bytes";
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(at + 16, family.size());
        const std::uint8_t* b = family.data() + at;
        int width = palm::GetU16BE(b), height = palm::GetU16BE(b + 2), rowBytes = palm::GetU16BE(b + 4);
        int flags = palm::GetU16BE(b + 6);
        EXPECT_EQ(b[9], expect[i].version);
        EXPECT_EQ(b[8], expect[i].depth);
        EXPECT_EQ(width, expect[i].width);
        EXPECT_EQ(height, expect[i].height);
        EXPECT_EQ(flags & 0x8000, 0) << "compressed";
        EXPECT_EQ(flags & 0x4000, 0) << "colour table";
        std::size_t header = b[9] == 3 ? 24 : 16;
        // Rows carry no padding: 32 pixels at 4 bits are 16 bytes. The 0xFF depth counts as zero
        // bits, so that entry has no pixel data.
        EXPECT_EQ(rowBytes, width * (b[8] == 0xFF ? 0 : b[8]) / 8);
        std::size_t size = header + std::size_t(rowBytes) * std::size_t(height);
        // The first bitmap is 16 + 4 x 22 = 104 bytes, stored as 26. Stepping by 16 plus the
        // pixels only works for 16-byte headers, so the version 3 bitmap with its 24-byte header
        // has to come last.
        if (i < 4) {
            // Versions 1 and 2 count the next offset in 4-byte units; the
            // converter steps by 16 + bytes per row x height.
            EXPECT_EQ(palm::GetU16BE(b + 10) * 4u, size);
            EXPECT_EQ(16 + std::size_t(rowBytes) * std::size_t(height), size);
        } else {
            EXPECT_EQ(b[10], 24);
            EXPECT_EQ(palm::GetU16BE(b + 14), 144) << "double density";
            EXPECT_EQ(palm::GetU32BE(b + 20), 0u) << "the last bitmap";
            EXPECT_EQ(at + size, family.size());
        }
        // The sizes are added up from the headers, so one wrong size shifts the entries after it
        // and makes the final comparison with the family's length fail.
        at += size;
    }
    // The desktop's own decoder reads the four real bitmaps.
    auto decoded = palm::DecodePalmBitmapFamily(family, false);
    EXPECT_EQ(decoded.size(), 4u);
}

TEST(HandheldPrograms, HelperIsTheApplicationTheDesktopInstalls) {
    auto rs = OpenProgram("TallowVFSHelper.PRC", "TallowVFSHelper", "sVFS");
    // Must stop the test here, since the next line dereferences the same lookup.
    ASSERT_TRUE(Find(rs, "tAIB", 1000));
    CheckIconFamily(Find(rs, "tAIB", 1000)->data);

    // The data folder carries this very file.
    const char* dir = std::getenv("TALLOW_BUILD_DIR");
    fs::path shared = fs::path(dir ? dir : ".") / "share" / "tallowmere" / "TallowVFSHelper.PRC";
    std::ifstream a(Built("TallowVFSHelper.PRC"), std::ios::binary), b(shared, std::ios::binary);
    std::vector<char> x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    // Two unreadable files would compare equal as empty vectors, so the content is checked first.
    EXPECT_FALSE(x.empty());
    EXPECT_EQ(x, y) << shared;
}

TEST(HandheldPrograms, ViewerTemplateHasTheIconFamilyTheConverterRedraws) {
    auto rs = OpenProgram("VIEWER.PRC", "Viewer", "PVwr");
    const Resource* icons = Find(rs, "tAIB", 1000);
    ASSERT_TRUE(icons);
    CheckIconFamily(icons->data);
    EXPECT_FALSE(Find(rs, "HEAD", 0)) << "the template carries no picture";
}

TEST(HandheldPrograms, ContainerTemplateHasTheTextsTheConverterReplaces) {
    auto rs = OpenProgram("CONTAIN.PRC", "Container", "CCnt");
    ASSERT_TRUE(Find(rs, "tAIB", 1000));
    CheckIconFamily(Find(rs, "tAIB", 1000)->data);
    const Resource* name = Find(rs, "tSTR", 1000);
    const Resource* size = Find(rs, "tSTR", 1100);
    ASSERT_TRUE(name && size);
    EXPECT_EQ(name->data.back(), 0);
    // Built as a C string, so the comparison covers the text up to its zero byte and ignores what
    // follows.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(size->data.data())), "0");
    EXPECT_FALSE(Find(rs, "BODY", 0));
}

}  // namespace
