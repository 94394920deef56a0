#pragma once
// Pictures to picture viewer databases and back: the work behind the
// picture module's exports. The import copies the viewer program (the
// template database) and adds the picture as tiles, a preview and
// thumbnails in place of the viewer's icons; the export rebuilds the
// picture from the tiles.

#include <palmdata/rgb_image.h>
#include <platform/settings_store.h>

#include <cstdint>
#include <span>
#include <string>

namespace palm {
class PalmDbFile;
}

namespace picture {

// Results beyond the module's 1 (written) and 0 (nothing written).
inline constexpr int kPathTooLong = -1;  // the output path does not fit the caller's buffer
inline constexpr int kWriteFailed = -8;  // the output could not be written completely

// "MaxDepth" values.
enum class MaxDepth : std::int32_t { kAdaptToDevice = 0, k256Colours = 1, k16Bit = 2 };
// "exportformat" values.
enum class ExportFormat : std::int32_t { kJpeg = 0, kPng = 1 };

// Options in the module's settings store, section "options".
struct Options {
    bool compress = true;                             // "compress": run-length compress the tiles
    ExportFormat exportFormat = ExportFormat::kJpeg;  // "exportformat"
    std::int32_t maxDepth = 1;  // "MaxDepth", any number (unknown ones mean 256 colours)
};
Options LoadOptions(const platform::SettingsStore& store);
void SaveOptions(platform::SettingsStore& store, const Options& options);

// The mode the options and the handheld allow: 16 or, on a handheld whose
// description has "DISPLAYDEPTH=8", 256 when adapting; 256; 512 for 16 bits.
int ModeForDevice(const Options& options, const std::string& device);

// "trip.2003.jpg" -> "trip.2003.PRC"; "trip.PRC" -> "trip.JPG" or .PNG.
std::string ImportOutputPath(const std::string& path);
std::string ExportOutputPath(const std::string& path, const Options& options);

// 1 when the name has ".JPG"/".JPEG", ".BMP" or ".PNG" (any case) and the
// file decodes as that format, else 0.
int TestImport(const std::string& path);

// What the import did, for messages and tests.
struct ImportReport {
    std::string error;  // why nothing was written
    int mode = 0;       // the mode the picture was stored in
    int tiles = 0;
};

// Writes the viewer database next to the picture, from the viewer
// `templateDb` (a resource database file's bytes). 1 and `output` = its
// path; 0 when no reader takes the picture, the template does not open, or
// the database would replace the picture itself; kWriteFailed when writing
// failed (nothing is left behind).
int Import(const std::string& path, const std::string& device, const Options& options,
           std::span<const std::uint8_t> templateDb, std::string& output, ImportReport* report = nullptr);

// 1 for a resource database of type appl (type 0 or appl asked) whose
// creator is the picture creator of its name, else 0.
int TestExport(const std::string& path, std::uint32_t type);

// Writes the picture of a viewer database next to it as JPEG or PNG. 1 and
// `output` = its path; 0 when the database does not open, has no usable
// picture header, or the picture file would replace the database;
// kWriteFailed when the picture file cannot be written. `error` says why.
int Export(const std::string& path, const Options& options, std::string& output,
           std::string* error = nullptr);

// The picture of an opened viewer database, from its HEAD and BITM
// resources: the padded width by the height, white where tiles are missing
// or short. False (and `error`) for a database without a usable header.
bool PictureFromDatabase(const palm::PalmDbFile& db, palm::RgbImage& image, std::string* error,
                         std::uint64_t maxPixels);

}  // namespace picture
