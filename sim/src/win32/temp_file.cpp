// Temporary files of the handheld on Windows: GetTempFileNameW in the
// user's temporary folder (it creates the file under a new name).

#include "../temp_file.h"

#include <windows.h>

namespace sim {

bool MakeTempFile(std::filesystem::path& path) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return false;
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(folder, L"pls", 0, name) == 0) return false;
    path = name;
    return true;
}

}  // namespace sim
