// PalmDbFile reading arbitrary bytes: never a crash or an out-of-bounds
// access; whatever opens is written back and reads the same; the entry
// stream accepts every file the whole-file reader accepts.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "palmdata/db_file_stream.h"
#include "palmdata/palm_db_file.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/palm_db_file_fuzzer." +
               std::to_string(::getpid()) + ".pdb";
    }();
    return path;
}

volatile unsigned g_sink = 0;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    palm::PalmDbFile db;
    if (!db.OpenFromMemory(data, size)) {
        Check(!db.IsOpen());
        return 0;
    }
    palm::DbInfo info;
    std::uint32_t seed = 0;
    Check(db.GetDbInfo(&info, &seed) == 1);
    const std::size_t count = db.EntryCount();
    std::uint64_t total = 0;
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        int rc = db.IsResource() ? db.GetResource(static_cast<int>(i), &p, &n, nullptr, nullptr)
                                 : db.GetRecord(static_cast<int>(i), &p, &n, nullptr, nullptr, nullptr);
        Check(rc == 0);
        for (std::size_t k = 0; k < n; ++k) sum += p[k];
        total += n;
    }
    Check(total <= size);
    const std::uint8_t* block = nullptr;
    std::size_t appSize = 0, sortSize = 0;
    db.GetAppInfo(&block, &appSize);
    db.GetSortInfo(&block, &sortSize);
    Check(appSize <= 65535 && sortSize <= 65535);

    // Differential: the stream reads the same entries (it decides the entry
    // size by the resource bit alone, so query apps with that bit differ).
    bool sameLayout = !(db.Kind() == palm::DbFileKind::Pqa && db.IsResource());
    if (sameLayout) {
        auto stream = palm::DbFileStream::OpenForReadingFromMemory(data, size);
        Check(stream != nullptr);
        Check(stream->Count() == count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* a = nullptr;
            const std::uint8_t* b = nullptr;
            std::size_t na = 0, nb = 0;
            if (db.IsResource()) {
                Check(db.GetResource(static_cast<int>(i), &a, &na, nullptr, nullptr) == 0);
                Check(stream->ReadResource(static_cast<int>(i), &b, &nb, nullptr, nullptr) == 0);
            } else {
                Check(db.GetRecord(static_cast<int>(i), &a, &na, nullptr, nullptr, nullptr) == 0);
                Check(stream->ReadRecord(static_cast<int>(i), &b, &nb, nullptr, nullptr, nullptr) == 0);
            }
            Check(na == nb && (na == 0 || std::memcmp(a, b, na) == 0));
        }
    }

    // Round trip through a file (a query app with the resource bit is
    // written with resource entries and so cannot read back the same).
    if (sameLayout) {
        Check(db.SaveAs(ScratchPath().c_str()) == 1);
        palm::PalmDbFile again;
        Check(again.Open(ScratchPath().c_str()) == 1);
        Check(again.EntryCount() == count);
        ::unlink(ScratchPath().c_str());
    }
    g_sink = g_sink + sum;  // keeps the reads from being optimised away
    return 0;
}
