// Writes a small container program database: the three resources that the
// import rewrites and a version, no handheld code. It stands in for the
// container program where that is not built.
//
// Usage: make_stand_in_template OUTPUT

#include <cstdio>

#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_stand_in_template OUTPUT\n");
        return 64;
    }
    palm::DbInfo info;
    info.SetName("Container");
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
    info.type = palm::kTypeApplication;
    info.creator = palm::FourChar("Cntr");
    info.version = 1;
    // A fixed date keeps the file the same from build to build.
    info.created = info.modified = 1767225600;  // 2026-01-01
    palm::PalmDbFile file;
    if (!file.Create(argv[1], info, 0)) {
        std::fprintf(stderr, "make_stand_in_template: cannot create %s\n", argv[1]);
        return 1;
    }
    const char name[] = "Container";
    const char shown[] = "";
    const char size[] = "0";
    const char version[] = "1.0";
    file.AddResource(name, sizeof name, palm::FourChar("tAIN"), 1000);
    file.AddResource(shown, sizeof shown, palm::FourChar("tSTR"), 1000);
    file.AddResource(size, sizeof size, palm::FourChar("tSTR"), 1100);
    file.AddResource(version, sizeof version, palm::FourChar("tver"), 1000);
    if (file.Close() != 1) {
        std::fprintf(stderr, "make_stand_in_template: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
