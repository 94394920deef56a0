/*
 * Draws one list of shapes in two ways. RenderAppIcon samples it into an RGBA image, where the
 * last shape holding a sample gives its colour, and AppIconSvg writes the same list as SVG
 * elements, where later ones are painted over earlier ones. The order of the list therefore means
 * the same in both, and a changed shape changes both pictures.
 */
#include "shellext/app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace shellext {
namespace {

constexpr double kUnits = 64.0;  // the drawing's own coordinates
constexpr int kSamples = 4;      // per pixel and direction

struct Shape {
    bool circle;
    double x, y, w, h, r;  // rounded rectangle (x, y, w, h, corner r) or circle (centre x, y; radius r)
    std::uint32_t rgb;
};

// Bottom to top.
constexpr Shape kShapes[] = {
    {false, 13, 3, 38, 58, 7, 0x34495e},    // body
    {false, 17, 8, 30, 31, 2.5, 0x1b2631},  // bezel
    {false, 19, 10, 26, 27, 1, 0xbcd89c},   // screen
    {false, 22, 14, 4, 3, 0.5, 0x3d5a27},   // list: icons and lines
    {false, 28, 14.5, 13, 2, 0.5, 0x3d5a27}, {false, 22, 20, 4, 3, 0.5, 0x3d5a27},
    {false, 28, 20.5, 10, 2, 0.5, 0x3d5a27}, {false, 22, 26, 4, 3, 0.5, 0x3d5a27},
    {false, 28, 26.5, 12, 2, 0.5, 0x3d5a27}, {false, 22, 32, 4, 3, 0.5, 0x3d5a27},
    {false, 28, 32.5, 8, 2, 0.5, 0x3d5a27},  {true, 20.5, 49, 0, 0, 3, 0x95a5b5},  // buttons
    {true, 43.5, 49, 0, 0, 3, 0x95a5b5},     {true, 32, 50, 0, 0, 5, 0xd0dbe5},
    {true, 32, 50, 0, 0, 2.5, 0x95a5b5},
};

bool Inside(const Shape& s, double x, double y) {
    if (s.circle) return (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= s.r * s.r;
    if (x < s.x || y < s.y || x > s.x + s.w || y > s.y + s.h) return false;
    // Distance into the corner square decides near the corners.
    const double cx = std::clamp(x, s.x + s.r, s.x + s.w - s.r);
    // (cx, cy) is the nearest point of the rectangle shrunk by r on each side; away from the
    // corners it is at most r away. At the body's corner (13, 3) with r 7 it is (20, 10), and 49 +
    // 49 exceeds 49, so that corner is outside.
    const double cy = std::clamp(y, s.y + s.r, s.y + s.h - s.r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= s.r * s.r;
}

}  // namespace

RgbaImage RenderAppIcon(int size) {
    if (size <= 0) return {};
    RgbaImage image(size, size);
    const double scale = kUnits / size;
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double sum[4] = {0, 0, 0, 0};  // premultiplied
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    // The centre of one of the 4 x 4 cells of a pixel, in drawing units: at size
                    // 16 the scale is 4, and the first sample of pixel 0 lies at 0.125 * 4 = 0.5.
                    const double x = (px + (sx + 0.5) / kSamples) * scale;
                    const double y = (py + (sy + 0.5) / kSamples) * scale;
                    const Shape* top = nullptr;
                    for (const Shape& s : kShapes)
                        if (Inside(s, x, y)) top = &s;
                    if (top == nullptr) continue;
                    sum[0] += (top->rgb >> 16) & 0xFF;
                    sum[1] += (top->rgb >> 8) & 0xFF;
                    sum[2] += top->rgb & 0xFF;
                    sum[3] += 1;
                }
            std::uint8_t* p = image.At(px, py);
            if (sum[3] == 0) continue;
            // Only covered samples count for the colour, so an edge pixel keeps the colour of its
            // shape and just its alpha drops: 8 of 16 samples give 128. A pixel with none was
            // skipped above, which also keeps this from dividing by 0.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(sum[c] / sum[3]));
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * sum[3] / (kSamples * kSamples)));
        }
    return image;
}

std::string AppIconSvg() {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n";
    char line[160];
    for (const Shape& s : kShapes) {
        if (s.circle)
            std::snprintf(line, sizeof line, "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"#%06x\"/>\n", s.x,
                          s.y, s.r, static_cast<unsigned>(s.rgb));
        else
            std::snprintf(line, sizeof line,
                          "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"#%06x\"/>\n",
                          s.x, s.y, s.w, s.h, s.r, static_cast<unsigned>(s.rgb));
        svg += line;
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace shellext
