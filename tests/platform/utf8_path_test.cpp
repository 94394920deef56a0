// File names beyond ASCII, as handheld databases have them ("Café",
// "Grüße"), reach the disk as the same characters on every platform.

#include "platform/utf8_path.h"

#include <gtest/gtest.h>
#include <testsupport/temp_folder.h>

#include <cstdio>
#include <string>

#include "platform/atomic_file.h"
#include "platform/free_name.h"

namespace {

using platform::PathFromUtf8;
using platform::Utf8FromPath;

const char* const kNames[] = {"Caf\xC3\xA9.txt",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x82\xAC.pdb",
                              "\xE6\x97\xA5\xE8\xA8\x98.prc", "plain.txt"};

TEST(Utf8Path, NamesReachTheDiskAsTheSameCharacters) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        testsupport::TempFolder folder;
        const std::filesystem::path path = folder.path() / PathFromUtf8(name);
        EXPECT_EQ(Utf8FromPath(PathFromUtf8(name)), name);

        std::FILE* file = platform::OpenFile(path, "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("x", file);
        std::fclose(file);
        // What a listing of the folder (a file manager) shows.
        EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
        EXPECT_EQ(Utf8FromPath(path.filename()), name);

        file = platform::OpenFile(path, "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::fgetc(file), 'x');
        std::fclose(file);

        // Replaced in one step, and numbered beside it.
        EXPECT_TRUE(platform::WriteFileAtomically(path, "new"));
        const std::filesystem::path numbered = platform::FreeNameIn(folder.path(), path.filename());
        const std::string stem = Utf8FromPath(path.stem()), extension = Utf8FromPath(path.extension());
        EXPECT_EQ(Utf8FromPath(numbered.filename()), stem + " (2)" + extension);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
    }
}

TEST(Utf8Path, AFolderDoesNotOpenAsAFile) {
    testsupport::TempFolder folder;
    EXPECT_EQ(platform::OpenFile(folder.path(), "rb"), nullptr);
}

}  // namespace
