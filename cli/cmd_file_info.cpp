// tallow-cli file-info PATH...: the header and entry list of database files
// (.PRC, .PDB, .PQA) in a stable "key: value" form (see palmdata/README.md).

#include <cstdio>
#include <ctime>
#include <string>

#include "command.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"
#include "shown_text.h"

namespace {

// Prints one block of "key: value" lines for each database file named on the command line: the
// header fields first, then one "entry" line per resource or record. FileInfo opens the paths in
// turn and hands each open file to PrintDatabase, which reads the header, block sizes and entries
// from it. The values pass through CodeText, IsoLocalTime and Hex on their way to Line, which
// writes to standard output. A path that cannot be opened is reported and the run goes on with the
// next one.
std::string CodeText(palm::FourCharCode code) {
    std::string raw;
    // The high byte comes first: 0x6170706C becomes "appl".
    for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>((code >> shift) & 0xFF);
    return cli::ShownText(raw);
}

// ISO 8601 local time with the offset from UTC: 2003-05-17T14:30:00+02:00.
std::string IsoLocalTime(palm::DesktopTime t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order and signal failure differently:
    // localtime_s returns a non-zero error, localtime_r a null pointer.
    if (localtime_s(&tm, &tt) != 0) return "invalid";
#else
    if (!localtime_r(&tt, &tm)) return "invalid";
#endif
    char buf[64];
    // strftime returns 0 when the text does not fit, and the buffer must not be read then.
    if (!std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm)) return "invalid";
    std::string s = buf;
    // strftime gives +0200; the extended form wants +02:00.
    if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-')) s.insert(s.size() - 2, ":");
    return s;
}

// digits is a minimum width filled up with zeros, so Hex(8, 4) gives "0x0008"; a value with more
// digits is printed in full.
std::string Hex(std::uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

void Line(const char* key, const std::string& value) {
    std::printf("%s: %s\n", key, value.c_str());
}

void PrintDatabase(const std::string& path, const palm::PalmDbFile& db) {
    palm::DbInfo info;
    std::uint32_t seed = 0;
    db.GetDbInfo(&info, &seed);
    const std::uint8_t* raw = db.RawHeader();
    // Header numbers are stored high byte first; the bytes 00 00 01 02 read as 258.
    auto rawTime = [raw](std::size_t offset) {
        return (std::uint32_t(raw[offset]) << 24) | (std::uint32_t(raw[offset + 1]) << 16) |
               (std::uint32_t(raw[offset + 2]) << 8) | std::uint32_t(raw[offset + 3]);
    };

    std::size_t nameCount = 0;
    const palm::FlagName* names = palm::DbAttributeNames(&nameCount);
    std::string attrNames = palm::FlagNamesText(info.attributes, names, nameCount);

    // Only the two sizes are printed. The block pointer is there to satisfy the calls, which is
    // why both can share it.
    const std::uint8_t* block = nullptr;
    std::size_t appSize = 0, sortSize = 0;
    db.GetAppInfo(&block, &appSize);
    db.GetSortInfo(&block, &sortSize);

    Line("file", path);
    Line("name", cli::ShownText(info.Name()));
    Line("kind", palm::DbFileKindName(db.Kind()));
    Line("type", CodeText(info.type));
    Line("creator", CodeText(info.creator));
    Line("attributes", Hex(info.attributes, 4) + (attrNames.empty() ? "" : " (" + attrNames + ")"));
    Line("version", std::to_string(info.version));
    Line("created", IsoLocalTime(info.created));
    Line("modified", IsoLocalTime(info.modified));
    // Tests the four stored bytes, not the converted info.backedUp, so a stored zero prints
    // "never" instead of a date.
    Line("backed-up", rawTime(palm::db_header::kBackedUp) == 0 ? "never" : IsoLocalTime(info.backedUp));
    Line("modification-number", std::to_string(info.modificationNumber));
    Line("unique-id-seed", std::to_string(seed));
    Line("entries", std::to_string(db.EntryCount()));
    Line("app-info-size", std::to_string(appSize));
    Line("sort-info-size", std::to_string(sortSize));
    Line("file-size", std::to_string(db.FileSize()));

    for (std::size_t i = 0; i < db.EntryCount(); ++i) {
        int index = static_cast<int>(i);
        std::size_t size = 0;
        char buf[160];
        if (db.IsResource()) {
            palm::FourCharCode type = 0;
            std::uint16_t id = 0;
            db.GetResource(index, nullptr, &size, &type, &id);
            // The temporary string from CodeText lives until the end of this statement, so its
            // c_str() stays valid during the call.
            std::snprintf(buf, sizeof buf, "index=%zu type=%s id=%u offset=%u size=%zu", i,
                          CodeText(type).c_str(), unsigned(id), unsigned(db.EntryOffset(i)), size);
        } else {
            std::uint8_t attributes = 0, category = 0;
            std::uint32_t uniqueId = 0;
            db.GetRecord(index, nullptr, &size, &attributes, &category, &uniqueId);
            std::snprintf(buf, sizeof buf,
                          "index=%zu attributes=0x%02X category=%u unique-id=%u offset=%u size=%zu", i,
                          unsigned(attributes), unsigned(category), unsigned(uniqueId),
                          unsigned(db.EntryOffset(i)), size);
        }
        Line("entry", buf);
    }
}

int FileInfo(const std::vector<std::string>& args) {
    if (args.empty()) {
        cli::PrintError("file-info", "usage: tallow-cli file-info PATH...");
        return cli::kExitUsage;
    }
    // One failed path is enough for kExitFailure, even when later files print well.
    int result = cli::kExitOk;
    bool first = true;
    for (const std::string& path : args) {
        palm::PalmDbFile db;
        if (!db.Open(path.c_str())) {
            // Pushes out the buffered blocks first, so the error appears after the output of the
            // files before it.
            std::fflush(stdout);
            cli::PrintError("file-info", path + ": " + palm::PalmDbErrorText(db.LastError()));
            result = cli::kExitFailure;
            continue;
        }
        // The blank line goes between printed blocks only; a failed first path leaves first set,
        // so the output never starts with an empty line.
        if (!first) std::printf("\n");
        first = false;
        PrintDatabase(path, db);
    }
    std::fflush(stdout);
    return result;
}

}  // namespace

TALLOW_CLI_COMMAND("file-info", "PATH...", "show the header and entries of .PRC/.PDB/.PQA files", FileInfo);
