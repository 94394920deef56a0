// tallow-thumbnailer: the thumbnail of a handheld database file (.prc,
// .pdb, .pqa) for the desktop's file managers, which run it as their
// .thumbnailer file says.
//
//   tallow-thumbnailer -s SIZE INPUT OUTPUT
//
// Exit codes: 0 written, 1 not a readable database file (nothing written),
// 64 wrong use.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shellext/handheld_icon.h"
#include "shellext/thumbnail.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

int Usage() {
    std::fprintf(stderr, "usage: tallow-thumbnailer -s SIZE INPUT OUTPUT\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "-s") return Usage();
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || size <= 0 || size > shellext::kMaxThumbnailSize) return Usage();
    std::string input = argv[3];
    const std::string error =
        shellext::WriteThumbnail(input, static_cast<int>(size), argv[4], shellext::TransparentIconsSetting());
    if (!error.empty()) {
        std::fprintf(stderr, "tallow-thumbnailer: %s: %s\n", input.c_str(), error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}
