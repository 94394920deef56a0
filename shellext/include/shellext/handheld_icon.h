#pragma once
// The icon of a handheld database file as the desktop shows it: the
// application's own icon read from the file (a query application's from its
// application-info block, any other database's from its tAIB 1000 and 1001
// resources), centred on a 32 x 32 (or 16 x 16) canvas.
//
// Of each bitmap family the last bitmap of at most 35 x 35 pixels that
// decodes (16-bit bitmaps included) is the icon. A database whose creator
// is 0 has no icon of its own.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "palmdata/rgb_image.h"
#include "shellext/rgba_image.h"

namespace shellext {

inline constexpr int kLargeIconSide = 32;
inline constexpr int kSmallIconSide = 16;

// Files larger than this are no handheld database: no handheld has the
// storage for one, and a reader of thumbnails must not spend time on them.
inline constexpr std::uint64_t kMaxDatabaseFileSize = 64ull * 1024 * 1024;

struct ApplicationIcons {
    std::optional<palm::RgbImage> large;
    std::optional<palm::RgbImage> small;
};

enum class IconReadError { kNone, kCannotOpen, kTooLarge, kBadEntry };

// Reads only the header, the entry list and the icon entries. kBadEntry
// when an icon entry cannot be read from the file.
IconReadError ReadApplicationIcons(const std::filesystem::path& file, ApplicationIcons& icons);

// The image centred on a side x side canvas. Transparent mode (the image
// has a transparent colour and `transparent` is set): the canvas and the
// pixels of that colour are fully transparent. Otherwise the canvas is
// opaque white. Pixels outside the canvas are cut.
RgbaImage IconCanvas(const palm::RgbImage& image, int side, bool transparent);

// The "Transparent" setting of the handheld icons (default 1): the
// settings store here, the current user's registry key in the Windows
// shell extension (icon_setting.cpp of each).
bool TransparentIconsSetting();

}  // namespace shellext
