// Writes the program's icon for the desktop's icon theme: tallowmere.svg
// and tallowmere-<size>.png for each size given.
//
// Usage: make_app_icons FOLDER SIZE...

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shellext/app_icon.h"

// Writes the SVG first and then the PNGs in argument order, stopping at the first failure with 1;
// files written before that stay.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_app_icons FOLDER SIZE...\n");
        return 64;
    }
    const std::string folder = argv[1];
    {
        std::ofstream svg(folder + "/tallowmere.svg", std::ios::binary | std::ios::trunc);
        svg << shellext::AppIconSvg();
        // The flush brings out late write errors, and it also fails when the file could not be
        // opened.
        if (!svg.flush()) {
            std::fprintf(stderr, "make_app_icons: cannot write %s/tallowmere.svg\n", folder.c_str());
            return 1;
        }
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const std::string path = folder + "/tallowmere-" + std::to_string(size) + ".png";
        // atoi gives 0 for text that is not a number, so the size test refuses it before anything
        // is rendered.
        if (size <= 0 || !shellext::WriteRgbaPng(shellext::RenderAppIcon(size), path)) {
            std::fprintf(stderr, "make_app_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
