#pragma once
// What the shared file code asks of the platform.

#include <cstdint>
#include <filesystem>

namespace platform {

// This process's number (for names of temporary files).
std::uint64_t CurrentProcessId();
// Renames `from` over `to` in one step, replacing `to`; true on success.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// The file that receives new content for `file`: the final target of a
// symbolic link (renaming over the link would replace the link with a
// plain file). Shared (atomic_file.cpp).
std::filesystem::path ContentTarget(const std::filesystem::path& file);

}  // namespace platform
