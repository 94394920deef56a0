#pragma once
// Putting a file beside others without replacing any of them: the first free
// name of the form "notes (2).TXT".

#include <filesystem>

namespace platform {

// The n-th name of the "stem (n).ext" form: "notes (2).TXT" for n = 2.
std::filesystem::path NumberedName(const std::filesystem::path& name, int n);

// `name` in `folder`, or the first of "stem (2).ext", "stem (3).ext"...
// that names nothing there yet (not even a dangling link).
std::filesystem::path FreeNameIn(const std::filesystem::path& folder, const std::filesystem::path& name);

// Puts `from` at `to` without replacing anything already at `to`: a hard
// link and removal, or a copy across file systems. True on success; on
// failure `from` stays where it was.
bool MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` into `folder` as `name` or under its first free name; another
// program may take a name between the look and the move, so a few names are
// tried. The new path, or empty when the move failed.
std::filesystem::path MoveToFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                     const std::filesystem::path& name);

}  // namespace platform
