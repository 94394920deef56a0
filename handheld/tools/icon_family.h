#pragma once
// The application icon family our handheld programs carry (tAIB 1000): five
// uncompressed bitmaps without colour tables, in this order — a version 2
// 1-bit 32 x 22, a version 1 4-bit 32 x 22, a version 2 8-bit 32 x 22, a
// 0 x 0 separator and a version 3 8-bit 64 x 44 (double density). The picture
// converter redraws three of them in place, so the layout is fixed.

#include <cstdint>
#include <string_view>
#include <vector>

namespace handheld {

inline constexpr int kIconWidth = 32;
inline constexpr int kIconHeight = 22;
inline constexpr int kIconScale = 2;  // the double-density bitmap
inline constexpr int kIconBitmaps = 5;

// A 32 x 22 drawing, one flag per pixel (true = ink).
class IconArt {
  public:
    IconArt() : ink_(kIconWidth * kIconHeight, false) {}
    bool At(int x, int y) const;
    void Set(int x, int y);
    void Frame(int x0, int y0, int x1, int y1);  // inclusive corners
    void Fill(int x0, int y0, int x1, int y1);
    void Line(int x0, int y0, int x1, int y1);

  private:
    std::vector<bool> ink_;
};

// The drawing of a program by its short name ("helper", "viewer",
// "container"); false for an unknown name.
bool IconArtFor(std::string_view program, IconArt& art);

// The family's bytes.
std::vector<std::uint8_t> BuildIconFamily(const IconArt& art);

}  // namespace handheld
