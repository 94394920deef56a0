// Writes TallowVFSHelper.PRC, the on-device helper application database that
// the program installs on handhelds whose card requests go through it.
//
// The helper proper is handheld code that this build cannot compile; this
// database carries its name, creator and type and a version resource, which
// is what the virtual handheld recognises as the installed helper.
//
// Usage: make_helper_prc OUTPUT

#include <cstdio>
#include <cstring>
#include <ctime>

#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_helper_prc OUTPUT\n");
        return 64;
    }
    palm::DbInfo info;
    info.SetName("TallowVFSHelper");
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
    info.type = palm::FourChar("appl");
    info.creator = palm::FourChar("sVFS");
    info.version = 1;
    // A fixed date keeps the file the same from build to build.
    info.created = info.modified = 1767225600;  // 2026-01-01
    palm::PalmDbFile file;
    if (!file.Create(argv[1], info, 0)) {
        std::fprintf(stderr, "make_helper_prc: cannot create %s\n", argv[1]);
        return 1;
    }
    const char version[] = "1.0";
    const char name[] = "TallowVFSHelper";
    file.AddResource(version, sizeof version, palm::FourChar("tver"), 1000);
    file.AddResource(name, sizeof name, palm::FourChar("tAIN"), 1000);
    if (file.Close() != 1) {
        std::fprintf(stderr, "make_helper_prc: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
