#pragma once
// How often a file was saved (a new copy renamed over it) while some work
// ran, from the folder's change notes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace devtest {

// The saves of the file `name` in `folder` while `work` runs; nothing where
// the platform's change notes cannot tell (the test skips then).
std::optional<int> SavesOf(const std::filesystem::path& folder, const std::string& name,
                           const std::function<void()>& work);

}  // namespace devtest
