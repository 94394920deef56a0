#pragma once
// The picture files the module reads and writes: JPEG (libjpeg), Windows
// bitmaps (our own reader) and PNG (palmdata's reader). Every reader checks
// the picture's size against a pixel limit before it allocates anything,
// and fails on truncated or corrupt data instead of guessing.

#include <palmdata/rgb_image.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace picture {

// The largest picture the readers accept: 16384 x 16384 pixels.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{kMaxPictureSide} * kMaxPictureSide;
// Larger files are not read into memory at all.
inline constexpr std::uint64_t kMaxPictureFileSize = std::uint64_t{1} << 30;

enum class ReadError {
    kNone,
    kCannotOpen,     // the file cannot be opened or read
    kNotThisFormat,  // the file does not start like this format
    kTruncated,      // the data ends before the picture does
    kCorrupt,        // the decoder found invalid data
    kTooLarge,       // larger than the pixel limit
    kUnsupported,    // a variant the reader does not decode (CMYK JPEG, 16-bit RLE BMP...)
};
const char* ReadErrorText(ReadError error);

// Each reader fills `image` only on success (kNone). `max_pixels` also
// bounds width and height each to kMaxPictureSide.
ReadError ReadJpeg(std::span<const std::uint8_t> file, palm::RgbImage& image,
                   std::uint64_t max_pixels = kMaxPicturePixels);
ReadError ReadBmp(std::span<const std::uint8_t> file, palm::RgbImage& image,
                  std::uint64_t max_pixels = kMaxPicturePixels);
ReadError ReadPngFile(const std::filesystem::path& path, palm::RgbImage& image);

// Reads the whole file (up to kMaxPictureFileSize bytes).
ReadError ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);

// The picture formats by file name, as the import offers them.
enum class PictureFormat { kNone, kJpeg, kBmp, kPng };
// JPEG for a path containing ".JPG" or ".JPEG" (any case), BMP for ".BMP",
// PNG for ".PNG", in that order.
PictureFormat FormatByName(const std::string& path);

// Tries JPEG, then BMP, then PNG, whatever the name says. On failure
// `error` tells why the reader the name suggests (or the JPEG reader)
// refused.
ReadError ReadPicture(const std::filesystem::path& path, palm::RgbImage& image);
// Whether the file decodes in `format`.
bool DecodesAs(const std::filesystem::path& path, PictureFormat format);

// A baseline JPEG of three RGB components at quality 100, written to a
// temporary file renamed over `path` when complete: 1, or -1 when the file
// cannot be created or written.
int WriteJpeg(const palm::RgbImage& image, const std::filesystem::path& path);
// The same into memory (benchmarks and tests): empty on failure.
std::vector<std::uint8_t> EncodeJpeg(const palm::RgbImage& image, int quality = 100);

}  // namespace picture
