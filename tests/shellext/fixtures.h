/*
 * Builds small database files through PalmDbFile and returns their paths, so that tests can read
 * them back as real input. Each writer fills a DbInfo, creates the file, adds its resources or
 * records and closes it before returning. Icon data is copied unchanged from the bitmap fixtures,
 * found through an environment variable or a default folder.
 */
#pragma once
// Handheld database files for the desktop-integration tests, written into
// a folder: applications with icon families from the bitmap fixtures, a
// query application, a record database, and broken files.

#include <palmdata/palm_db_file.h>
#include <palmdata/palm_types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shellext_test {

namespace fs = std::filesystem;

// The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
// empty string, not an error.
inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fs::path BitmapFixture(const std::string& name) {
    const char* data = std::getenv("TALLOW_TEST_DATA");
    // Without the variable the path is relative, so the tests then have to run from the folder
    // that contains tests/data.
    return fs::path(data ? data : "tests/data") / "bitmap" / name;
}

inline fs::path BuildDir() {
    const char* d = std::getenv("TALLOW_BUILD_DIR");
    return d ? fs::path(d) : fs::current_path();
}

// Describes one application to write; an empty icon name leaves that icon family out of the file.
struct Fixture {
    std::string file;       // name in the folder
    std::string largeIcon;  // bitmap fixture of tAIB 1000 ("" none)
    std::string smallIcon;  // of tAIB 1001
};

// An application database (type appl) with the given icon families.
inline fs::path WriteApplication(const fs::path& folder, const Fixture& f, palm::FourCharCode creator = 0) {
    palm::DbInfo info;
    // The database is named after the file without its extension: "App.prc" gives "App".
    info.SetName(fs::path(f.file).stem().string());
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
    info.type = palm::kTypeApplication;
    // A creator of 0 stands for "not given" and is replaced by the default.
    info.creator = creator != 0 ? creator : palm::FourChar("Tst1");
    info.version = 3;
    // Fixed times, 100 apart, so each run writes the same values and the two can be told from each
    // other.
    info.created = 1700000000;
    info.modified = 1700000100;
    palm::PalmDbFile db;
    const fs::path path = folder / f.file;
    db.Create(path, info, 0);
    const std::string name = "Sample App";
    // One byte more than the text, so its closing zero is stored too: 11 bytes for "Sample App".
    // The version below takes 4 bytes for "2.5" in the same way.
    db.AddResource(name.c_str(), name.size() + 1, palm::FourChar("tAIN"), 1000);
    db.AddResource("2.5", 4, palm::FourChar("tver"), 1000);
    for (const auto& [fixture, id] : {std::pair{f.largeIcon, 1000}, std::pair{f.smallIcon, 1001}}) {
        if (fixture.empty()) continue;
        const std::string family = ReadAll(BitmapFixture(fixture));
        db.AddResource(family.data(), family.size(), palm::kResourceAppIcon, static_cast<std::uint16_t>(id));
    }
    db.AddResource("code", 4, palm::FourChar("code"), 1);
    db.Close();
    return path;
}

// A query application with the family in its info block.
inline fs::path WriteQueryApplication(const fs::path& folder, const std::string& file,
                                      const std::string& bitmap) {
    const std::string family = ReadAll(BitmapFixture(bitmap));
    // The block starts with 8 zero bytes; the counted parts follow from offset 8.
    std::vector<std::uint8_t> block(8, 0);
    // Appends a 16-bit number with the high byte first, whatever the machine's own order: 5
    // becomes 00 05. Higher bits are dropped.
    auto word = [&](std::size_t v) {
        block.push_back(static_cast<std::uint8_t>(v >> 8));
        block.push_back(static_cast<std::uint8_t>(v));
    };
    // Appends a part as its length in 16-bit words and then its bytes, padded to an even number.
    // "Web Clip" with its zero has 9 bytes, is padded to 10, and gets the count 5.
    auto words = [&](const std::string& bytes) {
        std::string padded = bytes;
        if (padded.size() % 2) padded += '\0';
        word(padded.size() / 2);
        block.insert(block.end(), padded.begin(), padded.end());
    };
    // The explicit lengths keep the closing zero in the string. This part takes 2 + 4 bytes and
    // the next 2 + 10, so the count of the icon family lies at offset 8 + 6 + 12 = 26.
    words(std::string("1.2\0", 4));
    words(std::string("Web Clip\0", 9));
    words(family);
    // A last part with a count of zero and no bytes.
    word(0);
    palm::DbInfo info;
    info.SetName("Clip");
    info.attributes = palm::kDbAttrLaunchableData | palm::kDbAttrBackup;
    info.type = palm::kTypeQueryApp;
    info.creator = palm::kCreatorQueryApp;
    palm::PalmDbFile db;
    const fs::path path = folder / file;
    db.Create(path, info, 0);
    db.SetAppInfo(block.data(), block.size());
    db.AddRecord("page", 4, 0, 0, 0);
    db.Close();
    return path;
}

// A record database (type DATA) of two records.
inline fs::path WriteRecordDatabase(const fs::path& folder, const std::string& file,
                                    palm::FourCharCode type = palm::FourChar("DATA")) {
    palm::DbInfo info;
    info.SetName("MemoDB");
    info.type = type;
    info.creator = palm::FourChar("memo");
    palm::PalmDbFile db;
    const fs::path path = folder / file;
    db.Create(path, info, 0);
    // The lengths are those of the texts alone, 10 and 6 bytes, so these records have no closing
    // zero.
    db.AddRecord("first memo", 10, 0, 0, 0);
    db.AddRecord("second", 6, 0, 0, 0);
    db.Close();
    return path;
}

}  // namespace shellext_test
