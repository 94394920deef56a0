#pragma once
// A 24-bit RGB image: pixels as red, green, blue bytes, rows from the top,
// no padding. Colours pass through the interface as 0xRRGGBB. Used for
// decoded Palm bitmaps, the icon cache and the picture module.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace palm {

// A 24-bit bottom-up device-independent bitmap: the form the list view's
// image lists take. Rows are `stride` bytes apart (padded to a multiple of
// 4 bytes); the first row in `bits` is the bottom row of the picture.
struct Dib {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bits;

    // The three bytes of pixel (x, y), y counted from the top. In range only.
    const std::uint8_t* PixelAt(int x, int y) const {
        return bits.data() + static_cast<std::size_t>(height - 1 - y) * stride +
               static_cast<std::size_t>(x) * 3;
    }
    std::uint8_t* PixelAt(int x, int y) {
        return bits.data() + static_cast<std::size_t>(height - 1 - y) * stride +
               static_cast<std::size_t>(x) * 3;
    }
};

class RgbImage {
  public:
    // Largest image Create accepts (pixels); larger requests fail instead of
    // trying to allocate what a corrupt header asks for.
    static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

    RgbImage() = default;

    // Allocates width x height pixels, all black, and clears the
    // transparent colour. False (and an empty image) for negative sizes or
    // more than kMaxPixels pixels.
    bool Create(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // 0xRRGGBB; 0 for a position outside the image.
    std::uint32_t GetPixel(int x, int y) const;
    // Ignored outside the image.
    void SetPixel(int x, int y, std::uint32_t color);

    bool HasTransparentColor() const { return has_transparent_; }
    std::uint32_t TransparentColor() const { return transparent_; }
    void SetTransparentColor(std::uint32_t color) {
        transparent_ = color & 0xFFFFFF;
        has_transparent_ = true;
    }
    void ClearTransparentColor() {
        transparent_ = 0;
        has_transparent_ = false;
    }

    // width x height x 3 bytes, red green blue, rows from the top.
    const std::uint8_t* Data() const { return pixels_.data(); }
    std::uint8_t* Data() { return pixels_.data(); }
    std::size_t DataSize() const { return pixels_.size(); }
    // Drops the rows from `height` on (height <= Height()).
    void TruncateRows(int height);

    // Scales into the largest size within max_width x max_height that keeps
    // the aspect ratio (in whole percent) and resamples into `target`. 0 on
    // success, -1 when no size fits (an empty image, or a result of zero
    // width or height). The one-target-less form replaces this image.
    int ScaleToFit(int max_width, int max_height, RgbImage& target) const;
    int ScaleToFit(int max_width, int max_height);

    // Separable triangle-filter resampling to new_width x new_height: rows
    // first, then columns, each channel truncated. The transparent colour is
    // not carried over (the result is a new picture). 0 on success, -1 for
    // an empty source or a size Create refuses. The target-less form
    // replaces this image.
    int Resample(int new_width, int new_height, RgbImage& target) const;
    int Resample(int new_width, int new_height);

    // The image centred on a canvas of canvas_width x canvas_height filled
    // with the transparent colour (white when there is none); pixels outside
    // the canvas are cut. Bytes per pixel blue, green, red when
    // swap_red_blue is set, else red, green, blue. None for a canvas size
    // of 0 or less or one Create would refuse.
    std::optional<Dib> ToDib(int canvas_width, int canvas_height, bool swap_red_blue) const;

    // Reads a PNG file of any colour type into 8-bit RGB, applying its gamma
    // chunk against a screen gamma of 2.2 and taking the colour of its
    // transparency chunk as the transparent colour. 0 on success, -1 when
    // the file cannot be opened, is no PNG file, is corrupt or too large
    // (the image is then left as it was).
    int ReadPng(const std::filesystem::path& path);

    // Writes an 8-bit RGB, non-interlaced PNG, with a transparency chunk
    // when the image has a transparent colour. The bytes go to a temporary
    // file that is renamed over `path` only when complete. 1 on success, -1
    // when the file cannot be created or the library reports an error.
    int WritePng(const std::filesystem::path& path) const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::uint32_t transparent_ = 0;
    bool has_transparent_ = false;
};

}  // namespace palm
