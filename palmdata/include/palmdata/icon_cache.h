#pragma once
// The application-icon cache: icons of handheld applications, decoded once
// from their bitmap families and kept as PNG files in the ICONS folder of
// the cache folder, named by an icon key and the bitmap depth:
//   LARGE_<key, 8 lower-case hex digits>_<depth, 2+ digits>.PNG
//   SMALL_<key>_<depth>.PNG
// The list view loads its icons from these files only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "palmdata/palm_types.h"
#include "palmdata/rgb_image.h"

namespace palm {

inline constexpr std::uint16_t kLargeIconId = 1000;  // tAIB 1000
inline constexpr std::uint16_t kSmallIconId = 1001;  // tAIB 1001

// Icons larger than this in either direction are not cached.
inline constexpr int kMaxIconSide = 35;

// The list view's mask colour for an icon without a transparent colour.
inline constexpr std::uint32_t kNoMaskColor = 1;

enum class IconSize { kLarge, kSmall };

// The key the icons of a database are filed under: for a query application
// (type "pqa ", creator "clpr") the CRC-16/XMODEM of its name, otherwise its
// creator. Card files have key 0 (no icon).
std::uint32_t IconKey(FourCharCode type, FourCharCode creator, std::string_view name);
std::uint32_t IconKey(const DbInfo& database);

// "LARGE_73564653_08.PNG" / "SMALL_..." (no folder).
std::string IconFileName(std::uint32_t key, IconSize size, int depth);

// The ICONS folder of the cache folder (created when missing).
std::filesystem::path IconFolder();

// True when a large icon file exists for the key and was modified after
// `created`: the file of the first of the depths 8, 4, 2, 1 that exists
// decides. False when none exists.
bool IconCacheIsCurrent(std::uint32_t key, DesktopTime created);
bool IconCacheIsCurrent(std::uint32_t key, DesktopTime created, const std::filesystem::path& folder);

// The images the cache takes from a family, by depth: bitmaps decoded with
// 16-bit decoding off, at most kMaxIconSide square, without a density
// (version 3 bitmaps are left out); a later bitmap of a depth replaces an
// earlier one.
std::map<int, RgbImage> IconImagesOfFamily(std::span<const std::uint8_t> family);

// Decodes a family and writes one PNG per cached image (see
// IconImagesOfFamily) into the folder, which is created when missing.
// Returns the result of the last write: 1 written, -1 failed, 0 nothing
// written (key 0, or no bitmap qualified).
int WriteIconFamily(const std::uint8_t* family, std::size_t size, std::uint32_t key, IconSize size_kind);
int WriteIconFamily(const std::uint8_t* family, std::size_t size, std::uint32_t key, IconSize size_kind,
                    const std::filesystem::path& folder);

// The version, title and icon families of a query application's info block. Lengths
// in the block are counted in 16-bit words. A family of length 0, or one
// whose length field is missing, is empty; a family running past the end
// of the block is cut at the end.
struct PqaIcons {
    std::string version;
    std::string title;
    std::span<const std::uint8_t> large;
    std::span<const std::uint8_t> small;
};
PqaIcons ExtractPqaIcons(const std::uint8_t* block, std::size_t size);

// The pair of icons the list view shows for one key: 32 x 32 and 16 x 16
// bitmaps (blue, green, red) with their mask colours in the order
// 0x00BBGGRR, or kNoMaskColor when the icon has no transparent colour.
struct CachedIcons {
    Dib large;
    std::uint32_t large_mask = kNoMaskColor;
    Dib small;
    std::uint32_t small_mask = kNoMaskColor;
};

// Builds the pair from a large image and, when there is one, a small image.
// Without a small image the small icon is the large one with its
// transparent pixels turned white, scaled to fit 16 x 16.
CachedIcons BuildListIcons(const RgbImage& large, const RgbImage* small);

// Reads the large and small icon files of the key (the first of the depths
// 16, 8, 4, 2, 1 that reads) and builds the pair. None when no large icon
// file reads.
std::optional<CachedIcons> LoadCachedIcons(std::uint32_t key);
std::optional<CachedIcons> LoadCachedIcons(std::uint32_t key, const std::filesystem::path& folder);

// The first of the depths 16, 8, 4, 2, 1 that `images` holds, or null.
const RgbImage* PreferredIcon(const std::map<int, RgbImage>& images);

}  // namespace palm
