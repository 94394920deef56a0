/*
 * Opens a file by its wide path, widening the mode character by character, which suits ASCII.
 */
#include <string>

#include "platform/utf8_path.h"

namespace platform {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wideMode;
    for (const char* m = mode; *m; ++m) wideMode += static_cast<wchar_t>(*m);
    return ::_wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace platform
