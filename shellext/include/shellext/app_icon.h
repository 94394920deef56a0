#pragma once
// The program's own icon: a handheld with a list on its screen, drawn from
// a few shapes. The same shapes give the scalable SVG of the icon theme,
// the PNG sizes, and the thumbnail of a database file without an icon.

#include <string>

#include "shellext/rgba_image.h"

namespace shellext {

// The icon at size x size pixels, anti-aliased, transparent around.
RgbaImage RenderAppIcon(int size);
// The icon as an SVG document (64 x 64 user units).
std::string AppIconSvg();

}  // namespace shellext
