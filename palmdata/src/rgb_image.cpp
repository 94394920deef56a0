/*
 * Keeps an image as packed rows of three bytes per pixel, in red, green, blue order, with an
 * optional transparent colour, and scales it, lays it out as a bitmap and reads or writes it as
 * PNG. The other methods rely on the pixel buffer matching width_ and height_, which Create and
 * TruncateRows set together. Scaling works on separate images and moves the result over at the
 * end, so a failure leaves the target as it was. For PNG, the methods own the file, the libpng
 * structures and the state, and the helpers make the calls that may jump out on an error.
 */
#include "palmdata/rgb_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace palm {

// Makes a black image without a transparent colour. The old contents are dropped first, so a
// failure leaves an empty image, not the previous one. A width or height of 0 is accepted.
bool RgbImage::Create(int width, int height) {
    width_ = 0;
    height_ = 0;
    pixels_.clear();
    ClearTransparentColor();
    if (width < 0 || height < 0) return false;
    // Multiplied in 64 bits, since 65536 * 65536 would overflow an int and could slip under the
    // limit.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > kMaxPixels) return false;
    try {
        pixels_.assign(static_cast<std::size_t>(pixels) * 3, 0);
    } catch (const std::bad_alloc&) {
        pixels_.clear();
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

// Returns 0xRRGGBB. A position outside the image gives 0, which cannot be told apart from black.
std::uint32_t RgbImage::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Positions outside the image are ignored, and so are the top eight bits of the colour.
void RgbImage::SetPixel(int x, int y, std::uint32_t color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    p[0] = static_cast<std::uint8_t>(color >> 16);
    p[1] = static_cast<std::uint8_t>(color >> 8);
    p[2] = static_cast<std::uint8_t>(color);
}

// Keeps the top rows and can only shrink: a height that is negative or not below the present one
// changes nothing.
void RgbImage::TruncateRows(int height) {
    if (height < 0 || height >= height_) return;
    height_ = height;
    pixels_.resize(static_cast<std::size_t>(width_) * height_ * 3);
    // With no rows left, both sizes go to 0 together.
    if (height_ == 0) width_ = 0;
}

// ---------------------------------------------------------------------------
// Scaling

int RgbImage::ScaleToFit(int max_width, int max_height, RgbImage& target) const {
    if (Empty() || max_width <= 0 || max_height <= 0) return -1;
    // Whole percent, then truncated: (W * 100 / width) * height / 100.
    const std::int64_t h = static_cast<std::int64_t>(max_width) * 100 / width_ * height_ / 100;
    int new_width;
    int new_height;
    if (h <= max_height) {
        new_width = max_width;
        new_height = static_cast<int>(h);
    } else {
        // Too tall at full width, so the height decides. 100x400 into 160x160: h is 640, then 160
        // * 100 / 400 = 40 percent of 100 gives 40x160.
        const std::int64_t w = static_cast<std::int64_t>(max_height) * 100 / height_ * width_ / 100;
        if (w > max_width) return -1;
        new_width = static_cast<int>(w);
        new_height = max_height;
    }
    if (new_width == 0 || new_height == 0) return -1;
    return Resample(new_width, new_height, target);
}

// Scales into a temporary, so this image keeps its pixels if scaling fails.
int RgbImage::ScaleToFit(int max_width, int max_height) {
    RgbImage scaled;
    if (ScaleToFit(max_width, max_height, scaled) != 0) return -1;
    *this = std::move(scaled);
    return 0;
}

namespace {

// The source indices and weights that make up one target index.
struct Contribution {
    int first = 0;
    std::vector<double> weights;
};

// Builds a triangle filter for one axis. When enlarging, it reaches one source pixel to each side,
// which is linear interpolation. When shrinking, it widens to 1 / s, so that source pixels between
// the sample points still count. From 4 to 2, s is 0.5, and target 1 sits at source 2 with weights
// 0, 0.25, 0.5, 0.25 for sources 0 to 3.
std::vector<Contribution> Contributions(int target_length, int source_length) {
    const double s = static_cast<double>(target_length) / source_length;
    const double support = s >= 1.0 ? 1.0 : 1.0 / s;
    const double factor = s >= 1.0 ? 1.0 : s;
    std::vector<Contribution> table(static_cast<std::size_t>(target_length));
    for (int j = 0; j < target_length; ++j) {
        // Target index j mapped back to a source position; index 0 falls exactly on source 0.
        const double g = j / s;
        const int lo = std::max(0, static_cast<int>(std::floor(g - support)));
        const int hi = std::min(source_length - 1, static_cast<int>(std::ceil(g + support)));
        Contribution& c = table[static_cast<std::size_t>(j)];
        c.first = lo;
        double sum = 0;
        for (int k = lo; k <= hi; ++k) {
            const double w = factor * std::max(0.0, 1.0 - std::fabs((g - k) * factor));
            c.weights.push_back(w);
            sum += w;
        }
        // At the borders part of the triangle is cut off and the sum falls short of 1, which would
        // darken the edge. From 4 to 2, target 0 has 0.5 and 0.25, which become 2/3 and 1/3.
        if (sum > 0)
            for (double& w : c.weights) w /= sum;
    }
    return table;
}

// Truncates a weighted sum. The normalised weights add up to 1 only within
// rounding error; the small allowance keeps a plain colour from losing one
// step (153 coming out as 152.99999).
std::uint8_t Channel(double v) {
    v += 1e-6;
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);  // truncates
}

}  // namespace

// Filters in two passes, first along the rows and then down the columns, so each pixel needs two
// short sums instead of one over a whole area. The transparent colour is not carried over to the
// result.
int RgbImage::Resample(int new_width, int new_height, RgbImage& target) const {
    if (Empty() || new_width <= 0 || new_height <= 0) return -1;
    // The image between the passes has the new width and the old height, so it can be larger than
    // both ends: 10x1000 to 1000x10 passes through 1000x1000.
    if (static_cast<std::uint64_t>(new_width) * height_ > kMaxPixels) return -1;

    // Rows: width -> new width.
    RgbImage rows;
    if (!rows.Create(new_width, height_)) return -1;
    const auto across = Contributions(new_width, width_);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* src = pixels_.data() + static_cast<std::size_t>(y) * width_ * 3;
        std::uint8_t* dst = rows.Data() + static_cast<std::size_t>(y) * new_width * 3;
        for (int j = 0; j < new_width; ++j) {
            const Contribution& c = across[static_cast<std::size_t>(j)];
            double r = 0, g = 0, b = 0;
            for (std::size_t i = 0; i < c.weights.size(); ++i) {
                const std::uint8_t* p = src + (static_cast<std::size_t>(c.first) + i) * 3;
                r += c.weights[i] * p[0];
                g += c.weights[i] * p[1];
                b += c.weights[i] * p[2];
            }
            dst[3 * j] = Channel(r);
            dst[3 * j + 1] = Channel(g);
            dst[3 * j + 2] = Channel(b);
        }
    }

    // Columns: height -> new height.
    RgbImage out;
    if (!out.Create(new_width, new_height)) return -1;
    const auto down = Contributions(new_height, height_);
    const std::size_t stride = static_cast<std::size_t>(new_width) * 3;
    for (int j = 0; j < new_height; ++j) {
        const Contribution& c = down[static_cast<std::size_t>(j)];
        std::uint8_t* dst = out.Data() + static_cast<std::size_t>(j) * stride;
        // x counts bytes, not pixels. The same channel of the pixel below is always stride bytes
        // further on, so one loop serves all three channels.
        for (std::size_t x = 0; x < stride; ++x) {
            double v = 0;
            for (std::size_t i = 0; i < c.weights.size(); ++i)
                v += c.weights[i] * rows.Data()[(static_cast<std::size_t>(c.first) + i) * stride + x];
            dst[x] = Channel(v);
        }
    }
    // Moved only now that this image is no longer read, so target may be this same image.
    target = std::move(out);
    return 0;
}

int RgbImage::Resample(int new_width, int new_height) {
    RgbImage scaled;
    if (Resample(new_width, new_height, scaled) != 0) return -1;
    *this = std::move(scaled);
    return 0;
}

// ---------------------------------------------------------------------------
// Device-independent bitmap

std::optional<Dib> RgbImage::ToDib(int canvas_width, int canvas_height, bool swap_red_blue) const {
    if (canvas_width <= 0 || canvas_height <= 0) return std::nullopt;
    if (static_cast<std::uint64_t>(canvas_width) * canvas_height > kMaxPixels) return std::nullopt;
    Dib dib;
    dib.width = canvas_width;
    dib.height = canvas_height;
    // Bitmap rows take a multiple of four bytes: a width of 5 needs 15 and gets 16. The padding
    // stays zero, as the fill below covers pixels only.
    dib.stride = (canvas_width * 3 + 3) & ~3;
    dib.bits.assign(static_cast<std::size_t>(dib.stride) * canvas_height, 0);

    // The background in the same byte order as the pixels, so that a
    // transparent pixel and the canvas around the image match.
    const std::uint32_t fill = has_transparent_ ? transparent_ : 0xFFFFFF;
    std::uint8_t fill_bytes[3] = {static_cast<std::uint8_t>(fill >> 16), static_cast<std::uint8_t>(fill >> 8),
                                  static_cast<std::uint8_t>(fill)};
    if (swap_red_blue) std::swap(fill_bytes[0], fill_bytes[2]);
    for (int y = 0; y < canvas_height; ++y) {
        std::uint8_t* row = dib.bits.data() + static_cast<std::size_t>(y) * dib.stride;
        for (int x = 0; x < canvas_width; ++x) std::memcpy(row + 3 * x, fill_bytes, 3);
    }

    // 100 pixels on a canvas of 160 start at 30 and are copied whole; 200 pixels start at 0 and
    // are cut to 160.
    const int off_x = width_ < canvas_width ? (canvas_width - width_) / 2 : 0;
    const int off_y = height_ < canvas_height ? (canvas_height - height_) / 2 : 0;
    const int w = std::min(width_, canvas_width - off_x);
    const int h = std::min(height_, canvas_height - off_y);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = pixels_.data() + static_cast<std::size_t>(y) * width_ * 3;
        std::uint8_t* dst = dib.PixelAt(off_x, off_y + y);
        if (!swap_red_blue) {
            std::memcpy(dst, src, static_cast<std::size_t>(w) * 3);
        } else {
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
    }
    return dib;
}

// ---------------------------------------------------------------------------
// PNG files. libpng reports errors by longjmp: the functions that call it
// keep their state in an object owned by the caller and hold no local
// objects with destructors, so a jump skips nothing.

namespace {

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// ReadPngRows or WritePngRows, which then returns false.
[[noreturn]] void PngError(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

// Without a handler of our own, libpng would print its warnings to stderr.
void PngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Lives in ReadPng, so the vectors are still released normally after a jump out of ReadPngRows.
// row_pointers point into rows, which must not be resized once they are set.
struct PngReadState {
    std::FILE* file = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t row_bytes = 0;
    int channels = 0;
    bool has_transparent = false;
    std::uint32_t transparent = 0;
    bool too_large = false;
    std::vector<std::uint8_t> rows;
    std::vector<png_bytep> row_pointers;
};

// Brings a sample of the file's bit depth to 0-255. The factors spread the range evenly: 2 of 3
// becomes 170, and 15 of 15 becomes 255. For 16 bits the high byte is kept, as png_set_strip_16
// does for the pixels.
std::uint32_t Scale16(std::uint16_t v, int bit_depth) {
    switch (bit_depth) {
        case 1:
            return v ? 255 : 0;
        case 2:
            return (v & 3) * 85;
        case 4:
            return (v & 15) * 17;
        case 16:
            return v >> 8;
        default:
            return v & 0xFF;
    }
}

bool ReadPngRows(png_structp png, png_infop info, PngReadState* st) {
    // Has to come before the libpng calls below, since an error in one of them returns to this
    // point with a nonzero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, st->file);
    // ReadPng has already consumed the eight signature bytes, so libpng must not expect them
    // again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    st->width = png_get_image_width(png, info);
    st->height = png_get_image_height(png, info);
    // The size comes from the file, so it is checked before any row memory is allocated. Both
    // sides must also fit the int that Create takes.
    if (static_cast<std::uint64_t>(st->width) * st->height > RgbImage::kMaxPixels || st->width > 0x7FFFFFFF ||
        st->height > 0x7FFFFFFF) {
        st->too_large = true;
        return false;
    }
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);

    png_bytep trans_alpha = nullptr;
    int num_trans = 0;
    png_color_16p trans_color = nullptr;
    // Read before the transformations are set up, while the palette, colour type and bit depth
    // still describe the file. Whatever transparency the file has is reduced to one colour.
    if (png_get_tRNS(png, info, &trans_alpha, &num_trans, &trans_color) && num_trans >= 1) {
        if (color_type == PNG_COLOR_TYPE_PALETTE) {
            // The first palette entry that is fully transparent (else the first entry).
            png_colorp palette = nullptr;
            int num_palette = 0;
            if (png_get_PLTE(png, info, &palette, &num_palette) && num_palette > 0) {
                int pick = 0;
                for (int i = 0; i < num_trans && i < num_palette; ++i) {
                    if (trans_alpha && trans_alpha[i] == 0) {
                        pick = i;
                        break;
                    }
                }
                st->transparent = (std::uint32_t{palette[pick].red} << 16) |
                                  (std::uint32_t{palette[pick].green} << 8) | palette[pick].blue;
                st->has_transparent = true;
            }
        } else if (trans_color) {
            if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
                // Copies the grey value into all three channels: 0x80 becomes 0x808080.
                st->transparent = Scale16(trans_color->gray, bit_depth) * 0x010101u;
            } else {
                st->transparent = (Scale16(trans_color->red, bit_depth) << 16) |
                                  (Scale16(trans_color->green, bit_depth) << 8) |
                                  Scale16(trans_color->blue, bit_depth);
            }
            st->has_transparent = true;
        }
    }

    // These steps turn each kind of PNG into 8-bit RGB, with a fourth alpha byte when the file has
    // an alpha channel or a palette with transparency.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (bit_depth == 16) png_set_strip_16(png);
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma)) png_set_gamma(png, 2.2, gamma);
    // Lets png_read_image run all passes of an interlaced file.
    png_set_interlace_handling(png);
    // Must follow the settings above and precede the queries below: from here on, info gives the
    // channels and row size after conversion, not those stored in the file.
    png_read_update_info(png, info);

    st->channels = png_get_channels(png, info);
    st->row_bytes = png_get_rowbytes(png, info);
    // ReadPng copies width * channels bytes from each row and takes the first three channels as
    // colour, so shorter rows or fewer channels are refused.
    if (st->channels < 3 || st->row_bytes < static_cast<std::size_t>(st->width) * st->channels) return false;
    st->rows.resize(st->row_bytes * st->height);
    st->row_pointers.resize(st->height);
    for (std::uint32_t y = 0; y < st->height; ++y) st->row_pointers[y] = st->rows.data() + y * st->row_bytes;
    png_read_image(png, st->row_pointers.data());
    png_read_end(png, nullptr);
    return true;
}

struct PngWriteState {
    std::FILE* file = nullptr;
    const RgbImage* image = nullptr;
};

// Writes 8-bit RGB rows straight from the image buffer, without interlacing. The file and image in
// the state are borrowed and must outlive the call.
bool WritePngRows(png_structp png, png_infop info, const PngWriteState* st) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, st->file);
    const RgbImage& image = *st->image;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color_8 sig_bit{};
    sig_bit.red = 8;
    sig_bit.green = 8;
    sig_bit.blue = 8;
    png_set_sBIT(png, info, &sig_bit);
    png_color_16 trans{};
    if (image.HasTransparentColor()) {
        trans.red = static_cast<png_uint_16>((image.TransparentColor() >> 16) & 0xFF);
        trans.green = static_cast<png_uint_16>((image.TransparentColor() >> 8) & 0xFF);
        trans.blue = static_cast<png_uint_16>(image.TransparentColor() & 0xFF);
        // Has to be set before png_write_info, which writes the chunks that come ahead of the
        // pixel data. ReadPngRows gets the colour back through trans_color.
        png_set_tRNS(png, info, nullptr, 1, &trans);
    }
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.Width()) * 3;
    for (int y = 0; y < image.Height(); ++y)
        png_write_row(png, const_cast<png_bytep>(image.Data() + y * stride));
    png_write_end(png, info);
    return true;
}

}  // namespace

// Returns 0 on success and -1 on failure. Until Create is reached, a failure leaves the present
// image untouched.
int RgbImage::ReadPng(const std::filesystem::path& path) {
    FilePtr file(platform::OpenFile(path, "rb"));
    if (!file) return -1;
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) return -1;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    PngReadState st;
    st.file = file.get();
    bool ok;
    try {
        ok = ReadPngRows(png, info, &st);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Reached after success, a libpng error or a failed allocation alike. The decoded rows belong
    // to st, so they are still there for the copy.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return -1;

    if (!Create(static_cast<int>(st.width), static_cast<int>(st.height))) return -1;
    for (std::uint32_t y = 0; y < st.height; ++y) {
        const std::uint8_t* src = st.rows.data() + y * st.row_bytes;
        std::uint8_t* dst = pixels_.data() + static_cast<std::size_t>(y) * width_ * 3;
        if (st.channels == 3) {
            std::memcpy(dst, src, static_cast<std::size_t>(width_) * 3);
        } else {
            // Drop the alpha byte of every pixel.
            for (std::uint32_t x = 0; x < st.width; ++x) std::memcpy(dst + 3 * x, src + st.channels * x, 3);
        }
    }
    // Comes after Create, which clears the transparent colour.
    if (st.has_transparent) SetTransparentColor(st.transparent);
    return 0;
}

// Writes to a temporary file and commits it only when complete. Success is 1 here, not 0 as in
// ReadPng. temp is declared before file, so on an early return the file is closed before temp is
// destroyed.
int RgbImage::WritePng(const std::filesystem::path& path) const {
    platform::TempFileNextTo temp(path);
    FilePtr file(platform::OpenFile(temp.Path(), "wb"));
    if (!file) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    PngWriteState st;
    st.file = file.get();
    st.image = this;
    const bool ok = WritePngRows(png, info, &st);
    png_destroy_write_struct(&png, &info);
    if (!ok) return -1;
    // Closed by hand because fclose writes out the last buffered bytes and can still fail, for
    // example on a full disk. That has to be known before Commit, and FileCloser would ignore it.
    if (std::fclose(file.release()) != 0) return -1;
    return temp.Commit() ? 1 : -1;
}

}  // namespace palm
