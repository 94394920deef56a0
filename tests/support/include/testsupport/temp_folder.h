#pragma once
// A fresh folder below the system's temporary folder, removed with all it
// holds when the object goes.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempFolder {
  public:
    // "<tmp>/<prefix>-XXXXXX". Throws std::filesystem::filesystem_error when
    // no folder can be made, so a test never writes into a shared place.
    explicit TempFolder(const std::string& prefix = "tallow-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const;  // UTF-8
    // `name` is UTF-8, as the names of entries.
    std::filesystem::path operator/(const std::string& name) const;
    // The names of the entries directly inside (UTF-8), sorted.
    std::vector<std::string> Names() const;

  private:
    std::filesystem::path path_;
};

}  // namespace testsupport
