// DbFileStream reading arbitrary bytes: never a crash or an out-of-bounds
// access; every entry reads within the file; what opens is written back
// through a writing stream and reads the same.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "palmdata/db_file_stream.h"

namespace {

// Reads the input as a database through a DbFileStream, copies it entry by entry into a second
// stream writing a scratch file, then reopens that file and compares. A broken expectation ends
// the process through Check, while input that does not open is simply passed over. The writing
// stream has to be closed before the reopening, and the scratch path is shared by all inputs of
// one process, so each run writes the same file anew.
void Check(bool ok) {
    // abort, unlike assert, also works in builds with NDEBUG, and the fuzzer reports it as a
    // crash.
    if (!ok) std::abort();
}

const std::string& ScratchPath() {
    // Worked out once, on the first call. The process id keeps parallel fuzzing processes out of
    // each other's file; an unset or empty TMPDIR gives /tmp.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/db_file_stream_fuzzer." +
               std::to_string(::getpid()) + ".pdb";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = palm::DbFileStream::OpenForReadingFromMemory(data, size);
    if (!in) return 0;
    const std::size_t count = in->Count();
    std::uint64_t total = 0;

    auto out = palm::DbFileStream::CreateForWriting(ScratchPath(), in->Info(), in->UniqueIdSeed());
    Check(out != nullptr);
    const std::uint8_t* app = nullptr;
    std::size_t appSize = 0;
    in->GetAppInfo(&app, &appSize);
    // 65535 is the most a 16-bit length can express.
    Check(appSize <= 65535);
    Check(out->SetAppInfo(app, appSize) == 0);

    std::vector<std::vector<std::uint8_t>> copies;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        if (in->IsResource()) {
            palm::FourCharCode type = 0;
            std::uint16_t id = 0;
            Check(in->ReadResource(static_cast<int>(i), &p, &n, &type, &id) == 0);
            Check(out->AddResource(p, n, type, id) == 0);
        } else {
            std::uint8_t attr = 0, cat = 0;
            std::uint32_t uid = 0;
            Check(in->ReadRecord(static_cast<int>(i), &p, &n, &attr, &cat, &uid) == 0);
            Check(out->AddRecord(p, n, attr, cat, uid) == 0);
        }
        total += n;
        // Only the first 64 entries are kept for comparing, which bounds the memory; the later
        // ones are still written and counted.
        if (copies.size() < 64) copies.emplace_back(p, p + n);
    }
    // Holds only if no two entries share bytes of the input.
    Check(total <= size);
    Check(palm::DbFileStream::Close(std::move(out)) == 0);

    auto back = palm::DbFileStream::OpenForReading(ScratchPath());
    Check(back != nullptr && back->Count() == count);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        int rc = back->IsResource()
                     ? back->ReadResource(static_cast<int>(i), &p, &n, nullptr, nullptr)
                     : back->ReadRecord(static_cast<int>(i), &p, &n, nullptr, nullptr, nullptr);
        // An empty entry skips memcmp, whose pointers may not be null even for a length of 0.
        Check(rc == 0 && n == copies[i].size() && (n == 0 || std::memcmp(p, copies[i].data(), n) == 0));
    }
    ::unlink(ScratchPath().c_str());
    return 0;
}
