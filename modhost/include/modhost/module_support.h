#pragma once
// Helpers for writing a conversion module in C++ (header only: a module
// links nothing of the host).

#include <cstdint>
#include <cstring>
#include <string_view>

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

}  // namespace modhost
