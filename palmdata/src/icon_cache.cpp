/*
 * Keeps the icons of handheld programs as PNG files in a folder, one per key, size and colour
 * depth, and turns them back into bitmaps for a list. WriteIconFamily stores what
 * IconImagesOfFamily decodes; LoadCachedIcons takes the deepest image it can read and passes it to
 * BuildListIcons. Both sides build their paths with IconFileName, so a change to the naming or to
 * IconKey leaves existing files unfound. Overloads without a folder use IconFolder().
 */
#include "palmdata/icon_cache.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "palmdata/bitmap.h"
#include "palmdata/byte_io.h"
#include "palmdata/crc16.h"
#include "platform/folders.h"

namespace palm {

namespace {

constexpr int kCurrentDepths[] = {8, 4, 2, 1};
constexpr int kLoadDepths[] = {16, 8, 4, 2, 1};

// Swaps the first and third colour bytes: 0x112233 becomes 0x332211. An image without a
// transparent colour gives kNoMaskColor.
std::uint32_t MaskColorOf(const RgbImage& image) {
    if (!image.HasTransparentColor()) return kNoMaskColor;
    const std::uint32_t c = image.TransparentColor();
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

std::optional<RgbImage> ReadFirstIcon(const std::filesystem::path& folder, std::uint32_t key, IconSize size) {
    // Deepest first; a file that is missing or cannot be read lets the next lower depth have its
    // turn.
    for (int depth : kLoadDepths) {
        RgbImage image;
        if (image.ReadPng(folder / IconFileName(key, size, depth)) == 0) return image;
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t IconKey(FourCharCode type, FourCharCode creator, std::string_view name) {
    // A query application is keyed by the CRC of its name instead of its creator. The name is cut
    // at the first NUL, so padding behind it does not change the key.
    if (IsQueryApplication(type, creator)) {
        const std::size_t nul = name.find('\0');
        if (nul != std::string_view::npos) name = name.substr(0, nul);
        return Crc16(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    }
    return creator;
}

std::uint32_t IconKey(const DbInfo& database) {
    // The name may fill its field without a terminating NUL, so its length is bounded by the
    // field.
    return IconKey(database.type, database.creator,
                   std::string_view(database.name, strnlen(database.name, sizeof database.name)));
}

std::string IconFileName(std::uint32_t key, IconSize size, int depth) {
    char name[64];
    // A large icon with key 0x6d656d6f and depth 8 is named LARGE_6d656d6f_08.PNG.
    std::snprintf(name, sizeof name, "%s_%08x_%02d.PNG", size == IconSize::kLarge ? "LARGE" : "SMALL", key,
                  depth);
    return name;
}

std::filesystem::path IconFolder() {
    return platform::IconsFolder();
}

bool IconCacheIsCurrent(std::uint32_t key, DesktopTime created) {
    return IconCacheIsCurrent(key, created, IconFolder());
}

bool IconCacheIsCurrent(std::uint32_t key, DesktopTime created, const std::filesystem::path& folder) {
    for (int depth : kCurrentDepths) {
        std::error_code ec;
        const auto stamp =
            std::filesystem::last_write_time(folder / IconFileName(key, IconSize::kLarge, depth), ec);
        // A depth without a file is passed over; the first large icon found decides for the whole
        // set.
        if (ec) continue;
        const auto modified = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::file_clock::to_sys(stamp).time_since_epoch())
                                  .count();
        // Compared in whole seconds, and strictly: a file stamped in the same second as the
        // database was created does not count as current.
        return modified > created;
    }
    return false;
}

std::map<int, RgbImage> IconImagesOfFamily(std::span<const std::uint8_t> family) {
    std::map<int, RgbImage> images;
    const std::uint8_t* data = family.data();
    std::size_t remaining = family.size();
    // The loop ends when DecodePalmBitmap has brought remaining down to 0, so the decoder must
    // move on even when it yields no image.
    while (remaining != 0) {
        int depth = 0;
        int density = 0;
        std::optional<RgbImage> image = DecodePalmBitmap(data, remaining, depth, density, false);
        // High-density bitmaps are for the handheld's screen, not for ours.
        if (density != 0 || !image) continue;
        if (image->Width() > kMaxIconSide || image->Height() > kMaxIconSide) continue;
        // Of two bitmaps with the same depth, the later one in the family wins.
        images[depth] = std::move(*image);
    }
    return images;
}

int WriteIconFamily(const std::uint8_t* family, std::size_t size, std::uint32_t key, IconSize size_kind) {
    return WriteIconFamily(family, size, key, size_kind, IconFolder());
}

int WriteIconFamily(const std::uint8_t* family, std::size_t size, std::uint32_t key, IconSize size_kind,
                    const std::filesystem::path& folder) {
    // No key or no family is nothing to store, not an error; the result is 0, as for a family
    // without usable images.
    if (key == 0 || family == nullptr) return 0;
    const auto images = IconImagesOfFamily({family, size});
    if (images.empty()) return 0;
    platform::EnsureFolder(folder);
    int result = 0;
    for (const auto& [depth, image] : images)
        result = image.WritePng(folder / IconFileName(key, size_kind, depth));
    return result;
}

// After 8 skipped bytes come version, title, large and small icon family, in this order, each led
// by a 16-bit count of 2-byte words: a count of 3 means 6 bytes. A block that ends early gives the
// parts found so far. The icon spans point into block, which must outlive them.
PqaIcons ExtractPqaIcons(const std::uint8_t* block, std::size_t size) {
    PqaIcons icons;
    ByteReader in(block, size);
    in.Skip(8);
    const std::size_t version_words = in.U16();
    if (in.ok()) {
        const char* version = reinterpret_cast<const char*>(block + in.position());
        // The count may promise more than the block holds, so the length is limited to what
        // remains; the text ends at the first NUL inside it.
        icons.version.assign(version, strnlen(version, std::min(2 * version_words, in.remaining())));
    }
    in.Skip(2 * version_words);
    const std::size_t title_words = in.U16();
    if (!in.ok()) return icons;
    const std::size_t title_at = in.position();
    const std::size_t title_size = std::min(2 * title_words, in.remaining());
    const char* title = reinterpret_cast<const char*>(block + title_at);
    icons.title.assign(title, strnlen(title, title_size));
    in.Skip(2 * title_words);

    auto family = [&](std::span<const std::uint8_t>& out) {
        const std::size_t words = in.U16();
        if (!in.ok()) return;
        const std::size_t at = in.position();
        const std::size_t bytes = std::min(2 * words, in.remaining());
        if (bytes > 0) out = {block + at, bytes};
        in.Skip(2 * words);
    };
    family(icons.large);
    family(icons.small);
    return icons;
}

CachedIcons BuildListIcons(const RgbImage& large, const RgbImage* small) {
    CachedIcons icons;
    if (auto dib = large.ToDib(32, 32, true)) icons.large = std::move(*dib);
    icons.large_mask = MaskColorOf(large);

    RgbImage scaled;
    if (!small) {
        // Works on a copy, because large stays as the caller gave it. Transparent pixels become
        // white before scaling, so their marker colour is not carried into the small icon.
        RgbImage white = large;
        if (white.HasTransparentColor()) {
            const std::uint32_t t = white.TransparentColor();
            for (int y = 0; y < white.Height(); ++y)
                for (int x = 0; x < white.Width(); ++x)
                    if (white.GetPixel(x, y) == t) white.SetPixel(x, y, 0xFFFFFF);
        }
        white.ScaleToFit(16, 16, scaled);
        // Points to the local image, which lives until the function returns.
        small = &scaled;
    }
    if (auto dib = small->ToDib(16, 16, true)) icons.small = std::move(*dib);
    icons.small_mask = MaskColorOf(*small);
    return icons;
}

std::optional<CachedIcons> LoadCachedIcons(std::uint32_t key) {
    return LoadCachedIcons(key, IconFolder());
}

std::optional<CachedIcons> LoadCachedIcons(std::uint32_t key, const std::filesystem::path& folder) {
    std::optional<RgbImage> large = ReadFirstIcon(folder, key, IconSize::kLarge);
    // Without a large icon there is no result, even if a small one exists.
    if (!large) return std::nullopt;
    std::optional<RgbImage> small = ReadFirstIcon(folder, key, IconSize::kSmall);
    return BuildListIcons(*large, small ? &*small : nullptr);
}

// The pointer leads into the map and is good while that element stays there; null when no image
// has one of the listed depths.
const RgbImage* PreferredIcon(const std::map<int, RgbImage>& images) {
    for (int depth : kLoadDepths) {
        auto it = images.find(depth);
        if (it != images.end()) return &it->second;
    }
    return nullptr;
}

}  // namespace palm
