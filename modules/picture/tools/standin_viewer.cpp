/*
 * Builds a small resource database in memory, with a name string and an icon family whose pixels
 * are all 0. StandInIconFamily chains the bitmaps by hand, byte for byte, and StandInViewer stores
 * them through PalmDbFile. That class works on a file, so the database takes a detour through a
 * temporary one, which is read back and deleted.
 */
#include "standin_viewer.h"

#include <palmdata/byte_io.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/palm_types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace picture {
namespace {

constexpr std::size_t kV2Header = 16;
constexpr std::size_t kV3Header = 24;

// A bitmap of version 1 or 2 whose next offset points past its own rows
// (0 for the last).
void AddBitmap(std::vector<std::uint8_t>& out, int w, int h, int bits, int version, bool last) {
    // Rows are padded to 16 bits, so 32 pixels at 1 bit take 4 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>((w * bits + 15) / 16 * 2);
    const std::size_t at = out.size();
    out.resize(at + kV2Header + row_bytes * static_cast<std::size_t>(h), 0);
    // Taken after the resize, which may move the vector's storage.
    std::uint8_t* p = out.data() + at;
    palm::PutU16BE(p, static_cast<std::uint16_t>(w));
    palm::PutU16BE(p + 2, static_cast<std::uint16_t>(h));
    palm::PutU16BE(p + 4, static_cast<std::uint16_t>(row_bytes));
    p[8] = static_cast<std::uint8_t>(bits);
    p[9] = static_cast<std::uint8_t>(version);
    // The offset counts 4-byte units: 16 + 4 * 22 = 104 bytes are stored as 26. The bitmap's size
    // must therefore be a multiple of 4.
    if (!last) palm::PutU16BE(p + 10, static_cast<std::uint16_t>((kV2Header + row_bytes * h) / 4));
}

}  // namespace

std::vector<std::uint8_t> StandInIconFamily() {
    std::vector<std::uint8_t> family;
    AddBitmap(family, 32, 22, 1, 2, false);
    AddBitmap(family, 32, 22, 4, 1, false);
    AddBitmap(family, 32, 22, 8, 2, false);
    // The dummy: width and height 0, depth 255, version 1, next 16 bytes on.
    const std::size_t dummy = family.size();
    family.resize(dummy + kV2Header, 0);
    family[dummy + 8] = 0xFF;
    family[dummy + 9] = 1;
    palm::PutU16BE(family.data() + dummy + 10, kV2Header / 4);
    const std::size_t at = family.size();
    // The next offset of this version 3 header, at byte 20, stays 0 and so ends the chain.
    family.resize(at + kV3Header + 64 * 44, 0);
    std::uint8_t* p = family.data() + at;
    palm::PutU16BE(p, 64);
    palm::PutU16BE(p + 2, 44);
    palm::PutU16BE(p + 4, 64);
    p[8] = 8;
    p[9] = 3;
    p[10] = kV3Header;
    palm::PutU16BE(p + 14, 144);  // double density
    return family;
}

// Returns an empty vector when the temporary file, the database or its closing fails.
std::vector<std::uint8_t> StandInViewer() {
    palm::DbInfo info;
    info.type = palm::kTypeApplication;
    info.creator = palm::FourChar("PVwr");
    info.attributes = palm::kDbAttrResource;
    info.version = 1;
    info.SetName("Picture Viewer");
    char pattern[] = "/tmp/standin-viewer-XXXXXX";
    // mkstemp creates the file and fills in its name; the descriptor is not needed, as the
    // database opens the path itself.
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return {};
    ::close(fd);
    std::vector<std::uint8_t> bytes;
    {
        palm::PalmDbFile db;
        if (db.Create(pattern, info, 0)) {
            const std::string name = "Picture Viewer";
            // The extra byte stores the string's terminating zero.
            db.AddResource(name.c_str(), name.size() + 1, palm::FourChar("tAIN"), 1000);
            const std::vector<std::uint8_t> family = StandInIconFamily();
            db.AddResource(family.data(), family.size(), palm::kResourceAppIcon, 1000);
            // The file is read only after a successful close, when the database is completely
            // written.
            if (db.Close() == 1) {
                if (std::FILE* f = std::fopen(pattern, "rb")) {
                    std::uint8_t buffer[4096];
                    std::size_t n;
                    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                        bytes.insert(bytes.end(), buffer, buffer + n);
                    std::fclose(f);
                }
            }
        }
    }
    // Runs after the inner block, when `db` is already destroyed, and also when creating or
    // closing the database failed.
    std::remove(pattern);
    return bytes;
}

}  // namespace picture
