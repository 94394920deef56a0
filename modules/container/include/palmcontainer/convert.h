#pragma once
// Any desktop file into a container database and back: the work behind the
// container module's exports.
//
// A container is a copy of the container program (a resource database of
// type appl, the template) with its name and creator replaced, three of its
// resources rewritten and the file's bytes appended:
//   tAIN 1000, tSTR 1000  the database name and a zero byte
//   tSTR 1100             the file size as decimal text and a zero byte
//   BODY 0, 1, ...        the file's bytes, 64000 per resource (none for an
//                         empty file)
// The database name is the file's name with its extension, at most 31
// bytes; the creator is 'C' followed by three characters from the name's
// CRC (palmdata/name_creator.h).

#include <palmdata/palm_types.h>
#include <platform/settings_store.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace palm {
class PalmDbFile;
}

namespace container {

inline constexpr palm::FourCharCode kTypeBody = palm::FourChar("BODY");
inline constexpr palm::FourCharCode kTypeAppName = palm::FourChar("tAIN");
inline constexpr palm::FourCharCode kTypeString = palm::FourChar("tSTR");
inline constexpr std::uint16_t kAppNameId = 1000;
inline constexpr std::uint16_t kShownNameId = 1000;
inline constexpr std::uint16_t kShownSizeId = 1100;
inline constexpr char kCreatorFirst = 'C';
inline constexpr std::size_t kBodySize = 64000;

// Limits of ours: the handheld keeps a database whole in its storage
// memory, and none we talk to has room for more than 64 MiB there; that is
// 1049 BODY resources, far below the 65535 entries a database can count.
inline constexpr std::uint64_t kMaxFileSize = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxBodies = (kMaxFileSize + kBodySize - 1) / kBodySize;

// Results beyond the module's 1 (written) and 0 (nothing written).
inline constexpr int kPathTooLong = -1;  // the output path does not fit the caller's buffer
inline constexpr int kTooLarge = -2;     // the file is larger than kMaxFileSize
inline constexpr int kWriteFailed = -8;  // the output could not be written completely

// "ext" of the module's settings, section "options": the endings the import
// accepts, separated by semicolons; empty: every file.
inline constexpr const char* kDefaultExtensions =
    ".ZIP;.EXE;.DOC;.PPT;.XLS;.PDF;.WPD;.RTF;.ARJ;.TGZ;.RAR;.MP3;.MOV;.WAV";
inline constexpr std::size_t kMaxExtensionsText = 511;
std::string LoadExtensions(const platform::SettingsStore& store);
void SaveExtensions(platform::SettingsStore& store, const std::string& extensions);

// The database name for a file path (see above).
std::string DatabaseNameFor(const std::string& path);
// "report.pdf" -> "report.PRC" (same folder).
std::string ImportOutputPath(const std::string& path);
// A database name as a file name in the export's folder: path separators
// and control bytes become '_', and a name that is empty, "." or ".." is
// replaced, so the file never lands outside that folder. Sets `changed`
// when the result differs from the name.
std::string SafeFileName(const std::string& name, bool& changed);

// 1 when `path` ends in one of the endings (upper-case comparison; the
// ending is the path from its last dot on), or the list is empty; 0 as
// well for a file larger than kMaxFileSize.
int TestImport(const std::string& path, const std::string& extensions);
// Writes the container next to the file. 1 and `output` = its path; 0 when
// the file or the template cannot be read, or the output exists already or
// cannot be created; kTooLarge before anything is written; kWriteFailed
// when writing failed (the partial file is removed).
int Import(const std::string& path, std::span<const std::uint8_t> templateBytes, std::string& output);

// 1 when `db` is a container: resource database, creator made from its
// name, BODY ids 0..n-1 each once (in any order), n at most kMaxBodies.
bool IsContainer(const palm::PalmDbFile& db);
// Hands the BODY resources of `db` to `write` in the database's order
// (empty ones skipped). False when `write` failed.
bool WriteBodies(const palm::PalmDbFile& db,
                 const std::function<bool(const std::uint8_t*, std::size_t)>& write);
// 1 when the type asked is 0 or TEXt and the file is a container.
int TestExport(const std::string& path, std::uint32_t type);
// Writes the BODY resources, in the database's order, to a file named
// after the database beside `path`. 1 and `output` = its path; 0 when the
// database does not open or is no container, or the file exists already or
// cannot be created; kWriteFailed when writing failed (nothing is left).
// `renamed` is set when the database name had to be made safe.
int Export(const std::string& path, std::string& output, bool& renamed);

}  // namespace container
