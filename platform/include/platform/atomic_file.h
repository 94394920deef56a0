#pragma once
// Writing a file so that readers see either the old or the new content:
// the bytes go to a temporary file in the same folder, which is synced and
// renamed over the target. The temporary file is removed on every failure.

#include <filesystem>
#include <string_view>

namespace platform {

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content);

// A temporary file next to `target` that is removed unless committed:
// write to Path(), then Commit() renames it over the target.
class TempFileNextTo {
  public:
    explicit TempFileNextTo(const std::filesystem::path& target);
    ~TempFileNextTo();
    TempFileNextTo(const TempFileNextTo&) = delete;
    TempFileNextTo& operator=(const TempFileNextTo&) = delete;

    const std::filesystem::path& Path() const { return temp_; }
    // Renames the temporary file over the target; true on success.
    bool Commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

}  // namespace platform
