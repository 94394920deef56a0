#pragma once
// The database files whose icons the Windows shell extension must draw as
// the thumbnailer does, committed in tests/data/shellext with the expected
// pictures: <file>-32.png (the thumbnailer's at size 32, the large icon)
// and <file>-16.png (the small icon). The Linux tests check that they are
// current (TALLOW_UPDATE_FIXTURES=1 rewrites them); the Windows tests
// compare the extension's icons with them.

#include "fixtures.h"

namespace shellext_test {

struct IconFixture {
    enum class Kind { kApplication, kQueryApplication, kRecords };
    const char* file;
    Kind kind;
    const char* large;  // bitmap fixture of the large icon ("" none)
    const char* small;  // of the small one
};

inline constexpr IconFixture kIconFixtures[] = {
    {"app.prc", IconFixture::Kind::kApplication, "d8.palm", "d4-rle.palm"},
    // No small icon: it is scaled from the large one.
    {"transparent.prc", IconFixture::Kind::kApplication, "d8-transparent.palm", ""},
    {"small-only.prc", IconFixture::Kind::kApplication, "", "d2.palm"},
    {"clip.pqa", IconFixture::Kind::kQueryApplication, "d8-transparent.palm", ""},
    // No icon: the program's.
    {"memo.pdb", IconFixture::Kind::kRecords, "", ""},
};

inline fs::path IconFixtureFolder() {
    return BitmapFixture("").parent_path().parent_path() / "shellext";
}

inline fs::path WriteIconFixture(const fs::path& folder, const IconFixture& f) {
    switch (f.kind) {
        case IconFixture::Kind::kApplication:
            return WriteApplication(folder, {f.file, f.large, f.small});
        case IconFixture::Kind::kQueryApplication:
            return WriteQueryApplication(folder, f.file, f.large);
        case IconFixture::Kind::kRecords:
            break;
    }
    return WriteRecordDatabase(folder, f.file);
}

}  // namespace shellext_test
