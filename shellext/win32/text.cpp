#include "text.h"

#include <palmdata/palm_text.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace tallowicon {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring PalmToWide(std::string_view palm) {
    return Widen(palm::PalmToUtf8(palm));
}

std::wstring LocaleToWide(const std::string& text) {
    const std::size_t n = std::mbstowcs(nullptr, text.c_str(), 0);
    if (n == static_cast<std::size_t>(-1)) return Widen(text);
    std::vector<wchar_t> wide(n + 1, L'\0');
    std::mbstowcs(wide.data(), text.c_str(), n + 1);
    return std::wstring(wide.data(), n);
}

}  // namespace tallowicon
