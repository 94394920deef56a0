/*
 * Turns an RGBA picture into a Windows icon. One pass over the pixels fills a 32-bit colour bitmap
 * and a 1-bit mask, which CreateIconIndirect then joins. Both bitmaps are freed on return, while
 * the icon belongs to the caller.
 */
#include "icon_image.h"

#include <cstring>
#include <vector>

namespace tallowicon {

UniqueIcon IconFromImage(const shellext::RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0) return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;  // rows from the top, as ours
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap colour(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour || bits == nullptr) return nullptr;

    // Mask rows are padded to 16 bits.
    const int maskStride = ((image.width + 15) / 16) * 2;
    // A width of 17 gives ((17 + 15) / 16) * 2 = 4 bytes a row. All bits start clear, and only
    // fully transparent pixels set theirs.
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(maskStride) * image.height, 0);
    auto* out = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* rgba = image.At(x, y);
            std::uint8_t* bgra = out + (static_cast<std::size_t>(y) * image.width + x) * 4;
            if (rgba[3] == 0) {
                std::memset(bgra, 0, 4);
                // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of
                // its row.
                mask[static_cast<std::size_t>(y) * maskStride + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
                continue;
            }
            bgra[0] = rgba[2];
            bgra[1] = rgba[1];
            bgra[2] = rgba[0];
            bgra[3] = rgba[3];
        }
    // The pixels were written straight to memory, so pending GDI work is finished before GDI uses
    // the bitmap.
    GdiFlush();
    UniqueBitmap monochrome(CreateBitmap(image.width, image.height, 1, 1, mask.data()));
    if (!monochrome) return nullptr;
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmMask = monochrome.get();
    icon.hbmColor = colour.get();
    // The icon keeps copies of both bitmaps.
    return UniqueIcon(CreateIconIndirect(&icon));
}

}  // namespace tallowicon
