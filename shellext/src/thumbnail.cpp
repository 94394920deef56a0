/*
 * Chooses a picture for a database file and writes it as a PNG. WriteThumbnail reads the icons and
 * passes them to ThumbnailOf, which prefers the large icon, then the small one, then the rendered
 * application icon. SmallIconOf prefers the small icon and shrinks the large one when there is
 * none.
 */
#include "shellext/thumbnail.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"
#include "shellext/app_icon.h"

namespace shellext {

RgbaImage ThumbnailOf(const ApplicationIcons& icons, int size, bool transparent) {
    if (size <= 0 || size > kMaxThumbnailSize) return {};
    RgbaImage canvas;
    if (icons.large)
        canvas = IconCanvas(*icons.large, kLargeIconSide, transparent);
    else if (icons.small)
        canvas = IconCanvas(*icons.small, kSmallIconSide, transparent);
    else
        return RenderAppIcon(size);
    const int side = canvas.width;
    // Enlarges by whole factors only, so each icon pixel becomes an equal square and the result
    // may be smaller than asked: a 32-pixel canvas with size 100 gives 96. Below the canvas side
    // the size is met exactly.
    const int out = size >= side ? side * (size / side) : size;
    return ScaleNearest(canvas, out, out);
}

RgbaImage SmallIconOf(const ApplicationIcons& icons, bool transparent) {
    if (icons.small) return IconCanvas(*icons.small, kSmallIconSide, transparent);
    if (!icons.large) return RenderAppIcon(kSmallIconSide);
    palm::RgbImage large = *icons.large;
    if (transparent && large.HasTransparentColor()) {
        constexpr std::uint32_t kWhite = 0xFFFFFF;
        const std::uint32_t clear = large.TransparentColor();
        // Done on the copy before scaling, so the pixels that were clear go into ScaleToFit as
        // white, not as the transparent colour.
        for (int y = 0; y < large.Height(); ++y)
            for (int x = 0; x < large.Width(); ++x)
                if (large.GetPixel(x, y) == clear) large.SetPixel(x, y, kWhite);
    }
    palm::RgbImage scaled;
    if (large.ScaleToFit(kSmallIconSide, kSmallIconSide, scaled) != 0) return RenderAppIcon(kSmallIconSide);
    return IconCanvas(scaled, kSmallIconSide, transparent);
}

std::string WriteThumbnail(const std::filesystem::path& input, int size, const std::filesystem::path& output,
                           bool transparent) {
    if (size <= 0 || size > kMaxThumbnailSize) return "size out of range";
    ApplicationIcons icons;
    switch (ReadApplicationIcons(input, icons)) {
        case IconReadError::kNone:
            break;
        case IconReadError::kCannotOpen:
            return "not a readable handheld database file";
        case IconReadError::kTooLarge:
            return "too large for a handheld database file";
        case IconReadError::kBadEntry:
            return "an icon resource cannot be read (the file is damaged or cut short)";
    }
    const RgbaImage picture = ThumbnailOf(icons, size, transparent);
    // Written beside the target and renamed: a reader never sees half a file.
    platform::TempFileNextTo temporary(output);
    // Commit runs only after the PNG has been written and closed without error, since || stops at
    // the first failure.
    if (!WriteRgbaPng(picture, temporary.Path()) || !temporary.Commit())
        return "cannot write " + platform::Utf8FromPath(output);
    return "";
}

}  // namespace shellext
