#include "shellext/thumbnail.h"

#include <random>
#include <system_error>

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
    const int out = size >= side ? side * (size / side) : size;
    return ScaleNearest(canvas, out, out);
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
    std::random_device seed;
    const std::filesystem::path temporary =
        output.parent_path() / ("." + output.filename().string() + "." + std::to_string(seed() & 0xFFFFFF));
    if (!WriteRgbaPng(picture, temporary)) return "cannot write " + output.string();
    std::error_code ec;
    std::filesystem::rename(temporary, output, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return "cannot write " + output.string();
    }
    return "";
}

}  // namespace shellext
