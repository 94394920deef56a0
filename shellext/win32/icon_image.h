#pragma once
// Windows icons from our RGBA pictures, and handles that free themselves.

#include <windows.h>

#include <memory>
#include <type_traits>

#include "shellext/rgba_image.h"

namespace tallowicon {

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// A 32-bit icon of the picture's size with its alpha channel, and the
// monochrome mask older drawing uses: set where the picture is fully
// transparent (those colour pixels are black), clear elsewhere. Null when
// the system refuses.
UniqueIcon IconFromImage(const shellext::RgbaImage& image);

}  // namespace tallowicon
