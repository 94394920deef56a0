#pragma once
// Text files to Palm Doc databases (type TEXt, creator REAd) and back: the
// work behind the Doc module's exports. Text bytes are carried unchanged;
// only line breaks are converted (CR dropped on import, CR LF written on
// export).
//
// Record 0 of a Doc database (16 bytes, big-endian):
//   0 compression (2 compressed, 1 not)   2 reserved 0
//   4 text length (sum of the uncompressed record sizes)
//   8 number of text records   10 text record size (4096)   12 position 0

#include <platform/settings_store.h>

#include <cstdint>
#include <functional>
#include <string>

namespace palm {
class PalmDbFile;
}

namespace palmdoc {

inline constexpr std::uint16_t kCompressed = 2;
inline constexpr std::uint16_t kUncompressed = 1;
inline constexpr std::size_t kHeaderRecordSize = 16;

// Results beyond the module's 1 (written) and 0 (nothing written).
inline constexpr int kPathTooLong = -1;  // the output path does not fit the caller's buffer
inline constexpr int kWriteFailed = -8;  // the output could not be written completely

// Options in the module's settings store, section "options".
struct Options {
    bool compress = true;  // "compress": import writes compressed records
    bool txtonly = true;   // "txtonly": import takes only names ending in .TXT
};
Options LoadOptions(const platform::SettingsStore& store);
void SaveOptions(platform::SettingsStore& store, const Options& options);

// "notes.old.txt" -> "notes.old.PDB" and "notes.old.TXT" (same folder); the
// extension is looked for in the file name only.
std::string ImportOutputPath(const std::string& path);
std::string ExportOutputPath(const std::string& path);
// The database name: the file name up to its first dot, at most 31 characters.
std::string DatabaseNameFor(const std::string& path);

// 1 when the file looks like text (or is named *.TXT), else 0.
int TestImport(const std::string& path, const Options& options);
// Writes the Doc database next to the text file. 1 and `output` = its
// path; 0 when the text cannot be read or the database cannot be created
// (or is the input file itself, or the text needs more records than a
// database can hold); 0 as well when record 0 could not be added
// (the file is written anyway); kWriteFailed when writing failed (the
// partial file is removed).
int Import(const std::string& path, const Options& options, std::string& output);

// 1 when the file is a record database of type TEXt (type 0 or TEXt asked).
int TestExport(const std::string& path, std::uint32_t type);
// Writes the text next to the database file. 1 and `output` = its path;
// 0 when the database does not open, the text file cannot be created, or
// record 0 is shorter than 16 bytes; kWriteFailed when writing failed.
int Export(const std::string& path, std::string& output);

// The text of an opened Doc database, record by record through `write`
// (which returns false when it could not write): 1; 0 when record 0 is
// shorter than 16 bytes; kWriteFailed when `write` failed. Reads records 1
// to the count of record 0, stopping at the first that is missing; faulty
// compressed records give their text up to the fault.
int DatabaseToText(const palm::PalmDbFile& db, const std::function<bool(const std::string&)>& write);

// The export's line-break conversion of one record's text, appended to out:
// CR LF, a lone CR and an LF not followed by CR each become CR LF; LF
// followed by CR becomes LF; everything else is unchanged.
void AppendWithLineBreaks(const std::uint8_t* text, std::size_t size, std::string& out);

}  // namespace palmdoc
