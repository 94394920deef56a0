#pragma once
// Writing a file so that readers see either the old or the new content:
// the bytes go to a temporary file in the same folder, which is synced and
// renamed over the target. The temporary file is removed on every failure.
// A target that is a symbolic link keeps the link: its final target gets the
// new content. An existing target keeps its permission bits; one without
// write permission for its owner is left alone and the write fails (EACCES),
// even for a user the system would let replace it.

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace platform {

// Who may read a file that does not exist yet: kShared as the umask allows,
// kPrivate only its owner (backups, logs and other personal data).
enum class NewFileAccess { kShared, kPrivate };

// Opens `file` for writing ("wb"), created with the permissions of `access`
// when it does not exist; an existing file is emptied. Null on failure.
std::FILE* OpenFileForWriting(const std::filesystem::path& file, NewFileAccess access);

// Creates `file` for writing ("wb") only when nothing is there yet: null
// when it exists (or cannot be made), so no file is ever replaced.
std::FILE* CreateNewFile(const std::filesystem::path& file, NewFileAccess access = NewFileAccess::kShared);

// Whether the new content reaches the disk before it replaces the old one
// (kSynced), or may stay in the system's cache for a while (kCached): a
// crash of the program loses neither, a power cut may lose a kCached write
// (the old content or the new one is found then, never a mix).
enum class Durability { kSynced, kCached };

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content,
                         NewFileAccess access = NewFileAccess::kShared,
                         Durability durability = Durability::kSynced);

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
