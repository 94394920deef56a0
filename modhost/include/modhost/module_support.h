#pragma once
// Helpers for writing a conversion module in C++ (header only: a module
// links nothing of the host).

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "modhost/module_interface.h"
// LibraryBaseName and HostSymbol, one header per platform.
#ifdef _WIN32
#include "modhost/win32/module_native.h"
#else
#include "modhost/posix/module_native.h"
#endif

namespace modhost {

// Copies text into a module output buffer of `size` bytes with its NUL.
// A text that does not fit leaves the buffer empty and returns false: a
// cut path would name another file.
inline bool CopyToBuffer(std::int32_t size, char* buffer, std::string_view text) {
    if (buffer == nullptr || size <= 0) return false;
    if (text.size() >= static_cast<std::size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

// The end of MdlImport and MdlExport: the buffer gets the path of the file
// written; when it does not fit, the file is removed (the caller could not
// be told where it is) and `tooLong` is the result. Paths are UTF-8.
inline std::int32_t FinishConversion(std::int32_t result, const std::string& output, std::int32_t size,
                                     char* buffer, std::int32_t tooLong) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (output.empty()) return result;
    if (!CopyToBuffer(size, buffer, output)) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(std::u8string(output.begin(), output.end())), ec);
        return tooLong;
    }
    return result;
}

// Position of a path's file name: after its last separator.
inline std::size_t NameStart(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? 0 : slash + 1;
}

// A path without the extension of its file name ("a/b.c/d" has none).
inline std::string WithoutExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

}  // namespace modhost

// The four exports that only describe a module, from its three texts.
#define TALLOW_MODULE_DESCRIPTION_EXPORTS(name, description, version)            \
    TALLOW_MODULE_EXPORT int32_t MdlInterfaceVersion(int32_t* v) {               \
        if (v != nullptr) *v = TALLOW_MODULE_INTERFACE_VERSION;                  \
        return 0;                                                                \
    }                                                                            \
    TALLOW_MODULE_EXPORT int32_t MdlGetName(int32_t size, char* buffer) {        \
        modhost::CopyToBuffer(size, buffer, name);                               \
        return 0;                                                                \
    }                                                                            \
    TALLOW_MODULE_EXPORT int32_t MdlGetDescription(int32_t size, char* buffer) { \
        modhost::CopyToBuffer(size, buffer, description);                        \
        return 0;                                                                \
    }                                                                            \
    TALLOW_MODULE_EXPORT int32_t MdlGetVersion(int32_t size, char* buffer) {     \
        modhost::CopyToBuffer(size, buffer, version);                            \
        return 0;                                                                \
    }
