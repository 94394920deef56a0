// tallow-cli icon PATH.prc OUT.png [--size 32|16]: the application icon of a
// database file as the list view shows it: the large (or small) icon,
// centred on its 32 x 32 (16 x 16) canvas, as PNG with its transparent
// colour. Applications carry their icons in tAIB resources 1000 and 1001,
// launchable query applications in their application-info block.

#include <cstdio>
#include <string>

#include "command.h"
#include "palmdata/icon_cache.h"
#include "palmdata/palm_db_file.h"

namespace {

// Writes the icon that the list view shows for one database file to a PNG. Icon parses the
// arguments, FindFamilies locates the large and small icon data, and the images unpacked from them
// go through BuildListIcons. FromDib then turns the bitmap of the wanted size into an image that
// can be saved. Families holds spans, which own nothing, so the open PalmDbFile has to stay alive
// while they are in use.
struct Families {
    std::span<const std::uint8_t> large;
    std::span<const std::uint8_t> small;
};

// A launchable query application is settled by its application-info block alone and never reaches
// the resource scan. Whatever is not found stays an empty span, and a record database of another
// kind gives two empty ones.
Families FindFamilies(const palm::PalmDbFile& db, const palm::DbInfo& info) {
    Families f;
    if (info.IsQueryApplication() && info.IsLaunchableData()) {
        const std::uint8_t* block = nullptr;
        std::size_t size = 0;
        if (db.GetAppInfo(&block, &size)) {
            const palm::PqaIcons icons = palm::ExtractPqaIcons(block, size);
            f.large = icons.large;
            f.small = icons.small;
        }
        return f;
    }
    if (!db.IsResource()) return f;
    for (std::size_t i = 0; i < db.EntryCount(); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        // Here zero means success; an entry that cannot be read is skipped and the search goes on.
        if (db.GetResource(static_cast<int>(i), &data, &size, &type, &id) != 0) continue;
        if (type != palm::kResourceAppIcon) continue;
        // The first entry with data wins. A second one with the same id is ignored, but an empty
        // one does not keep a later one out.
        if (id == palm::kLargeIconId && f.large.empty()) f.large = {data, size};
        if (id == palm::kSmallIconId && f.small.empty()) f.small = {data, size};
    }
    return f;
}

// The list view's bitmap back into an image: blue, green, red, bottom-up.
palm::RgbImage FromDib(const palm::Dib& dib, std::uint32_t mask) {
    palm::RgbImage image;
    image.Create(dib.width, dib.height);
    for (int y = 0; y < dib.height; ++y) {
        for (int x = 0; x < dib.width; ++x) {
            const std::uint8_t* p = dib.PixelAt(x, y);
            // The bytes lie as blue, green, red and SetPixel gets red in the high position: 10 20
            // 30 (hex) becomes 0x302010.
            image.SetPixel(x, y, (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
        }
    }
    // The mask has red in its low byte, so the outer bytes are swapped to match the pixels:
    // 0xFF8040 becomes 0x4080FF. With kNoMaskColor the image gets no transparent colour.
    if (mask != palm::kNoMaskColor)
        image.SetTransparentColor(((mask & 0xFF) << 16) | (mask & 0xFF00) | ((mask >> 16) & 0xFF));
    return image;
}

// Compares addresses, not pixels, so image must point into this very map; a copy would give 0.
int DepthOf(const std::map<int, palm::RgbImage>& images, const palm::RgbImage* image) {
    for (const auto& [depth, candidate] : images)
        if (&candidate == image) return depth;
    return 0;
}

int Icon(const std::vector<std::string>& args) {
    const char* name = "icon";
    std::vector<std::string> plain;
    int size = 32;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        if (a == "--size") {
            if (i + 1 >= args.size()) {
                cli::PrintError(name, "--size needs 32 or 16");
                return cli::kExitUsage;
            }
            value = args[++i];
        } else if (a.rfind("--size=", 0) == 0) {
            // Skips the seven characters of "--size=".
            value = a.substr(7);
        } else if (a.size() > 1 && a[0] == '-') {
            cli::PrintError(name, "unknown option " + a);
            return cli::kExitUsage;
        } else {
            // Paths may stand before, between or after the options. A lone "-" also counts as a
            // path, because the option test wants more than one character.
            plain.push_back(a);
            continue;
        }
        if (value != "32" && value != "16") {
            cli::PrintError(name, "--size is 32 or 16, not " + value);
            return cli::kExitUsage;
        }
        // Cannot throw, as only "32" and "16" get this far. When --size is repeated, the last one
        // counts.
        size = std::stoi(value);
    }
    if (plain.size() != 2) {
        cli::PrintError(name, "usage: tallow-cli icon PATH.prc OUT.png [--size 32|16]");
        return cli::kExitUsage;
    }
    const std::string& path = plain[0];
    const std::string& out = plain[1];

    palm::PalmDbFile db;
    if (db.Open(std::filesystem::path(path)) != 1) {
        cli::PrintError(name, "cannot read " + path + ": " + palm::PalmDbErrorText(db.LastError()));
        return cli::kExitFailure;
    }
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    const Families families = FindFamilies(db, info);
    // Both maps must live to the end of the function: DepthOf later looks up the addresses of the
    // chosen images in them.
    const auto large_images = palm::IconImagesOfFamily(families.large);
    const auto small_images = palm::IconImagesOfFamily(families.small);
    const palm::RgbImage* large = palm::PreferredIcon(large_images);
    if (!large) {
        // The longer message means that icon data was found but held no image PreferredIcon would
        // choose.
        cli::PrintError(name, path + " has no application icon" +
                                  (families.large.empty() ? std::string() : " the list view can show"));
        return cli::kExitNotFound;
    }
    // May be null. The large icon is required, the small one is not, and BuildListIcons is called
    // either way.
    const palm::RgbImage* small = palm::PreferredIcon(small_images);
    const palm::CachedIcons icons = palm::BuildListIcons(*large, small);
    const palm::RgbImage picture =
        size == 32 ? FromDib(icons.large, icons.large_mask) : FromDib(icons.small, icons.small_mask);
    if (picture.WritePng(out) != 1) {
        cli::PrintError(name, "cannot write " + out);
        return cli::kExitFailure;
    }
    std::string from;
    // Keeps source from being null: without a small icon, a request for 16 has no bitmap of its
    // own to describe.
    if (size == 32 || small) {
        const palm::RgbImage* source = size == 32 ? large : small;
        const int depth = DepthOf(size == 32 ? large_images : small_images, source);
        from = std::to_string(depth) + "-bit " + std::to_string(source->Width()) + " x " +
               std::to_string(source->Height()) + " bitmap";
    } else {
        from = "large icon scaled down";
    }
    std::printf("%s: %d x %d icon from the %s\n", out.c_str(), size, size, from.c_str());
    return cli::kExitOk;
}

}  // namespace

TALLOW_CLI_COMMAND("icon", "PATH.prc OUT.png [--size 32|16]",
                   "write the application icon of a database file as the list view shows it", Icon);
