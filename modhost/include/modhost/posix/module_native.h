#pragma once
// What a module asks of the system it is loaded on: POSIX (dladdr, dlsym).

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace modhost {

// The separators of desktop paths.
inline constexpr const char* kPathSeparators = "/";

// The base name of the library file that holds `address`, or `fallback`.
inline std::string LibraryBaseName(const void* address, const char* fallback) {
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr)
        return std::filesystem::path(info.dli_fname).stem().string();
    return fallback;
}

// A function the program that loaded the module exports, or nullptr.
inline void* HostSymbol(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

}  // namespace modhost
