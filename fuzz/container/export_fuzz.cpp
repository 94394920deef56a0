// Any bytes as a downloaded database file: the container export of it.
// What the test accepts, the export writes whole; the file name made from
// the stored name never leaves the folder.
#include <palmdata/palm_db_file.h>

#include <cstdlib>
#include <string>

#include "palmcontainer/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    palm::PalmDbFile db;
    if (db.OpenFromMemory(data, size) != 1) return 0;
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    bool changed = false;
    const std::string name = container::SafeFileName(info.Name(), changed);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) std::abort();
    if (!container::IsContainer(db)) return 0;
    std::size_t total = 0;
    const bool written = container::WriteBodies(db, [&](const std::uint8_t*, std::size_t n) {
        total += n;
        return true;
    });
    if (!written || total > size) std::abort();
    return 0;
}
