#pragma once
// Scratch files of the handheld (posix/ and win32/ make them).

#include <filesystem>

namespace sim {

// A new, empty file of the user's temporary folder that no one else has
// opened (the caller removes it). False when none can be created.
bool MakeTempFile(std::filesystem::path& path);

}  // namespace sim
