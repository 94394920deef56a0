/*
 * Scales RGBA pictures and moves them to and from PNG files with libpng. Writing goes row by row:
 * WriteRows holds the long-jump code, while WriteRgbaPng owns the file and removes it after a
 * failure. Reading uses the simplified png_image calls, which report errors by their return value,
 * and ReadRgbaPng assigns its output only once everything has succeeded.
 */
#include "shellext/rgba_image.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/utf8_path.h"

namespace shellext {
namespace {

// Bounds the memory a file can ask for: 4096 by 4096 pixels of four bytes are 64 MiB.
constexpr png_uint_32 kMaxReadSide = 4096;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

UniqueFile OpenFile(const std::filesystem::path& path, bool write) {
    return UniqueFile(platform::OpenFile(path, write ? "wb" : "rb"));
}

}  // namespace

RgbaImage ScaleNearest(const RgbaImage& image, int width, int height) {
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) return {};
    RgbaImage out(width, height);
    for (int y = 0; y < height; ++y) {
        // Going from 2 rows to 4, y = 0, 1, 2, 3 reads rows 0, 0, 1, 1. The product is taken in
        // long long so it cannot overflow int, and y < height keeps sy below image.height.
        const int sy = static_cast<int>(static_cast<long long>(y) * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * image.width / width);
            const std::uint8_t* from = image.At(sx, sy);
            std::copy(from, from + 4, out.At(x, y));
        }
    }
    return out;
}

namespace {

// libpng reports errors by a long jump back here; nothing with a destructor
// lives between the jump and its target.
bool WriteRows(std::FILE* file, const RgbaImage& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 on the first pass; a libpng error further down returns here with another
    // value and frees both structures.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, image.At(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WriteRgbaPng(const RgbaImage& image, const std::filesystem::path& path) {
    if (image.width <= 0 || image.height <= 0) return false;
    UniqueFile file = OpenFile(path, /*write=*/true);
    if (!file) return false;
    bool ok = WriteRows(file.get(), image);
    // Closing flushes buffered data, so a full disk may show only here. The fclose stands left of
    // && so that it runs after a failed write too, and release() keeps FileCloser from closing
    // again.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

bool ReadRgbaPng(const std::filesystem::path& path, RgbaImage& image) {
    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    const UniqueFile file = OpenFile(path, /*write=*/false);
    if (!file || !png_image_begin_read_from_stdio(&reader, file.get())) return false;
    if (reader.width > kMaxReadSide || reader.height > kMaxReadSide) {
        png_image_free(&reader);
        return false;
    }
    reader.format = PNG_FORMAT_RGBA;
    RgbaImage read(static_cast<int>(reader.width), static_cast<int>(reader.height));
    if (!png_image_finish_read(&reader, nullptr, read.pixels.data(), 0, nullptr)) {
        png_image_free(&reader);
        return false;
    }
    image = std::move(read);
    return true;
}

}  // namespace shellext
