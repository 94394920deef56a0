#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace platform {

const char kModuleExtension[] = ".dll";

bool DynamicLibrary::Load(const std::filesystem::path& file, std::string* error) {
    Unload();
    // A module's own dependencies are looked for beside it first; a bare
    // name is searched as the system searches it.
    const DWORD flags = file.has_parent_path() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    handle_ = reinterpret_cast<void*>(::LoadLibraryExW(file.c_str(), nullptr, flags));
    if (!handle_) {
        if (error) *error = "cannot load " + file.string() + ": " + WindowsErrorText(::GetLastError());
        return false;
    }
    file_ = file;
    return true;
}

void DynamicLibrary::Unload() {
    if (handle_) ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace platform
