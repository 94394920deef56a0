// What the property window shows for a file, read through the stream.

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "shellext/database_properties.h"

namespace {

using namespace shellext_test;

class Properties : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder's name has no test name in it, so tests of one process share it in turn, each
        // clearing it in TearDown.
        dir_ = fs::temp_directory_path() / ("properties_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Properties, OfEachKindOfDatabase) {
    const auto app = shellext::ReadDatabaseProperties(WriteApplication(dir_, {"Sample.prc", "d8.palm", ""}));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->info.Name(), "Sample");
    EXPECT_EQ(app->CreatorText(), "Tst1");
    // The hex forms are the four characters' codes in order: T, s, t, 1 are 54, 73, 74, 31.
    EXPECT_EQ(app->CreatorHex(), "54737431");
    EXPECT_EQ(app->TypeText(), "appl");
    EXPECT_EQ(app->TypeHex(), "6170706c");
    EXPECT_EQ(app->application, "Sample App (v.2.5)");
    const std::size_t icon = ReadAll(BitmapFixture("d8.palm")).size();
    // The total is the sum over the four resources. The picture's share is measured from the
    // fixture, so another d8.palm needs no new number here.
    EXPECT_EQ(app->CountText(), "4 resource(s) (" + std::to_string(11 + 4 + icon + 4) + " byte(s))");

    const auto pqa = shellext::ReadDatabaseProperties(WriteQueryApplication(dir_, "Clip.pqa", "d8.palm"));
    ASSERT_TRUE(pqa);
    EXPECT_EQ(pqa->application, "Web Clip (v.1.2)");
    EXPECT_EQ(pqa->CountText(), "1 record(s) (4 byte(s))");

    const auto memo = shellext::ReadDatabaseProperties(WriteRecordDatabase(dir_, "MemoDB.pdb"));
    ASSERT_TRUE(memo);
    EXPECT_FALSE(memo->application);  // no application line for data
    EXPECT_EQ(memo->CountText(), "2 record(s) (16 byte(s))");

    std::ofstream(dir_ / "junk.prc") << "no database";
    EXPECT_FALSE(shellext::ReadDatabaseProperties(dir_ / "junk.prc"));
}

TEST_F(Properties, TitleAndDates) {
    // Folder and ending go first, then 24 characters stay: the 28 of AVeryLongApplicationFileName
    // lose Name.
    EXPECT_EQ(shellext::PropertiesTitle("/data/AVeryLongApplicationFileName.prc"),
              "AVeryLongApplicationFile");
    EXPECT_EQ(shellext::PropertiesTitle("Short.pdb"), "Short");
    EXPECT_EQ(shellext::PropertiesDate(0), "");
    EXPECT_EQ(shellext::PropertiesDate(-5), "");
    // The wording is not pinned down, so the check holds in whichever time zone or locale the test
    // runs.
    EXPECT_NE(shellext::PropertiesDate(1700000000), "");
}

// A cut after 24 bytes would split a character of a UTF-8 name in two.
TEST_F(Properties, TitleIsCutInCharacters) {
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\xC3\xA4";  // ä
    const std::string title = shellext::PropertiesTitle(name + ".prc");
    std::string expected;
    // 24 characters of two bytes each are 48 bytes; a count in bytes would have stopped after 12
    // characters.
    for (int i = 0; i < 24; ++i) expected += "\xC3\xA4";
    EXPECT_EQ(title, expected);
}

}  // namespace
