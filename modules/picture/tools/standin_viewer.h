#pragma once
// A stand-in for the picture viewer program: a resource database with the
// two resources the import changes and nothing to run. The module embeds it
// when the build has no handheld viewer to embed; the tests use it to know
// every byte of the template.

#include <cstdint>
#include <vector>

namespace picture {

// tAIN 1000 "Picture Viewer" and tAIB 1000 with a 1-bit (version 2) and a
// 4-bit (version 1) 32 x 22 bitmap, an 8-bit (version 2) 32 x 22 bitmap, a
// 0 x 0 dummy and an 8-bit (version 3) 64 x 44 bitmap, all uncompressed,
// without colour tables, their pixels 0. Type appl, creator PVwr.
std::vector<std::uint8_t> StandInViewer();
// The icon family alone.
std::vector<std::uint8_t> StandInIconFamily();

}  // namespace picture
