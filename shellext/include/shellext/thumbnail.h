#pragma once
// The thumbnail of a handheld database file for the desktop's file
// managers: its application icon (handheld_icon.h), scaled up in whole
// steps of the icon's pixels, or the program's icon for a database that has
// none.

#include <filesystem>
#include <string>

#include "shellext/handheld_icon.h"
#include "shellext/rgba_image.h"

namespace shellext {

inline constexpr int kMaxThumbnailSize = 4096;

// The picture for `icons` at `size` (1 .. kMaxThumbnailSize): the large icon
// on its 32 x 32 canvas, else the small one on 16 x 16, scaled by the
// largest whole factor that stays within `size` (nearest neighbour), or
// down to `size` when that is smaller than the canvas.
RgbaImage ThumbnailOf(const ApplicationIcons& icons, int size, bool transparent);

// The 16 x 16 icon of a desktop's small icon views: the small icon on its
// canvas; else the large one scaled down to fit, keeping its proportions,
// on an opaque canvas (in transparent mode its transparent colour turns
// white first, as the scaled picture has no transparent colour); else the
// program's icon. The large icon of those views is ThumbnailOf(icons,
// kLargeIconSide, transparent).
RgbaImage SmallIconOf(const ApplicationIcons& icons, bool transparent);

// Writes the thumbnail of `input` as a PNG to `output`: "" when done,
// otherwise why not (nothing is left at `output` then).
std::string WriteThumbnail(const std::filesystem::path& input, int size, const std::filesystem::path& output,
                           bool transparent);

}  // namespace shellext
