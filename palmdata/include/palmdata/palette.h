#pragma once
// The 256-entry colour table of the handheld's 8-bit display. Colours are
// 0xRRGGBB.

#include <array>
#include <cstdint>

namespace palm {

// Entries 0-214: a 6 x 6 x 6 colour cube in two halves of 108 (white first),
// 215-224: ten greys, 225-229: silver and four dark colours, 230-255: black.
const std::array<std::uint32_t, 256>& SystemPalette();

inline std::uint32_t SystemPaletteColor(std::uint8_t index) {
    return SystemPalette()[index];
}

}  // namespace palm
