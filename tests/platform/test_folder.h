/*
 * Makes a uniquely named folder when constructed, builds paths inside it, and deletes it with all
 * its contents when destroyed.
 */
#pragma once
// A fresh temporary folder per test, removed afterwards.

#include <unistd.h>

#include <filesystem>
#include <string>

class TestFolder {
  public:
    TestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallow-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer.
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? made : pattern;
    }
    ~TestFolder() {
        // With an error code remove_all reports failure without throwing from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};
