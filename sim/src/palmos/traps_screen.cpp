// Window, bitmap and font calls: drawing into the screen buffer. Bitmaps,
// the program's own and those in resources, go through palmdata's decoder.
#include <palmdata/bitmap.h>
#include <palmdata/palette.h>

#include <algorithm>
#include <cstring>

#include "machine.h"

namespace sim::palmos {

namespace {

// Answers the program's window, bitmap and font calls by changing pixels in the screen image of
// the launch result. ScreenTraps lists the handlers; a handler reads its arguments in the order
// the caller pushed them, does its work through the helpers above it, and leaves its answer, if it
// has one, in the CPU registers. Shapes and text are given in coordinate units, which Scale turns
// into screen pixels before FillNative cuts them to the screen and the clip. Bitmaps take another
// path: DecodeAt makes an image from emulated memory and Blit resizes it by density. The handlers
// share the clip, the colours, the palette, the coordinate mode and the bitmap records kept in
// Machine.
constexpr int kStandardDensity = 72;
// A text line is 11 units high and the glyph rows fill units 2 to 8 of it, so there is blank space
// above and below the ink.
constexpr int kLineHeight = 11;
constexpr int kGlyphTop = 2;
constexpr int kGlyphRows = 7;
constexpr std::uint16_t kWinScreenModeGet = 1;
constexpr std::uint16_t kWinScreenModeGetSupportedDepths = 4;
constexpr std::uint8_t kWinPaletteGet = 0;
constexpr std::uint8_t kWinPaletteSet = 1;
constexpr std::uint8_t kWinPaletteSetToDefault = 2;
constexpr std::uint16_t kWinScreenWidth = 0, kWinScreenHeight = 1, kWinScreenDepth = 3, kWinScreenDensity = 5;
// Also the distance from the start of a bitmap made by MakeBitmap to its pixels, as they follow
// the header in the same chunk.
constexpr std::uint32_t kBitmapV2Header = 16;
constexpr std::uint32_t kBitmapV3Header = 24;

// The built-in font: printable ASCII, at most 5 x 7 pixels in lines of 11;
// each row a byte whose bit 4 is the leftmost pixel.
constexpr std::uint8_t kFont[95][kGlyphRows] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00, 0x04, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};
// Characters outside the font draw as a box.
constexpr std::uint8_t kBoxGlyph[kGlyphRows] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// The font covers codes 32 to 126, so 'A' (65) is entry 33. The parameter is unsigned so that
// bytes from 128 up reach the box instead of giving a negative index.
const std::uint8_t* Glyph(unsigned char ch) {
    return ch >= 32 && ch < 127 ? kFont[ch - 32] : kBoxGlyph;
}

// Proportional: a glyph takes its inked columns and one blank column.
constexpr int kSpaceAdvance = 3;
// Finds the leftmost inked column of a glyph and how far the next glyph moves on. DrawText and
// TextWidth both rely on it, which keeps measured and drawn widths equal.
void GlyphColumns(unsigned char ch, int& first, int& advance) {
    const std::uint8_t* g = Glyph(ch);
    std::uint8_t cols = 0;
    // Merging the rows gives one bit for each column that has ink in some row. A result of 0x0E
    // means columns 1 to 3: first is 1, last is 3 and the advance is 3 - 1 + 2 = 4.
    for (int row = 0; row < kGlyphRows; ++row) cols |= g[row];
    // A glyph without ink must leave here, because the two searches below end only when they meet
    // a set bit.
    if (!cols) {
        first = 0;
        advance = kSpaceAdvance;
        return;
    }
    first = 0;
    while (!(cols & (0x10 >> first))) ++first;
    int last = 4;
    while (!(cols & (0x10 >> last))) --last;
    advance = last - first + 2;
}

// Adds up the advances in coordinate units, including the blank column after the last glyph.
int TextWidth(const std::uint8_t* p, int len) {
    int w = 0;
    for (int i = 0; i < len; ++i) {
        int first, advance;
        GlyphColumns(p[i], first, advance);
        w += advance;
    }
    return w;
}

// Screen pixels per coordinate unit.
int Scale(const Machine& m) {
    // The division is in whole numbers: density 144 gives 2 and density 72 gives 1. In native mode
    // a unit is one pixel whatever the density.
    return m.nativeCoordinates ? 1 : m.density / kStandardDensity;
}

// Takes screen pixels, not coordinate units. The rectangle is cut to both the screen and the clip
// before the loops, so one that lies outside, or has a zero or negative size, leaves an empty
// range and draws nothing.
void FillNative(Machine& m, int x, int y, int w, int h, std::uint32_t color) {
    palm::RgbImage& s = m.result.screen;
    int x0 = std::max({0, x, m.clip.left}), y0 = std::max({0, y, m.clip.top});
    int x1 = std::min({s.Width(), x + w, m.clip.right}), y1 = std::min({s.Height(), y + h, m.clip.bottom});
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) s.SetPixel(xx, yy, color);
}

// Position and size are scaled alike, so with a scale of 2 a line one unit thick becomes two
// pixels thick and neighbouring rectangles still meet without a gap.
void Fill(Machine& m, int x, int y, int w, int h, std::uint32_t color) {
    int k = Scale(m);
    FillNative(m, x * k, y * k, w * k, h * k, color);
}

// In coordinate units, with a size rather than a far corner.
struct Rect {
    int x, y, w, h;
};

// The four words are signed: 0xFFFF is read as -1, so a rectangle may begin left of or above the
// screen. A bad address stops the program in U16.
Rect ReadRect(Machine& m, std::uint32_t p) {
    return {std::int16_t(m.U16(p)), std::int16_t(m.U16(p + 2)), std::int16_t(m.U16(p + 4)),
            std::int16_t(m.U16(p + 6))};
}

// Draws glyphs as blocks of k by k pixels, with x and y as the top left corner of the line in
// coordinate units. Normal text touches only the inked pixels and leaves what lies behind it.
void DrawText(Machine& m, const std::string& text, int x, int y, bool inverted) {
    int k = Scale(m);
    std::uint32_t ink = inverted ? m.background : m.foreground;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The bar has to be filled before the glyphs, which are then drawn over it in the background
    // colour.
    if (inverted) Fill(m, x, y, TextWidth(bytes, int(text.size())), kLineHeight, m.foreground);
    for (unsigned char ch : text) {
        const std::uint8_t* glyph = Glyph(ch);
        int first, advance;
        GlyphColumns(ch, first, advance);
        for (int row = 0; row < kGlyphRows; ++row)
            for (int col = first; col < 5; ++col)
                if (glyph[row] & (0x10 >> col))
                    FillNative(m, (x + col - first) * k, (y + kGlyphTop + row) * k, k, k, ink);
        x += advance;
    }
}

// The bitmap bytes for the decoder: the program's own bitmaps get a header
// made from what BmpCreate was told (with the palette the program set, for
// indexed colours), others are read where they lie.
std::optional<palm::RgbImage> DecodeAt(Machine& m, std::uint32_t p, int& bitmapDensity) {
    // Bitmaps the program created are found by address in the records, and the record counts, not
    // the header bytes in emulated memory. That is how a density set later, or pixels that lie
    // elsewhere, take effect.
    auto own = m.bitmaps.find(p);
    if (own != m.bitmaps.end()) {
        const BitmapObject& b = own->second;
        Bytes bytes;
        // The table is added only for 8-bit bitmaps and only while the program has a palette; an
        // empty palette means the system colours are in use.
        bool table = b.depth == 8 && !m.palette.empty();
        std::uint16_t flags = table ? palm::kBitmapHasColorTable : 0;
        if (b.depth == 16) flags |= palm::kBitmapDirectColor;
        // The handheld is big-endian, so the high byte goes first.
        auto u16 = [&](std::uint32_t v) {
            bytes.push_back(std::uint8_t(v >> 8));
            bytes.push_back(std::uint8_t(v));
        };
        // These fields make a version 2 header of 16 bytes: four words, the depth and version
        // bytes, and three zero words. The optional colour table, the optional direct colour block
        // and the pixels must follow in that order.
        u16(std::uint32_t(b.width));
        u16(std::uint32_t(b.height));
        u16(std::uint32_t(b.rowBytes));
        u16(flags);
        bytes.push_back(std::uint8_t(b.depth));
        bytes.push_back(2);
        u16(0);
        u16(0);
        u16(0);
        if (table) {
            // The table is a count and then four bytes for each entry: index, red, green, blue.
            // With 256 entries it takes 2 + 256 * 4 = 1026 bytes.
            u16(256);
            for (unsigned i = 0; i < 256; ++i) {
                bytes.push_back(std::uint8_t(i));
                bytes.push_back(std::uint8_t(m.palette[i] >> 16));
                bytes.push_back(std::uint8_t(m.palette[i] >> 8));
                bytes.push_back(std::uint8_t(m.palette[i]));
            }
        }
        if (b.depth == 16) {
            // 16-bit pixels hold 5 bits of red, 6 of green and 5 of blue.
            const std::uint8_t direct[8] = {5, 6, 5, 0, 0, 0, 0, 0};
            bytes.insert(bytes.end(), direct, direct + 8);
        }
        std::uint32_t size = std::uint32_t(b.rowBytes) * std::uint32_t(b.height);
        // Source checks the whole pixel range and stops the program if it leaves emulated memory,
        // so this must come before the copy.
        const std::uint8_t* bits = m.Source(b.bits, size);
        bytes.insert(bytes.end(), bits, bits + size);
        const std::uint8_t* data = bytes.data();
        std::size_t remaining = bytes.size();
        int depth = 0, density = 0;
        bitmapDensity = b.density;
        return palm::DecodePalmBitmap(data, remaining, depth, density, true);
    }
    // A bitmap in a chunk (a resource): as far as the chunk goes.
    std::uint32_t size = 0;
    Chunk* c = m.FindChunk(p);
    if (c) size = c->size;
    // Without a chunk there is no limit for the decoder to read up to, so the program ends here
    // with a fault.
    if (!size) throw Stop{LaunchResult::End::Fault, "WinDrawBitmap of an unknown bitmap " + Hex(p, 8)};
    auto family = palm::DecodePalmBitmapFamily({m.Source(p, size), size}, true);
    const palm::DecodedBitmap* best = nullptr;
    for (const auto& b : family) {
        if (!b.image) continue;
        int d = b.info.density ? b.info.density : kStandardDensity;
        // The first decoded member is taken whatever its density, so there is something to draw. A
        // later one replaces it if its density does not exceed the screen's and its depth is at
        // least as great; ties go to the later one. On a 144 screen, members of 8 bits at 72 and
        // then 8 bits at 144 give the second; on a 72 screen the first stays.
        if (!best || (d <= m.density && b.info.depth >= best->info.depth)) best = &b;
    }
    if (!best) return std::nullopt;
    bitmapDensity = best->info.density ? best->info.density : kStandardDensity;
    return best->image;
}

// The position is in coordinate units, but the size depends only on the two densities, so
// switching the coordinate system moves a bitmap without resizing it.
void Blit(Machine& m, const palm::RgbImage& img, int bitmapDensity, int x, int y) {
    int k = Scale(m);
    int ox = x * k, oy = y * k;
    // Screen pixels per bitmap pixel, as a fraction.
    int num = m.density, den = std::max(1, bitmapDensity);
    // On a 144 screen a 72 bitmap 16 pixels wide covers 16 * 144 / 72 = 32 pixels, and on a 72
    // screen a 144 bitmap of that width covers 8.
    int w = img.Width() * num / den, h = img.Height() * num / den;
    palm::RgbImage& s = m.result.screen;
    for (int yy = 0; yy < h; ++yy) {
        int sy = oy + yy;
        if (sy < 0 || sy >= s.Height()) continue;
        for (int xx = 0; xx < w; ++xx) {
            int sx = ox + xx;
            if (sx < 0 || sx >= s.Width() || !m.clip.Holds(sx, sy)) continue;
            // Walking over the target pixels and looking back to the source leaves no holes when
            // enlarging. With num 144 and den 72, target column 5 reads source column 5 * 72 / 144
            // = 2.
            std::uint32_t c = img.GetPixel(xx * den / num, yy * den / num);
            // Transparent pixels are skipped, so the screen keeps what it showed there.
            if (img.HasTransparentColor() && c == img.TransparentColor()) continue;
            s.SetPixel(sx, sy, c);
        }
    }
}

// ---- calls ----

void WinScreenMode(Call& c) {
    std::uint16_t op = c.args.U16();
    // The declarators are evaluated from left to right, which keeps the reads in stack order.
    // Reading the arguments inside one function call would not promise that order.
    std::uint32_t w = c.args.Ptr(), h = c.args.Ptr(), depth = c.args.Ptr(), color = c.args.Ptr();
    const Profile& p = c.m.state.profile;
    c.detail = " op=" + std::to_string(op);
    if (op == kWinScreenModeGet) {
        if (w) c.m.Put32(w, 160);
        if (h) c.m.Put32(h, 160);
        if (depth) c.m.Put32(depth, p.displayDepth);
        if (color) c.m.Put8(color, p.displayDepth >= 8);
    } else if (op == kWinScreenModeGetSupportedDepths) {
        std::uint32_t mask = 0;
        // Depth d sets bit d - 1. A display of depth 8 supports 1, 2, 4 and 8, which gives 1 + 2 +
        // 8 + 128 = 0x8B.
        for (std::uint32_t d : {1u, 2u, 4u, 8u, 16u})
            if (d <= p.displayDepth) mask |= 1u << (d - 1);
        if (depth) c.m.Put32(depth, mask);
    }
    c.m.SetResult(kErrNone);
}

void WinEraseWindow(Call& c) {
    palm::RgbImage& s = c.m.result.screen;
    // Uses the pixel size of the screen directly, so the result does not depend on the coordinate
    // system. The clip still limits it.
    FillNative(c.m, 0, 0, s.Width(), s.Height(), c.m.background);
}

void WinEraseRectangle(Call& c) {
    Rect r = ReadRect(c.m, c.args.Ptr());
    Fill(c.m, r.x, r.y, r.w, r.h, c.m.background);
}

void WinDrawRectangleFrame(Call& c) {
    // The frame argument is not used, but it must be read to reach the rectangle pointer behind
    // it.
    c.args.U16();
    Rect r = ReadRect(c.m, c.args.Ptr());
    // The frame lies just outside the rectangle. For 10,10 with size 20x5 the top line is at y 9
    // and the bottom one at y 15, both from x 9 and 22 wide, and the sides are at x 9 and x 30.
    // The corners belong to the top and bottom lines.
    Fill(c.m, r.x - 1, r.y - 1, r.w + 2, 1, c.m.foreground);
    Fill(c.m, r.x - 1, r.y + r.h, r.w + 2, 1, c.m.foreground);
    Fill(c.m, r.x - 1, r.y, 1, r.h, c.m.foreground);
    Fill(c.m, r.x + r.w, r.y, 1, r.h, c.m.foreground);
}

void DrawChars(Call& c, bool inverted) {
    std::uint32_t chars = c.args.Ptr();
    std::int16_t len = c.args.I16();
    std::int16_t x = c.args.I16(), y = c.args.I16();
    std::string text;
    // A zero or negative length gives an empty text and leaves the pointer unread.
    if (len > 0) {
        const std::uint8_t* p = c.m.Source(chars, std::uint32_t(len));
        text.assign(p, p + len);
    }
    c.detail = " " + Quote(text) + " at " + std::to_string(x) + "," + std::to_string(y);
    // The text is recorded even if it is empty or falls outside the clip or the screen.
    c.m.state.screenText.push_back(text);
    DrawText(c.m, text, x, y, inverted);
}

void WinDrawChars(Call& c) {
    DrawChars(c, false);
}
void WinDrawInvertedChars(Call& c) {
    DrawChars(c, true);
}

// Bresenham's line in coordinate units with both ends drawn. From 0,0 to 2,1 it starts with dx 2,
// dy -1 and err 1 and fills 0,0, then 1,1, then 2,1.
void WinDrawLine(Call& c) {
    int x1 = c.args.I16(), y1 = c.args.I16(), x2 = c.args.I16(), y2 = c.args.I16();
    int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1), sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    // The ends are 16-bit values, so a line has at most 65536 points and reaches its end before
    // this limit.
    for (int guard = 0; guard < 100000; ++guard) {
        Fill(c.m, x1, y1, 1, 1, c.m.foreground);
        if (x1 == x2 && y1 == y2) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

void WinDrawBitmap(Call& c) {
    std::uint32_t bmp = c.args.Ptr();
    std::int16_t x = c.args.I16(), y = c.args.I16();
    c.detail = " " + Hex(bmp, 6) + " at " + std::to_string(x) + "," + std::to_string(y);
    int density = kStandardDensity;
    std::optional<palm::RgbImage> img = DecodeAt(c.m, bmp, density);
    // An image that could not be decoded draws nothing and the program goes on, whereas an unknown
    // address has already stopped it in DecodeAt.
    if (img) Blit(c.m, *img, density, x, y);
}

void WinInvertRectangle(Call& c) {
    Rect r = ReadRect(c.m, c.args.Ptr());
    // Read from the stack but not used; the whole rectangle is inverted with square corners.
    c.args.U16();
    int k = Scale(c.m);
    palm::RgbImage& s = c.m.result.screen;
    for (int yy = std::max(0, r.y * k); yy < std::min(s.Height(), (r.y + r.h) * k); ++yy)
        for (int xx = std::max(0, r.x * k); xx < std::min(s.Width(), (r.x + r.w) * k); ++xx)
            if (c.m.clip.Holds(xx, yy)) s.SetPixel(xx, yy, ~s.GetPixel(xx, yy) & 0xFFFFFF);
}

void WinSetClip(Call& c) {
    Rect r = ReadRect(c.m, c.args.Ptr());
    const int k = Scale(c.m);
    // The clip is stored in screen pixels, so a later change of the coordinate system does not
    // move it. With a scale of 2, 10,10 of size 20x5 becomes 20,20 to 60,30. A negative size
    // counts as zero, which leaves a clip that holds no pixel.
    c.m.clip = {r.x * k, r.y * k, (r.x + std::max(0, r.w)) * k, (r.y + std::max(0, r.h)) * k};
    c.detail = " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
               std::to_string(r.h);
}

void WinResetClip(Call& c) {
    // The default bounds reach far beyond the screen, which amounts to no clip.
    c.m.clip = {};
}

void WinPalette(Call& c) {
    std::uint8_t op = c.args.U8();
    std::int16_t start = c.args.I16();
    std::uint16_t count = c.args.U16();
    std::uint32_t table = c.args.Ptr();
    Machine& m = c.m;
    c.detail = " op=" + std::to_string(op) + " count=" + std::to_string(count);
    // An empty palette stands for the system colours. It has to be filled before entries are read
    // or changed, so that a program that sets a few entries keeps the system colours in the
    // others.
    if (m.palette.empty()) m.palette.assign(palm::SystemPalette().begin(), palm::SystemPalette().end());
    if (op == kWinPaletteSetToDefault) {
        // Clearing brings back the state in which DecodeAt adds no colour table.
        m.palette.clear();
        return m.SetResult(kErrNone);
    }
    if (start < 0 || start + count > 256) return m.SetResult(kSysErrParamErr);
    for (unsigned i = 0; i < count; ++i) {
        // An entry takes four bytes: index, red, green, blue.
        std::uint32_t e = table + 4 * i;
        // With a start of -1 the entries carry their own index.
        unsigned at = start >= 0 ? unsigned(start) + i : m.U8(e);
        if (op == kWinPaletteSet)
            m.palette[at] = std::uint32_t(m.U8(e + 1)) << 16 | std::uint32_t(m.U8(e + 2)) << 8 | m.U8(e + 3);
        else if (op == kWinPaletteGet) {
            m.Put8(e, at);
            m.Put8(e + 1, m.palette[at] >> 16);
            m.Put8(e + 2, m.palette[at] >> 8);
            m.Put8(e + 3, m.palette[at]);
        }
    }
    m.SetResult(kErrNone);
}

// Answers in coordinate units: a screen 320 pixels wide gives 160 with a scale of 2, and 320 in
// native mode.
void WinGetDisplayExtent(Call& c) {
    std::uint32_t x = c.args.Ptr(), y = c.args.Ptr();
    int k = Scale(c.m);
    if (x) c.m.Put16(x, std::uint32_t(c.m.screenWidth / k));
    if (y) c.m.Put16(y, std::uint32_t(c.m.screenHeight / k));
}

// Makes header and pixels in one chunk and records the bitmap under the chunk's address, which is
// how the other bitmap calls recognise it. Returns 0 for a bad size or depth, or when the heap has
// no room.
std::uint32_t MakeBitmap(Machine& m, int w, int h, int depth, std::uint32_t header, int density) {
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096 ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return 0;
    // Rows are padded to whole 16-bit words: 17 pixels of depth 1 need (17 + 15) / 16 = 2 words,
    // so 4 bytes.
    int rowBytes = ((w * depth + 15) / 16) * 2;
    std::uint32_t size = header + std::uint32_t(rowBytes) * std::uint32_t(h);
    std::uint32_t p = m.PtrNew(size);
    if (!p) return 0;
    m.Put16(p, std::uint32_t(w));
    m.Put16(p + 2, std::uint32_t(h));
    m.Put16(p + 4, std::uint32_t(rowBytes));
    m.Put8(p + 8, std::uint32_t(depth));
    m.Put8(p + 9, header == kBitmapV3Header ? 3 : 2);
    m.bitmaps[p] = BitmapObject{w, h, depth, rowBytes, density, p + header, true};
    return p;
}

void BmpCreate(Call& c) {
    int w = c.args.I16(), h = c.args.I16();
    int depth = c.args.U8();
    // The colour table argument is read only to get to the error pointer after it.
    c.args.Ptr();
    std::uint32_t error = c.args.Ptr();
    c.detail = " " + std::to_string(w) + "x" + std::to_string(h) + " depth " + std::to_string(depth);
    std::uint32_t p = MakeBitmap(c.m, w, h, depth, kBitmapV2Header, kStandardDensity);
    // The error word and the returned pointer agree: a null pointer comes with an error code, and
    // a null error pointer is skipped.
    if (error) c.m.Put16(error, p ? kErrNone : kSysErrParamErr);
    c.m.SetPointer(p);
}

// Gives existing pixels a second header with its own density. The source must be a bitmap from the
// records; for others the result is null.
void BmpCreateBitmapV3(Call& c) {
    std::uint32_t from = c.args.Ptr();
    std::uint16_t density = c.args.U16();
    std::uint32_t bits = c.args.Ptr();
    c.args.Ptr();
    auto it = c.m.bitmaps.find(from);
    if (it == c.m.bitmaps.end()) return c.m.SetPointer(0);
    // Working on a copy leaves the density of the source bitmap as it was.
    BitmapObject b = it->second;
    std::uint32_t p = c.m.PtrNew(kBitmapV3Header);
    if (!p) return c.m.SetPointer(0);
    b.density = density;
    // With no pixels given, the new bitmap shares those of the source. Its own chunk has room for
    // the header only, so the pixels must stay allocated for as long as it is drawn.
    b.bits = bits ? bits : b.bits;
    b.ownsBits = false;
    c.m.bitmaps[p] = b;
    c.detail = " density " + std::to_string(density);
    c.m.SetPointer(p);
}

void BmpSetDensity(Call& c) {
    std::uint32_t p = c.args.Ptr();
    std::uint16_t density = c.args.U16();
    auto it = c.m.bitmaps.find(p);
    if (it == c.m.bitmaps.end()) return c.m.SetResult(kSysErrParamErr);
    // Only the record changes, so the next WinDrawBitmap draws at the new size while the pixels
    // stay the same.
    it->second.density = density;
    c.m.SetResult(kErrNone);
}

void BmpDelete(Call& c) {
    std::uint32_t p = c.args.Ptr();
    // The record goes together with the chunk. If it stayed, a later chunk at the same address
    // would be taken for this bitmap. Erasing an unknown address does nothing, so the answer
    // depends on FreeChunk alone.
    c.m.bitmaps.erase(p);
    c.m.SetResult(c.m.FreeChunk(p) ? kErrNone : kSysErrParamErr);
}

void BmpGetBits(Call& c) {
    auto it = c.m.bitmaps.find(c.args.Ptr());
    // Bitmaps without a record, such as those in resources, give null.
    c.m.SetPointer(it == c.m.bitmaps.end() ? 0 : it->second.bits);
}

void FntCharsWidth(Call& c) {
    std::uint32_t chars = c.args.Ptr();
    std::int16_t len = c.args.I16();
    // The width is in coordinate units, the same ones in which DrawText advances. A length of zero
    // or less gives 0 without reading memory.
    c.m.SetResult(len > 0 ? std::uint32_t(TextWidth(c.m.Source(chars, std::uint32_t(len)), len)) : 0);
}

void FntLineHeight(Call& c) {
    c.m.SetResult(kLineHeight);
}

void WinSetCoordinateSystem(Call& c) {
    std::uint16_t cs = c.args.U16();
    // The answer is the system in force before the call, 0 for native and 72 for standard, so a
    // program can pass it back later to restore it.
    std::uint16_t old = c.m.nativeCoordinates ? 0 : kStandardDensity;
    // On a 144 screen both 0 and 144 choose native pixels, and other values choose standard units.
    c.m.nativeCoordinates = cs == 0 || cs == c.m.density;
    // At density 72 both systems have the same scale, so the flag stays off and the reported
    // system is 72.
    if (c.m.density == kStandardDensity) c.m.nativeCoordinates = false;
    c.m.SetResult(old);
}

// Width and height are given in screen pixels whatever the coordinate system, unlike in
// WinGetDisplayExtent. An unknown attribute returns an error and leaves the output untouched.
void WinScreenGetAttribute(Call& c) {
    std::uint16_t which = c.args.U16();
    std::uint32_t out = c.args.Ptr();
    std::uint32_t v = 0;
    switch (which) {
        case kWinScreenWidth:
            v = std::uint32_t(c.m.screenWidth);
            break;
        case kWinScreenHeight:
            v = std::uint32_t(c.m.screenHeight);
            break;
        case kWinScreenDepth:
            v = c.m.state.profile.displayDepth;
            break;
        case kWinScreenDensity:
            v = std::uint32_t(c.m.density);
            break;
        default:
            return c.m.SetResult(kSysErrParamErr);
    }
    if (out) c.m.Put32(out, v);
    c.m.SetResult(kErrNone);
}

}  // namespace

// The rows for 0xA3EC share one trap number and are told apart by the selector in D2, so a new row
// there needs a selector not yet used. The others have -1 because their number alone names the
// call.
std::vector<TrapRow> ScreenTraps() {
    return {
        {0xA33E, -1, "WinScreenMode", WinScreenMode},
        {0xA206, -1, "WinEraseWindow", WinEraseWindow},
        {0xA219, -1, "WinEraseRectangle", WinEraseRectangle},
        {0xA21B, -1, "WinDrawRectangleFrame", WinDrawRectangleFrame},
        {0xA220, -1, "WinDrawChars", WinDrawChars},
        {0xA22A, -1, "WinDrawInvertedChars", WinDrawInvertedChars},
        {0xA213, -1, "WinDrawLine", WinDrawLine},
        {0xA226, -1, "WinDrawBitmap", WinDrawBitmap},
        {0xA21A, -1, "WinInvertRectangle", WinInvertRectangle},
        {0xA210, -1, "WinSetClip", WinSetClip},
        {0xA211, -1, "WinResetClip", WinResetClip},
        {0xA39D, -1, "WinPalette", WinPalette},
        {0xA20B, -1, "WinGetDisplayExtent", WinGetDisplayExtent},
        {0xA3DD, -1, "BmpCreate", BmpCreate},
        {0xA3DE, -1, "BmpDelete", BmpDelete},
        {0xA376, -1, "BmpGetBits", BmpGetBits},
        {0xA16B, -1, "FntCharsWidth", FntCharsWidth},
        {0xA168, -1, "FntLineHeight", FntLineHeight},
        {0xA3EC, 7, "BmpCreateBitmapV3", BmpCreateBitmapV3},
        {0xA3EC, 4, "BmpSetDensity", BmpSetDensity},
        {0xA3EC, 8, "WinSetCoordinateSystem", WinSetCoordinateSystem},
        {0xA3EC, 14, "WinScreenGetAttribute", WinScreenGetAttribute},
    };
}

}  // namespace sim::palmos
