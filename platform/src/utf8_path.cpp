/*
 * Converts between UTF-8 strings and filesystem paths by copying through std::u8string, whose
 * char8_t makes the library read the bytes as UTF-8, not the system's narrow code page.
 */
#include "platform/utf8_path.h"

#include <system_error>

namespace platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string GenericUtf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

bool SameExistingFile(std::string_view a, std::string_view b) {
    std::error_code ec;
    // An error, such as neither path existing, gives false instead of throwing.
    return std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
}

}  // namespace platform
