// The user's settings in the registry (the store without TALLOW_HOME).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/settings_store.h"

namespace {

// A store of an application name of this test run's own, removed at the end.
class RegistryStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Remembered before it is removed, as the store would otherwise use files below that
        // folder and the registry would not be tested.
        if (const char* home = std::getenv("TALLOW_HOME")) savedHome_ = home;
        ::unsetenv("TALLOW_HOME");
        // The process id keeps two runs at the same time out of each other's keys.
        application_ = "RegistryTest-" + std::to_string(::GetCurrentProcessId());
    }
    // Deletes the whole key of this run with its subkeys. Widening the name byte by byte is enough
    // because it is plain ASCII.
    void TearDown() override {
        ::RegDeleteTreeW(
            HKEY_CURRENT_USER,
            (L"Software\\orbelan\\" + std::wstring(application_.begin(), application_.end())).c_str());
        // An empty savedHome_ means there was nothing to restore, so the variable stays unset.
        if (!savedHome_.empty()) ::setenv("TALLOW_HOME", savedHome_.c_str(), 1);
    }
    std::string application_;
    std::string savedHome_;
};

}  // namespace

TEST_F(RegistryStore, ValuesKeepTheirTypesAndTextsTheirBytes) {
    platform::SettingsStore store("orbelan", application_);
    EXPECT_EQ(store.File().string(), "HKEY_CURRENT_USER\\Software\\orbelan\\" + application_);
    ASSERT_TRUE(store.SetNumber("connection", "port", -3));
    ASSERT_TRUE(store.SetText("connection", "device", "COM3 \xC3\xA9t\xC3\xA9"));     // UTF-8
    // The explicit length keeps the zero byte in the middle; without it the text would end after
    // the first byte.
    ASSERT_TRUE(store.SetText("connection", "raw", std::string("\xFF\x00\x80", 3)));  // no UTF-8
    platform::SettingsStore again("orbelan", application_);
    EXPECT_EQ(again.GetNumber("connection", "port", 0), -3);
    EXPECT_EQ(again.GetText("connection", "device", ""), "COM3 \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(again.GetText("connection", "raw", ""), std::string("\xFF\x00\x80", 3));
    EXPECT_EQ(again.GetText("connection", "port", "text default"), "text default") << "a number is no text";
    EXPECT_EQ(again.GetNumber("connection", "missing", 7), 7);
    EXPECT_FALSE(again.Has("other", "port"));
}

TEST_F(RegistryStore, SectionsAreSubkeysAndGoWithTheirValues) {
    platform::SettingsStore store("orbelan", application_);
    // The backslash makes a nested key: "0830&0060" lies below "USB".
    ASSERT_TRUE(store.SetNumber("USB\\0830&0060", "pipe", 2));
    ASSERT_TRUE(store.SetNumber("connection", "speed", 57600));
    ASSERT_TRUE(store.SetNumber("connection", "port", 1));
    const auto sections = store.Sections();
    // A nested section is listed by its full path, the same name it was written under.
    EXPECT_NE(std::find(sections.begin(), sections.end(), "USB\\0830&0060"), sections.end());
    EXPECT_NE(std::find(sections.begin(), sections.end(), "connection"), sections.end());
    EXPECT_EQ(store.ValueNames("connection").size(), 2u);
    ASSERT_TRUE(store.Remove("connection", "speed"));
    EXPECT_FALSE(store.Has("connection", "speed"));
    // Removing "USB" takes the nested key along, so the read below falls back to 0.
    ASSERT_TRUE(store.RemoveSection("USB"));
    EXPECT_EQ(store.GetNumber("USB\\0830&0060", "pipe", 0), 0);
    // Removing a section that does not exist counts as success.
    EXPECT_TRUE(store.RemoveSection("never there"));
}
