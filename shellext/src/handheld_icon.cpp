/*
 * Finds the application icons inside a handheld database file and paints a decoded icon onto a
 * square RGBA canvas. ReadApplicationIcons checks the file's size, opens a stream and passes it to
 * ReadIcons, which takes the icons either from the application info block of a query application
 * or from the icon resources of a resource database. Both routes decode through FamilyIcon. A
 * database without icons gives kNone with both members empty, so callers must test the members as
 * well as the error. IconCanvas takes no part in the reading and works on one decoded image.
 */
#include "shellext/handheld_icon.h"

#include <palmdata/bitmap.h>
#include <palmdata/icon_cache.h>
#include <palmdata/palm_types.h>

#include <span>
#include <system_error>

#include "db_stream.h"

namespace shellext {
namespace {

// The last bitmap of the family that decodes and fits kMaxIconSide.
std::optional<palm::RgbImage> FamilyIcon(std::span<const std::uint8_t> family) {
    std::optional<palm::RgbImage> icon;
    for (auto& bitmap : palm::DecodePalmBitmapFamily(family, /*decode_16bit=*/true))
        if (bitmap.image && bitmap.image->Width() <= palm::kMaxIconSide &&
            bitmap.image->Height() <= palm::kMaxIconSide)
            icon = std::move(bitmap.image);
    return icon;
}

IconReadError ReadIcons(palm::DbFileStream& stream, ApplicationIcons& icons) {
    icons = {};
    const palm::DbInfo& info = stream.Info();
    if (info.creator == 0) return IconReadError::kNone;
    if (info.IsLaunchableData() && info.IsQueryApplication()) {
        const std::uint8_t* block = nullptr;
        std::size_t size = 0;
        stream.GetAppInfo(&block, &size);
        if (block == nullptr) return IconReadError::kNone;
        const palm::PqaIcons pqa = palm::ExtractPqaIcons(block, size);
        if (!pqa.large.empty()) icons.large = FamilyIcon(pqa.large);
        if (!pqa.small.empty()) icons.small = FamilyIcon(pqa.small);
        return IconReadError::kNone;
    }
    if (!stream.IsResource()) return IconReadError::kNone;
    bool large_seen = false, small_seen = false;
    for (std::size_t i = 0; i < stream.Count() && !(large_seen && small_seen); ++i) {
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        // The null data pointers ask for type and id only; the data is fetched further down, for
        // the two icon ids alone.
        if (stream.ReadResource(static_cast<int>(i), nullptr, nullptr, &type, &id) != 0)
            return IconReadError::kBadEntry;
        if (type != palm::kResourceAppIcon || (id != palm::kLargeIconId && id != palm::kSmallIconId))
            continue;
        bool& seen = id == palm::kLargeIconId ? large_seen : small_seen;
        if (seen) continue;
        // Marked before the decoding, so the first resource of an id counts even when no bitmap in
        // it fits, and a duplicate is skipped.
        seen = true;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (stream.ReadResource(static_cast<int>(i), &data, &size, nullptr, nullptr) != 0)
            return IconReadError::kBadEntry;
        (id == palm::kLargeIconId ? icons.large : icons.small) = FamilyIcon({data, size});
    }
    return IconReadError::kNone;
}

}  // namespace

IconReadError ReadApplicationIcons(const std::filesystem::path& file, ApplicationIcons& icons) {
    icons = {};
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return IconReadError::kCannotOpen;
    if (size > kMaxDatabaseFileSize) return IconReadError::kTooLarge;
    auto stream = palm::DbFileStream::OpenForReading(file);
    if (!stream) return IconReadError::kCannotOpen;
    const IconReadError result = ReadIcons(*stream, icons);
    palm::DbFileStream::Close(std::move(stream));
    return result;
}

RgbaImage IconCanvas(const palm::RgbImage& image, int side, bool transparent) {
    RgbaImage canvas(side, side);
    const bool clear = transparent && image.HasTransparentColor();
    // 0xFF in all four channels is opaque white. With a clear canvas the skipped pixels keep what
    // the RgbaImage constructor gave them.
    if (!clear)
        for (std::size_t i = 0; i < canvas.pixels.size(); ++i) canvas.pixels[i] = 0xFF;
    // A smaller image is centred, rounding down: width 21 on side 32 gives left = 5. A larger one
    // starts at 0, and the loop bounds cut off its right and bottom.
    const int left = image.Width() < side ? (side - image.Width()) / 2 : 0;
    const int top = image.Height() < side ? (side - image.Height()) / 2 : 0;
    for (int y = 0; y < image.Height() && top + y < side; ++y)
        for (int x = 0; x < image.Width() && left + x < side; ++x) {
            const std::uint32_t rgb = image.GetPixel(x, y);
            if (clear && rgb == image.TransparentColor()) continue;
            std::uint8_t* p = canvas.At(left + x, top + y);
            p[0] = static_cast<std::uint8_t>(rgb >> 16);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb);
            p[3] = 0xFF;
        }
    return canvas;
}

}  // namespace shellext
