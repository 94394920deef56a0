#pragma once
// What a module asks of the system it is loaded on: Windows (the module
// handle of an address, the program's own exports).

#include <windows.h>

#include <filesystem>
#include <string>

namespace modhost {

// The separators of desktop paths.
inline constexpr const char* kPathSeparators = "\\/";

// The base name of the library file that holds `address`, or `fallback`.
inline std::string LibraryBaseName(const void* address, const char* fallback) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return fallback;
    wchar_t file[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(module, file, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return fallback;
    const std::u8string stem = std::filesystem::path(std::wstring(file, n)).stem().u8string();
    return std::string(stem.begin(), stem.end());
}

// A function the program that loaded the module exports, or nullptr.
inline void* HostSymbol(const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(nullptr), name));
}

}  // namespace modhost
