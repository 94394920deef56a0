/*
 * Checks the INI file class by writing through one object and reading through another, or by
 * reading text written by hand. Sections and keys match without regard to case and keep the order
 * and spelling of their first writing. Absent entries give the caller's default.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>
#include <testsupport/temp_folder.h>

#include <fstream>

using testsupport::TempFolder;

using platform::ProfileFile;

TEST(ProfileFile, KeepsFirstWrittenOrderAndIgnoresCase) {
    TempFolder dir;
    {
        ProfileFile ini(dir / "BACKUP.INI");
        ASSERT_TRUE(ini.WriteString("Databases", "MemoDB", "3"));
        ASSERT_TRUE(ini.WriteString("Card", "/PALM/a.txt", "1"));
        ASSERT_TRUE(ini.WriteString("Databases", "AddressDB", "4"));
        // Differs from the first entry only in case, so it replaces the value 3 with 5 in place;
        // the spelling "MemoDB" and its position stay.
        ASSERT_TRUE(ini.WriteString("databases", "memodb", "5"));
    }
    ProfileFile ini(dir / "BACKUP.INI");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Databases", "Card"}));
    auto entries = ini.Entries("DATABASES");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"MemoDB", "5"}));
    EXPECT_EQ(entries[1].first, "AddressDB");
    EXPECT_EQ(ini.GetInt("Databases", "AddressDB", -1), 4);
    EXPECT_EQ(ini.GetString("Card", "/PALM/a.txt", ""), "1");
}

TEST(ProfileFile, ReadsWithDefaultsAndLengthLimits) {
    TempFolder dir;
    {
        std::ofstream out(dir / "x.ini");
        // The lines cover a comment, blanks around key and value, surrounding quotes, trailing
        // letters after a number, a negative number and an empty value.
        out << "; comment\n[S]\n  key  =  spaced value  \nquoted=\"in quotes\"\nnum=42abc\nneg=-7\nempty=\n";
    }
    ProfileFile ini(dir / "x.ini");
    EXPECT_EQ(ini.GetString("S", "key", "d"), "spaced value");
    EXPECT_EQ(ini.GetString("S", "quoted", "d"), "in quotes");
    EXPECT_EQ(ini.GetString("S", "missing", "default"), "default");
    EXPECT_EQ(ini.GetString("S", "key", "d", 7), "spaced") << "a 7-byte buffer holds 6 bytes and the zero";
    // A buffer of size 0 gives an empty text, not the default.
    EXPECT_EQ(ini.GetString("S", "key", "d", 0), "");
    // Digits are read up to the first other character, so "42abc" gives 42.
    EXPECT_EQ(ini.GetInt("S", "num", 0), 42);
    EXPECT_EQ(ini.GetInt("S", "neg", 0), -7);
    EXPECT_EQ(ini.GetInt("S", "missing", 9), 9);
    // A key that is present but empty counts as found, so the default is not used.
    EXPECT_EQ(ini.GetString("S", "empty", "d"), "");
    EXPECT_EQ(ini.GetString("Other", "key", "d"), "d");
}

TEST(ProfileFile, MissingFileIsEmptyAndDeletesWork) {
    TempFolder dir;
    ProfileFile ini(dir / "new.ini");
    EXPECT_TRUE(ini.Sections().empty());
    ini.WriteString("A", "k", "v");
    ini.WriteString("B", "k", "v");
    ini.DeleteKey("A", "k");
    ini.DeleteSection("B");
    ProfileFile reread(dir / "new.ini");
    // Deleting the only key leaves its section behind, empty; DeleteSection removes the section
    // itself. A fresh object shows that both changes reached the disk.
    EXPECT_EQ(reread.Sections(), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(reread.Find("A", "k"));
}
