// Any bytes as a downloaded database file: the Doc export of it.
#include <palmdata/palm_db_file.h>

#include "palmdoc/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    palm::PalmDbFile db;
    if (db.OpenFromMemory(data, size) != 1) return 0;
    std::size_t total = 0;
    palmdoc::DatabaseToText(db, [&](const std::string& text) {
        total += text.size();
        return true;
    });
    return 0;
}
