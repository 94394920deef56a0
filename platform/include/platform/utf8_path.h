#pragma once
// Our texts are UTF-8, and so are the file names in them. The narrow form
// of std::filesystem::path is not UTF-8 everywhere: on Windows it is one
// character per byte. Names cross between texts and paths here, and files
// open by the path's own (wide there) form.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);
// The same with "/" between the parts, as card paths have them.
std::string GenericUtf8FromPath(const std::filesystem::path& path);

// Whether two UTF-8 paths name one existing file (a conversion must not
// replace its own input).
bool SameExistingFile(std::string_view a, std::string_view b);

// fopen by the path's own form; null for a folder (which POSIX systems
// open for reading) as for a file that cannot be opened.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace platform
